// FAT names and directories: short-name generation and case flags, long names in
// UTF-8, case-insensitive lookup, invalid names, listing, dot paths, mkdir, unlink,
// rename (including onto itself and case-only changes), utime, chdir and getcwd.
#include "tests/unit/fat/fat_test_disk.h"

#include <gtest/gtest.h>

#include <set>

using namespace fat_test;

namespace {

// Each test gets a newly formatted RAM disk, mounted as fs_ with the root as current directory.
// Several tests open a second FATFS on the same disk to see what was really stored, independent of
// anything fs_ holds in memory.
class DirTest : public ::testing::Test {
protected:
    void SetUp() override {
        uint8_t work[512];
        // Formatting uses a FATFS of its own, so fs_ starts without state from it and has to learn
        // the layout from the disk when mounted.
        FATFS fmt = volume_on(disk_);
        ASSERT_EQ(f_mkfs(&fmt, FM_ANY | FM_SFD, 0, work, sizeof work), FR_OK);
        fs_ = volume_on(disk_);
        ASSERT_EQ(f_mount(&fs_), FR_OK);
    }
    // Returns a value, so it can only use EXPECT. After a failure the caller gets the zeroed
    // structure with empty names, and its own checks then fail too.
    FILINFO stat(const char *path) {
        FILINFO fno{};
        EXPECT_EQ(f_stat(&fs_, path, &fno), FR_OK) << path;
        return fno;
    }
    std::string content(const char *path) {
        std::string s;
        EXPECT_EQ(read_file(&fs_, path, &s), FR_OK) << path;
        return s;
    }
    // Root directory entries in use (long-name entries included), as on the disk.
    unsigned root_entries_used() {
        // Reads the raw sectors instead of listing, because a listing shows one name where the
        // disk may hold several entries. This relies on the root being one contiguous run of
        // sectors starting at dirbase.
        unsigned used = 0;
        for (uint32_t ofs = 0;; ofs += 32) {
            // Entries are 32 bytes, 16 to a sector: offset 544 is byte 32 of the second sector.
            const uint8_t *e = disk_.sector(fs_.dirbase + ofs / 512) + ofs % 512;
            // A first byte of 0 marks the end of the used part and is the only way out of the
            // loop, so the root must still have an unused entry when this is called.
            if (e[0] == 0) break;
            // 0xE5 marks a deleted entry, which may lie between live ones.
            if (e[0] != 0xE5) used++;
        }
        return used;
    }
    ram_disk disk_{4096};
    FATFS fs_{};
};

TEST_F(DirTest, ShortNamesAndWhetherALongNameIsStored) {
    // A long name takes one entry per 13 UTF-16 units plus one for the short name: "My
    // Document.txt" has 15 units, so 2 + 1 = 3. A name that fits 8.3 with each part in a single
    // case takes just one. Characters the short name cannot hold become underscores, and a name
    // altered that way gets a numeric tail.
    struct name_case {
        const char *name;
        const char *altname;
        unsigned entries; // directory entries the name takes
    } cases[] = {
        {"README.TXT", "README.TXT", 1},
        {"hello.txt", "HELLO.TXT", 1},      // all lower: case flags, no long name
        {"lower.TXT", "LOWER.TXT", 1},      // lower body, upper extension
        {"Mixed.txt", "MIXED.TXT", 2},      // mixed case needs the long name
        {"My Document.txt", "MYDOCU~1.TXT", 3},
        {"My Documents.txt", "MYDOCU~2.TXT", 3},
        {"a+b.c", "A_B~1.C", 2},
        {".fseventsd", "FSEVEN~1", 2},
        {"archive.tar.gz", "ARCHIV~1.GZ", 3},
        {"ümlaut.txt", "ÜMLAUT.TXT", 2},
        {"日本語.txt", "___~1.TXT", 2},
        {"verylongname.text", "VERYLO~1.TEX", 3},
        {"noext", "NOEXT", 1},
        {"x.abcd", "X~1.ABC", 2},
    };
    for (const auto &c : cases) {
        unsigned before = root_entries_used();
        // The file's content is its own name, so reading it back through the short name proves
        // that the right file was opened.
        ASSERT_EQ(write_file(&fs_, (std::string("/") + c.name).c_str(), c.name), FR_OK) << c.name;
        EXPECT_EQ(root_entries_used() - before, c.entries) << c.name;
        FILINFO fno = stat(c.name);
        EXPECT_STREQ(fno.fname, c.name);
        EXPECT_STREQ(fno.altname, c.altname) << c.name;
        // The short name opens the file too.
        EXPECT_EQ(content(c.altname), c.name);
    }
    // Listing reports the stored names, in creation order.
    auto names = list_dir(&fs_, "/");
    // Fatal on a mismatch, since the loop below indexes cases by position in the listing. Creation
    // order holds because nothing was deleted, so there are no gaps for a later name to fill.
    ASSERT_EQ(names.size(), std::size(cases));
    for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(names[i], cases[i].name);
}

TEST_F(DirTest, NumericTailsStayUniqueInACrowdedDirectory) {
    ASSERT_EQ(f_mkdir(&fs_, "/crowd"), FR_OK);
    std::set<std::string> alts;
    // All forty names shorten to the same first six characters, LONGFI, so the tail alone has to
    // tell them apart.
    for (int i = 0; i < 40; i++) {
        std::string name = "/crowd/Long file name " + std::to_string(i) + ".txt";
        ASSERT_EQ(write_file(&fs_, name.c_str(), name), FR_OK) << name;
        FILINFO fno = stat(name.c_str());
        // insert() reports false in second when the short name was already in the set, so a
        // duplicate fails at the name that caused it.
        EXPECT_TRUE(alts.insert(fno.altname).second) << fno.altname;
    }
    // Only low tails are checked by value; for the others the test asks for uniqueness and leaves
    // their form open.
    EXPECT_TRUE(alts.count("LONGFI~1.TXT") && alts.count("LONGFI~4.TXT"));
    for (int i = 0; i < 40; i++) {
        std::string name = "/crowd/long FILE name " + std::to_string(i) + ".TXT";
        // The content still has the original spelling, so a lookup that hit a neighbour's entry
        // would show up here.
        EXPECT_EQ(content(name.c_str()), "/crowd/Long file name " + std::to_string(i) + ".txt");
    }
    EXPECT_EQ(list_dir(&fs_, "/crowd").size(), 40u);
}

TEST_F(DirTest, LookupIgnoresCase) {
    ASSERT_EQ(write_file(&fs_, "/MixedCase.Txt", "m"), FR_OK);
    // Case folding has to work beyond ASCII: these names cover accented Latin, Greek and Cyrillic
    // letters. Accents still count, as the Greek lookup below keeps its own.
    ASSERT_EQ(write_file(&fs_, "/Ärger über Öl.txt", "u"), FR_OK);
    ASSERT_EQ(write_file(&fs_, "/Ελληνικά.txt", "g"), FR_OK);
    ASSERT_EQ(write_file(&fs_, "/Кириллица", "c"), FR_OK);
    EXPECT_EQ(content("/mixedcase.txt"), "m");
    EXPECT_EQ(content("/MIXEDCASE.TXT"), "m");
    EXPECT_EQ(content("/ärger ÜBER öl.TXT"), "u");
    EXPECT_EQ(content("/ΕΛΛΗΝΙΚΆ.txt"), "g");
    EXPECT_EQ(content("/кИРИЛЛИЦА"), "c");
    FIL f;
    // A spelling that differs only in case names the existing file, so FA_CREATE_NEW must refuse
    // it instead of creating a second one.
    EXPECT_EQ(f_open(&fs_, &f, "/mixedcase.txt", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    // The stored spelling is returned, not the one used to ask.
    EXPECT_STREQ(stat("/MIXEDCASE.txt").fname, "MixedCase.Txt");
}

TEST_F(DirTest, LongAndUnusualNames) {
    // 255 characters is the longest name a FAT directory can store; one more must be refused, not
    // cut short.
    std::string longest(255, 'n');
    std::string too_long(256, 'n');
    ASSERT_EQ(write_file(&fs_, ("/" + longest).c_str(), "255"), FR_OK);
    EXPECT_EQ(content(("/" + longest).c_str()), "255");
    EXPECT_EQ(stat(longest.c_str()).fname, longest);
    FIL f;
    EXPECT_EQ(f_open(&fs_, &f, ("/" + too_long).c_str(), FA_WRITE | FA_CREATE_NEW), FR_INVALID_NAME);
    // Outside the basic plane: stored as a surrogate pair, read back as UTF-8.
    ASSERT_EQ(write_file(&fs_, "/smile \xF0\x9F\x98\x80.txt", "s"), FR_OK);
    // The newest file is last in the listing because nothing in the root has been deleted.
    EXPECT_EQ(list_dir(&fs_, "/").back(), "smile \xF0\x9F\x98\x80.txt");
    // Trailing dots and spaces are not part of the name.
    ASSERT_EQ(write_file(&fs_, "/trail. . ", "t"), FR_OK);
    EXPECT_STREQ(stat("/trail").fname, "trail");
    // Besides the forbidden characters, the list has a control character, a name of dots only, a
    // lead byte without its continuation byte, and an overlong encoding of "/" (C0 AF), which must
    // not be accepted as a separator or as a letter.
    for (const char *bad : {"/a*b", "/a?b", "/a:b", "/a<b", "/a>b", "/a|b", "/a\"b", "/a\x01z", "/...",
                            "/bad\xC3utf8", "/over\xC0\xAFlong"}) {
        EXPECT_EQ(f_open(&fs_, &f, bad, FA_WRITE | FA_CREATE_NEW), FR_INVALID_NAME) << bad;
    }
}

TEST_F(DirTest, DotPathsAndDirectoryStat) {
    ASSERT_EQ(f_mkdir(&fs_, "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs_, "/a/b"), FR_OK);
    ASSERT_EQ(write_file(&fs_, "/a/b/f.txt", "f"), FR_OK);
    EXPECT_EQ(content("/a/./b/../b/f.txt"), "f");
    // Backslashes separate path parts just as slashes do, and repeated separators count as one.
    EXPECT_EQ(content("\\a\\b\\f.txt"), "f");
    EXPECT_EQ(content("//a//b//f.txt"), "f");
    EXPECT_EQ(content("/../a/b/f.txt"), "f"); // no climbing above the root
    FILINFO fno = stat("/a/b/..");
    // A path ending in dots is resolved to the directory it leads to, so the result has that
    // directory's real name and not "..".
    EXPECT_STREQ(fno.fname, "a");
    EXPECT_EQ(fno.fattrib & AM_DIR, AM_DIR);
    EXPECT_STREQ(stat("/a/b/.").fname, "b");
    // The root has no directory entry of its own, so there is nothing to report about it.
    EXPECT_EQ(f_stat(&fs_, "/", &fno), FR_INVALID_NAME);
    // The error tells where the path broke: FR_NO_FILE when only the last part is absent,
    // FR_NO_PATH when an earlier part is absent or is a file.
    EXPECT_EQ(f_stat(&fs_, "/a/nothing", &fno), FR_NO_FILE);
    EXPECT_EQ(f_stat(&fs_, "/nothing/x", &fno), FR_NO_PATH);
    EXPECT_EQ(f_stat(&fs_, "/a/b/f.txt/x", &fno), FR_NO_PATH);
    // Listings leave out "." and "..".
    EXPECT_EQ(list_dir(&fs_, "/a"), std::vector<std::string>{"b"});
    DIR d;
    EXPECT_EQ(f_opendir(&fs_, &d, "/a/b/f.txt"), FR_NO_PATH);
    EXPECT_EQ(f_opendir(&fs_, &d, "/zz"), FR_NO_PATH);
}

TEST_F(DirTest, MkdirAndUnlink) {
    ASSERT_EQ(f_mkdir(&fs_, "/d"), FR_OK);
    EXPECT_EQ(f_mkdir(&fs_, "/d"), FR_EXIST);
    EXPECT_EQ(f_mkdir(&fs_, "/D"), FR_EXIST);
    // This path leads back to the root, which exists, so it gets the same answer as any other
    // existing directory.
    EXPECT_EQ(f_mkdir(&fs_, "/d/.."), FR_EXIST);
    EXPECT_EQ(f_mkdir(&fs_, "/x/y"), FR_NO_PATH);
    ASSERT_EQ(write_file(&fs_, "/d/f", "f"), FR_OK);
    EXPECT_EQ(f_unlink(&fs_, "/d"), FR_DENIED); // not empty
    uint32_t before, after;
    // Counted while both the directory and its file still hold clusters.
    ASSERT_EQ(f_getfree(&fs_, &before), FR_OK);
    ASSERT_EQ(f_unlink(&fs_, "/d/f"), FR_OK);
    ASSERT_EQ(f_chdir(&fs_, "/d"), FR_OK);
    EXPECT_EQ(f_unlink(&fs_, "/d"), FR_DENIED); // the current directory
    // The current directory cannot be removed, so the test has to step out before the unlink can
    // succeed.
    ASSERT_EQ(f_chdir(&fs_, "/"), FR_OK);
    ASSERT_EQ(f_unlink(&fs_, "/d"), FR_OK);
    ASSERT_EQ(f_getfree(&fs_, &after), FR_OK);
    // One cluster comes back from the one-byte file and one from the directory itself.
    EXPECT_EQ(after, before + 2);
    EXPECT_EQ(f_unlink(&fs_, "/d"), FR_NO_FILE);
    EXPECT_EQ(f_unlink(&fs_, "/"), FR_INVALID_NAME);
    EXPECT_TRUE(list_dir(&fs_, "/").empty());
}

TEST_F(DirTest, DirectoriesGrowAndTheFixedRootFills) {
    ASSERT_EQ(f_mkdir(&fs_, "/many"), FR_OK);
    // These names are 14 or 15 characters long and take three entries each, so the directory needs
    // about 300 entries, more than the fixed root could hold.
    for (int i = 0; i < 100; i++) {
        std::string name = "/many/entry number " + std::to_string(i);
        ASSERT_EQ(write_file(&fs_, name.c_str(), ""), FR_OK) << i;
    }
    EXPECT_EQ(list_dir(&fs_, "/many").size(), 100u);
    // The root of this volume has 256 entries; names of 3 entries each fill it.
    FRESULT res = FR_OK;
    int made = 0;
    // The cap ends the loop even if creation were never refused; the expected count is well below
    // it.
    while (res == FR_OK && made < 200) {
        res = write_file(&fs_, ("/root file name " + std::to_string(made)).c_str(), "");
        if (res == FR_OK) made++;
    }
    EXPECT_EQ(res, FR_DENIED);
    // "many" occupies one entry, which leaves 255. At three entries a file, 85 files fit exactly,
    // and the next one is denied because a fixed root cannot grow.
    EXPECT_EQ(made, (256 - 1) / 3);
}

TEST_F(DirTest, ChdirAndGetcwd) {
    ASSERT_EQ(f_mkdir(&fs_, "/Top level"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs_, "/Top level/ünder"), FR_OK);
    char cwd[64];
    ASSERT_EQ(f_getcwd(&fs_, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    // Relative to the root and in the wrong case; f_getcwd() must still return the spelling stored
    // on disk.
    ASSERT_EQ(f_chdir(&fs_, "top LEVEL/ÜNDER"), FR_OK);
    ASSERT_EQ(f_getcwd(&fs_, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/Top level/ünder");
    // The path needs 17 bytes plus the terminator, since "ü" takes two bytes in UTF-8, so ten are
    // too few.
    EXPECT_EQ(f_getcwd(&fs_, cwd, 10), FR_NOT_ENOUGH_CORE);
    ASSERT_EQ(write_file(&fs_, "rel.txt", "r"), FR_OK);
    // Reading by absolute path proves that the relative name was created in the current directory
    // and not in the root.
    EXPECT_EQ(content("/Top level/ünder/rel.txt"), "r");
    ASSERT_EQ(f_chdir(&fs_, ".."), FR_OK);
    ASSERT_EQ(f_getcwd(&fs_, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/Top level");
    // A file cannot become the current directory, and the error is the same as for a name that
    // does not exist.
    EXPECT_EQ(f_chdir(&fs_, "ünder/rel.txt"), FR_NO_PATH);
    EXPECT_EQ(f_chdir(&fs_, "missing"), FR_NO_PATH);
    ASSERT_EQ(f_chdir(&fs_, "/"), FR_OK);
    ASSERT_EQ(f_getcwd(&fs_, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
}

TEST_F(DirTest, Utime) {
    ASSERT_EQ(write_file(&fs_, "/t.txt", "t"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs_, "/dir"), FR_OK);
    FILINFO when{};
    // The date is in the upper 16 bits and the time in the lower. The seconds are even because FAT
    // keeps them in steps of two.
    uint32_t t = pack_fattime(2001, 2, 3, 4, 5, 6);
    when.fdate = uint16_t(t >> 16);
    when.ftime = uint16_t(t);
    for (const char *path : {"/t.txt", "/dir", "/dir/."}) {
        ASSERT_EQ(f_utime(&fs_, path, &when), FR_OK) << path;
        // A new FATFS has to read the entry from the disk, so the change must have been written
        // and not just held in memory.
        FATFS again = volume_on(disk_);
        FILINFO fno{};
        ASSERT_EQ(f_stat(&again, path, &fno), FR_OK);
        EXPECT_EQ(fno.fdate, when.fdate) << path;
        EXPECT_EQ(fno.ftime, when.ftime) << path;
    }
    EXPECT_EQ(f_utime(&fs_, "/none", &when), FR_NO_FILE);
}

TEST_F(DirTest, RenameAndMove) {
    ASSERT_EQ(write_file(&fs_, "/a.txt", "A"), FR_OK);
    ASSERT_EQ(write_file(&fs_, "/b.txt", "B"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs_, "/dir"), FR_OK);
    // A plain rename keeps content, size and time.
    FILINFO before = stat("/a.txt");
    ASSERT_EQ(f_rename(&fs_, "/a.txt", "/A much longer name.txt"), FR_OK);
    // Passing null for the result asks only whether the name exists.
    EXPECT_EQ(f_stat(&fs_, "/a.txt", nullptr), FR_NO_FILE);
    FILINFO after = stat("/a much longer name.txt");
    EXPECT_EQ(after.fsize, before.fsize);
    EXPECT_EQ(after.fdate, before.fdate);
    EXPECT_EQ(content("/A much longer name.txt"), "A");
    // Onto another object: refused, both intact.
    EXPECT_EQ(f_rename(&fs_, "/A much longer name.txt", "/B.TXT"), FR_EXIST);
    // Both files are read again, because a refused rename must leave neither the source nor the
    // target changed.
    EXPECT_EQ(content("/b.txt"), "B");
    EXPECT_EQ(content("/A much longer name.txt"), "A");
    // Into a directory, and back under a short name.
    ASSERT_EQ(f_rename(&fs_, "/A much longer name.txt", "/dir/moved.txt"), FR_OK);
    EXPECT_EQ(content("/dir/moved.txt"), "A");
    ASSERT_EQ(f_rename(&fs_, "/dir/moved.txt", "/c.txt"), FR_OK);
    EXPECT_EQ(content("/c.txt"), "A");
    // The move must remove the old entry as well as add the new one.
    EXPECT_TRUE(list_dir(&fs_, "/dir").empty());
    EXPECT_EQ(f_rename(&fs_, "/missing", "/x"), FR_NO_FILE);
    EXPECT_EQ(f_rename(&fs_, "/c.txt", "/nodir/x"), FR_NO_PATH);
    EXPECT_EQ(f_rename(&fs_, "/c.txt", "/bad*name"), FR_INVALID_NAME);
    // "/dir/.." is the root, so the target already exists.
    EXPECT_EQ(f_rename(&fs_, "/c.txt", "/dir/.."), FR_EXIST);
}

// Renaming onto itself, or onto a name that differs only in case, renames in place
// and never reports "exists" (which would make a caller delete the target).
TEST_F(DirTest, RenameOntoItselfKeepsTheFile) {
    // listed is the spelling the directory must show afterwards. It equals to in every case, so a
    // rename that only succeeded without changing the stored name is caught.
    struct self_case {
        const char *from, *to, *listed;
    } cases[] = {
        {"/same.txt", "/same.txt", "same.txt"},
        {"/case.txt", "/CASE.TXT", "CASE.TXT"},
        {"/short.txt", "/Short.Txt", "Short.Txt"},                          // needs a long name now
        {"/Mixed.txt", "/mixed.txt", "mixed.txt"},                          // no longer needs one
        {"/A long name.txt", "/a LONG name.TXT", "a LONG name.TXT"},        // same slots
        {"/lng.txt", "/LNG.TXT", "LNG.TXT"},
        {"/Longer name one.txt", "/LONGER NAME ONE.txt", "LONGER NAME ONE.txt"},
    };
    for (const auto &c : cases) {
        // The content records the old name, which shows after the rename that it is still the same
        // file.
        ASSERT_EQ(write_file(&fs_, c.from, c.from), FR_OK) << c.from;
        ASSERT_EQ(f_rename(&fs_, c.from, c.to), FR_OK) << c.from;
        EXPECT_EQ(content(c.to), c.from);
        EXPECT_STREQ(stat(c.to).fname, c.listed);
        FATFS again = volume_on(disk_);
        std::string s;
        // The old spelling opens the renamed file too, as the two differ at most in case. Reading
        // through a second FATFS shows that the rename reached the disk.
        ASSERT_EQ(read_file(&again, c.from, &s), FR_OK);
        EXPECT_EQ(s, c.from);
        ASSERT_EQ(f_unlink(&fs_, c.to), FR_OK);
        // An empty root after one unlink means that the rename left no second entry behind. It
        // also gives the next case a clean start.
        EXPECT_TRUE(list_dir(&fs_, "/").empty()) << c.from;
    }
    // A short name renamed to a much longer one (more slots than it had) in a
    // directory where the slots after it are taken.
    ASSERT_EQ(write_file(&fs_, "/x.txt", "x"), FR_OK);
    // Takes the entry directly after x.txt, so the three entries the long name needs cannot start
    // where the old one was.
    ASSERT_EQ(write_file(&fs_, "/y.txt", "y"), FR_OK);
    ASSERT_EQ(f_rename(&fs_, "/x.txt", "/X.txt but now it is long"), FR_OK);
    EXPECT_EQ(content("/x.txt but now it is long"), "x");
    // The renamed file now comes after y.txt, which shows that it was given new entries further
    // on.
    EXPECT_EQ(list_dir(&fs_, "/"), (std::vector<std::string>{"y.txt", "X.txt but now it is long"}));
}

TEST_F(DirTest, MovingADirectoryUpdatesItsParentLink) {
    ASSERT_EQ(f_mkdir(&fs_, "/src"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs_, "/src/inner"), FR_OK);
    ASSERT_EQ(write_file(&fs_, "/src/inner/f.txt", "f"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs_, "/dst"), FR_OK);
    // Not into itself or below itself.
    EXPECT_EQ(f_rename(&fs_, "/src", "/src/inner/src"), FR_INVALID_NAME);
    // Either move would cut the directory off from the root, as it would become its own ancestor.
    EXPECT_EQ(f_rename(&fs_, "/src", "/src/again"), FR_INVALID_NAME);
    ASSERT_EQ(f_rename(&fs_, "/src/inner", "/dst/Inner moved"), FR_OK);
    // The file inside was not touched; it is reached through the moved directory's new entry.
    EXPECT_EQ(content("/dst/inner moved/f.txt"), "f");
    EXPECT_TRUE(list_dir(&fs_, "/src").empty());
    // ".." of the moved directory leads to its new parent.
    ASSERT_EQ(f_chdir(&fs_, "/dst/Inner moved"), FR_OK);
    char cwd[64];
    ASSERT_EQ(f_getcwd(&fs_, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/dst/Inner moved");
    // Resolved from inside the moved directory, so a parent link still pointing to "/src" would
    // give "src" here.
    EXPECT_STREQ(stat("..").fname, "dst");
    ASSERT_EQ(f_chdir(&fs_, "/"), FR_OK);
    // Back to the root: ".." names the root again.
    ASSERT_EQ(f_rename(&fs_, "/dst/Inner moved", "/top"), FR_OK);
    ASSERT_EQ(f_chdir(&fs_, "/top"), FR_OK);
    // Goes up through the stored link; one still pointing to "/dst" would make the path below
    // "/dst" instead of "/".
    ASSERT_EQ(f_chdir(&fs_, ".."), FR_OK);
    ASSERT_EQ(f_getcwd(&fs_, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
}

} // namespace
