// The internal drive's volume: creating it with its default files, finding it again,
// never formatting anything but blank flash, the flush timing, the write-permission
// policy and the boot output file.
#include "tests/unit/drive/drive_test_flash.h"

#include <algorithm>
#include <functional>
#include <map>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "platform/fat/ff.h"
#include "py/pvstate.h"
#include "supervisor/filesystem.h"

namespace drive_test {
namespace {

// The fixed FAT timestamp of everything the firmware writes: 2016-09-01 16:43:34.
constexpr uint16_t FIXED_DATE = ((2016 - 1980) << 9) | (9 << 5) | 1;
// FAT time keeps seconds in units of two, so 34 is stored as 17; an odd second could not be
// compared exactly.
constexpr uint16_t FIXED_TIME = (16 << 11) | (43 << 5) | (34 / 2);

// Fixture that looks at the drive from two sides: the helpers go through the mounted volume with
// the f_ calls, while changes() counts what the flash recorder saw. Tests clear the recorder just
// before the step they judge.
class VolumeTest : public DriveFlashTest {
protected:
    void TearDown() override {
        // Leave no mount pointing at a drive the next test replaces.
        PV_STATE_VM(vfs_mount_table) = nullptr;
        PV_STATE_VM(vfs_cur) = nullptr;
        DriveFlashTest::TearDown();
    }

    // Needs a successful filesystem_init() first: with no volume, filesystem_tessaly() returns
    // null, as the damaged-flash test checks.
    FATFS *fs() { return &filesystem_tessaly()->fatfs; }

    // Name -> size, or -1 for a directory.
    std::map<std::string, long> list(const char *path) {
        // The whole directory is collected into a map, so comparing it with an expected map
        // catches surplus entries as well as absent ones, whatever their order on disk.
        std::map<std::string, long> out;
        DIR dir;
        FILINFO info;
        EXPECT_EQ(f_opendir(fs(), &dir, path), FR_OK);
        // The end of a directory is reported as FR_OK with an empty name, so both conditions are
        // needed to stop the loop.
        while (f_readdir(&dir, &info) == FR_OK && info.fname[0] != '\0') {
            out[info.fname] = (info.fattrib & AM_DIR) != 0 ? -1 : static_cast<long>(info.fsize);
        }
        f_closedir(&dir);
        return out;
    }

    std::string contents(const char *path) {
        FIL fp;
        // Any failure to open gives this marker, which lets a test expect a file's absence without
        // failing inside the helper.
        if (f_open(fs(), &fp, path, FA_READ) != FR_OK) return "<missing>";
        std::string text(f_size(&fp), '\0');
        unsigned got = 0;
        EXPECT_EQ(f_read(&fp, text.data(), static_cast<unsigned>(text.size()), &got), FR_OK);
        f_close(&fp);
        return text;
    }

    // The ASSERT macros return from the enclosing function, which must therefore be void; a
    // failure here ends the helper, not the calling test.
    void write_file(const char *path, const std::string &text) {
        FIL fp;
        ASSERT_EQ(f_open(fs(), &fp, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        unsigned put = 0;
        ASSERT_EQ(f_write(&fp, text.data(), static_cast<unsigned>(text.size()), &put), FR_OK);
        ASSERT_EQ(f_close(&fp), FR_OK);
        // Pushes cached blocks out to flash. Without it, a following restart() could drop the
        // text, and a later count of changes could include this file's writes.
        filesystem_flush();
    }

    // Forgets everything in RAM about the drive, as a reset does.
    void restart() {
        PV_STATE_VM(vfs_mount_table) = nullptr;
        PV_STATE_VM(vfs_cur) = nullptr;
        // Only the driver is taken down and set up again; the bytes in flash stay, which is what
        // lets a test find its old volume afterwards.
        port_internal_flash_deinit();
        supervisor_flash_init();
    }

    // Erases count as well as writes, so zero means the flash was not touched, not merely that it
    // ended up with the same content.
    size_t changes() { return rec_.ops_of('w').size() + rec_.ops_of('e').size(); }
};

TEST_F(VolumeTest, BlankFlashGetsTheDefaultVolume) {
    // The first argument permits creating a volume on blank flash; the second forces a new one
    // whatever the flash holds. The tests below cover the other combinations.
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_present());
    char label[FF_LABEL_BUF];
    ASSERT_EQ(f_getlabel(fs(), label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TESSALY");

    // Sizes are exact byte counts: code.py is 22 because its 21 visible characters are followed by
    // a newline, and -1 marks a directory.
    EXPECT_EQ(list("/"), (std::map<std::string, long>{{".fseventsd", -1},
                                                      {".metadata_never_index", 0},
                                                      {".Trashes", 0},
                                                      {".Trash-1000", 0},
                                                      {"sd", -1},
                                                      {"settings.toml", 0},
                                                      {"code.py", 22},
                                                      {"lib", -1}}));
    EXPECT_EQ(list("/.fseventsd"), (std::map<std::string, long>{{"no_log", 0}}));
    EXPECT_EQ(list("/sd"), (std::map<std::string, long>{{"placeholder.txt", 57}}));
    EXPECT_TRUE(list("/lib").empty());
    EXPECT_EQ(contents("/code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(contents("/sd/placeholder.txt"), "SD cards mounted at /sd will hide this file from Python.\n");

    FILINFO info;
    ASSERT_EQ(f_stat(fs(), "/code.py", &info), FR_OK);
    EXPECT_EQ(info.fdate, FIXED_DATE);
    EXPECT_EQ(info.ftime, FIXED_TIME);

    // The drive is the whole mount table and the current mount.
    pv_vfs_mount_t *root = PV_STATE_VM(vfs_mount_table);
    // A fatal check, because the lines after it dereference the pointer.
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->str, "/");
    EXPECT_EQ(root->len, 1u);
    EXPECT_EQ(root->obj, PV_OBJ_FROM_PTR(filesystem_tessaly()));
    EXPECT_EQ(root->next, nullptr);
    EXPECT_EQ(PV_STATE_VM(vfs_cur), root);
    // Everything reached flash.
    EXPECT_FALSE(supervisor_flash_dirty());
}

TEST_F(VolumeTest, ExistingVolumeIsMountedAsItIs) {
    ASSERT_TRUE(filesystem_init(true, false));
    write_file("/mine.txt", "kept");
    restart();
    // Cleared after the restart, so the count covers only the second filesystem_init().
    rec_.clear();
    // With creation neither permitted nor forced, success can only come from mounting what is
    // already in flash.
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(contents("/mine.txt"), "kept");
    EXPECT_EQ(changes(), 0u);
}

TEST_F(VolumeTest, OnlyBlankFlashIsFormattedOnItsOwn) {
    struct flash_state {
        const char *name;
        std::function<void()> prepare;
    };
    // Each leaves flash that holds no volume the library recognises.
    const flash_state states[] = {
        {"damaged boot sector",
         [this] {
             ASSERT_TRUE(filesystem_init(true, false));
             write_file("/mine.txt", "precious");
             std::vector<uint8_t> page(PAGE_SIZE);
             rec_.pause(true);
             // The page is read, erased and written back with only its first 64 bytes zeroed, so
             // everything else in the volume, the user's file included, survives the damage.
             ASSERT_EQ(flash_area_read(&whole_, 0, page.data(), PAGE_SIZE), 0);
             ASSERT_EQ(flash_area_erase(&whole_, 0, PAGE_SIZE), 0);
             std::fill(page.begin(), page.begin() + 64, 0x00);  // the boot sector's jump and layout
             ASSERT_EQ(flash_area_write(&whole_, 0, page.data(), PAGE_SIZE), 0);
             rec_.pause(false);
         }},
        {"data without a volume", [this] { raw_program(1000, pattern(1)); }},
    };
    for (const flash_state &state : states) {
        SCOPED_TRACE(state.name);
        // Each state starts from new flash memory, so the first state's leftovers cannot affect
        // the second.
        platform_host_flash_open_memory();
        restart();
        state.prepare();
        // The first state has a volume mounted at this point. Forgetting it makes
        // filesystem_init() judge by the flash alone.
        restart();
        rec_.clear();
        // Creation is permitted here and still must not happen, because the flash is not blank.
        EXPECT_FALSE(filesystem_init(true, false));
        EXPECT_FALSE(filesystem_present());
        EXPECT_EQ(filesystem_tessaly(), nullptr);
        EXPECT_EQ(PV_STATE_VM(vfs_mount_table), nullptr);
        // Nothing was written: the user's data is still there for a repair.
        EXPECT_EQ(changes(), 0u);
    }
}

TEST_F(VolumeTest, BlankFlashStaysBlankWhenCreationIsNotAllowed) {
    EXPECT_FALSE(filesystem_init(false, false));
    EXPECT_EQ(changes(), 0u);
    EXPECT_TRUE(supervisor_flash_is_blank());
}

TEST_F(VolumeTest, ForcedCreationStartsAfresh) {
    ASSERT_TRUE(filesystem_init(true, false));
    write_file("/mine.txt", "gone soon");
    // Forcing works even though the first argument forbids creation, and on a drive that is
    // already mounted.
    ASSERT_TRUE(filesystem_init(false, true));
    EXPECT_EQ(contents("/mine.txt"), "<missing>");
    EXPECT_EQ(contents("/code.py"), "print(\"Hello World!\")\n");
    // The second creation must replace the root mount, not add another one in front of it.
    EXPECT_EQ(PV_STATE_VM(vfs_mount_table)->next, nullptr);
}

TEST_F(VolumeTest, TheTickFlushesAboutASecondAfterTheFirstWrite) {
    raw_program(0, pattern(100));
    // The real tick would count too: keep it out while counting by hand.
    unsigned int key = irq_lock();
    // Starts from a clean cache, so the delay is counted from the write that follows.
    filesystem_flush();
    // Block 1 of this interface is raw block 0, as the last check of the test shows. A return of 0
    // means success.
    ASSERT_EQ(flash_write_blocks(nullptr, pattern(1).data(), 1, 1), 0u);
    rec_.clear();
    ASSERT_TRUE(supervisor_flash_dirty());
    // One tick short of the limit: after 999 ticks the background call must leave the data cached,
    // and the thousandth makes it due.
    for (int i = 0; i < 999; i++) {
        filesystem_tick();
    }
    filesystem_background();
    EXPECT_TRUE(rec_.ops_of('e').empty());
    EXPECT_TRUE(supervisor_flash_dirty());
    filesystem_tick();
    // The tick only counts; the flush itself happens in the background call, so both are needed.
    filesystem_background();
    // Exactly one page is erased for the one changed block.
    EXPECT_EQ(rec_.drive_ops_of('e'), (std::vector<flash_op>{{'e', 0, PAGE_SIZE}}));
    EXPECT_FALSE(supervisor_flash_dirty());
    irq_unlock(key);
    EXPECT_EQ(raw_block(0), pattern(1));
}

TEST_F(VolumeTest, WritePermissionPolicy) {
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *vfs = filesystem_tessaly();
    struct policy_case {
        bool usb_writable, protection, ignore;
        bool python_may, usb_may;
    };
    // The expected results follow one rule: a side may write if protection is ignored, or is off,
    // or if that side is the owner. USB owns the drive when usb_writable is true, Python
    // otherwise. With true, true, false, Python is refused and USB allowed.
    constexpr policy_case cases[] = {
        {false, false, false, true, true},  // nobody protects: both write
        {true, false, false, true, true},
        {false, true, false, true, false},  // Python owns the drive
        {true, true, false, false, true},   // the host owns it (the default)
        {true, true, true, true, true},     // while boot.py's output is written
        {false, true, true, true, true},
    };
    for (const policy_case &c : cases) {
        filesystem_set_writable_by_usb(vfs, c.usb_writable);
        filesystem_set_concurrent_write_protection(vfs, c.protection);
        filesystem_set_ignore_write_protection(vfs, c.ignore);
        SCOPED_TRACE(testing::Message() << "usb " << c.usb_writable << " protection " << c.protection
                                        << " ignore " << c.ignore);
        EXPECT_EQ(filesystem_is_writable_by_python(vfs), c.python_may);
        EXPECT_EQ(filesystem_is_writable_by_usb(vfs), c.usb_may);
    }
    // The library refuses Python's writes to a drive the host owns.
    filesystem_set_ignore_write_protection(vfs, false);
    // These setters take no volume and act on the internal drive. The ignore flag had to be
    // cleared first, since the last case left it set and it would override them.
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    FIL fp;
    EXPECT_EQ(f_open(fs(), &fp, "/x.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    // The same open succeeds once ownership changes, which shows that the refusal came from the
    // policy and not from the path.
    filesystem_set_internal_writable_by_usb(false);
    EXPECT_EQ(f_open(fs(), &fp, "/x.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    f_close(&fp);
}

TEST_F(VolumeTest, PathsLeadToTheirVolume) {
    const char *rest = nullptr;
    EXPECT_EQ(filesystem_for_path("/lib/x.py", &rest), nullptr);  // nothing mounted
    ASSERT_TRUE(filesystem_init(true, false));
    EXPECT_EQ(filesystem_for_path("/lib/x.py", &rest), filesystem_tessaly());
    // The drive is mounted at the root, so the remaining path keeps its leading slash, and "/"
    // stays "/" instead of becoming empty.
    EXPECT_STREQ(rest, "/lib/x.py");
    EXPECT_EQ(filesystem_for_path("/", &rest), filesystem_tessaly());
    EXPECT_STREQ(rest, "/");
}

TEST_F(VolumeTest, UnchangedBootOutputIsNotWrittenAgain) {
    ASSERT_TRUE(filesystem_init(true, false));
    const std::string text = "Zellum Tessaly 0.1.0\nBoard ID:nordic_nrf54h20dk\n";
    write_file("/boot_out.txt", text);
    // Drops the record of write_file()'s own writes, so that only the update below is measured.
    rec_.clear();
    supervisor_update_boot_out(text.data(), text.size());
    EXPECT_EQ(changes(), 0u);
    EXPECT_EQ(contents("/boot_out.txt"), text);
}

}  // namespace
}  // namespace drive_test
