// The virtual filesystem below the Python layer: lookup and abspath tables, chdir and
// umount bookkeeping, the import stat over VfsFat and over foreign filesystem objects,
// the block-device return conventions, the FAT disk glue and the file reader.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/reader.h"
#include "tests/unit/runtime/runtime_fixture.h"

namespace {

using runtime_test::builtin;
using runtime_test::call;
using runtime_test::exc_text;
using runtime_test::print_obj;
using test_support::raised_by;

// A RAM block device in Python; `answer` is what readblocks returns.
const char *const kDeviceSource =
    "class RAMDev:\n"
    "    def __init__(self, blocks):\n"
    "        self.data = bytearray(blocks * 512)\n"
    "        self.blocks = blocks\n"
    "        self.answer = None\n"
    "    def readblocks(self, n, buf):\n"
    "        buf[:] = self.data[n * 512:n * 512 + len(buf)]\n"
    "        return self.answer\n"
    "    def writeblocks(self, n, buf):\n"
    "        self.data[n * 512:n * 512 + len(buf)] = buf\n"
    "    def ioctl(self, op, arg):\n"
    "        return self.blocks if op == 4 else None\n"
    "class ReadOnlyDev:\n"
    "    def __init__(self, blocks):\n"
    "        self.blocks = blocks\n"
    "    def readblocks(self, n, buf):\n"
    "        pass\n"
    "    def count(self):\n"
    "        return self.blocks\n";

// Brings up a fresh runtime for each test and drives the filesystem layer from C++, with Python
// devices and volumes created by exec in a private globals dict. Mount records live in the fixture
// and are linked into the VM's mount table by hand, so a test controls their order and the current
// mount. Volume objects stay reachable through the globals, while expected failures are caught by
// raised_by and compared as text. The heap must be up before the runtime, and is taken down after
// it.
class VfsTest : public ::testing::Test {
protected:
    // Each make_volume device takes 128 * 512 = 64 KiB of this, so a test with two volumes already
    // uses half the heap for their data.
    static constexpr size_t HEAP_BYTES = 256 * 1024;
    static constexpr size_t PYSTACK_BYTES = 8192;

    void SetUp() override {
        // The VM state is global and outlives a test, so mounts, current directory and current
        // mount are wiped here before anything else is set up.
        memset(&pv_state_ctx, 0, sizeof(pv_state_ctx));
        pv_stack_set_top(test_support::thread_stack_top());
        pv_stack_set_limit(1024 * 1024);
        pv_pystack_init(pystack_, pystack_ + sizeof(pystack_));
        gc_init(heap_, heap_ + sizeof(heap_));
        pv_init();
        globals_ = pv_obj_new_dict(8);
        // The main module's dict keeps the test's globals (and what they hold) alive.
        pv_obj_dict_store(PV_OBJ_FROM_PTR(PV_STATE_VM(dict_main)), PV_OBJ_NEW_QSTR(qstr_from_str("test_globals")),
                          globals_);
        pv_obj_dict_store(globals_, PV_OBJ_NEW_QSTR(PV_QSTR_VfsFat), PV_OBJ_FROM_PTR(&pv_fat_vfs_type));
        exec(kDeviceSource);
    }

    void TearDown() override {
        pv_deinit();
        qstr_reset();
        gc_deinit();
    }

    // Runs Python statements in the test's globals; returns the error text, "" if none.
    std::string exec(const std::string &src) {
        // The source travels as a string object to Python's own exec, with globals_ as its
        // namespace; that is why names assigned in one call are visible to the next and to
        // global().
        pv_obj_t text = pv_obj_new_str(src.data(), src.size());
        return exc_text(raised_by([&] { call(builtin("exec"), {text, globals_}); }));
    }
    pv_obj_t global(const char *name) {
        // A plain lookup adds nothing to the dict, so an unknown name gives a null element, which
        // is passed on as PV_OBJ_NULL.
        pv_map_elem_t *elem =
            pv_map_lookup(pv_obj_dict_get_map(globals_), PV_OBJ_NEW_QSTR(qstr_from_str(name)), PV_MAP_LOOKUP);
        return elem == nullptr ? PV_OBJ_NULL : elem->value;
    }

    // A mount record for the table (test-owned memory; the objects stay in globals).
    // Tests reserve room for their records first, so the pointers stay valid.
    pv_vfs_mount_t *mount(const char *path, pv_obj_t obj) {
        // The record keeps the pointer to path, not a copy, so callers pass string literals. An
        // empty path gives length 0, which the lookup test uses for a record without a volume.
        records_.push_back(pv_vfs_mount_t{path, strlen(path), obj, nullptr});
        // This address points into the vector; a push_back that has to grow it would leave earlier
        // records, and the table built from them, dangling.
        return &records_.back();
    }
    // Installs the records as the table, head first.
    void set_table(std::initializer_list<pv_vfs_mount_t *> recs) {
        pv_vfs_mount_t *next = nullptr;
        // Goes from the tail to the head so that each record can point at the one already handled:
        // for {sd, root}, root gets a null next, sd gets root, and the table starts at sd. Every
        // next is rewritten, so records can be reused in another order, and an empty list clears
        // the table.
        for (auto it = std::rbegin(recs); it != std::rend(recs); ++it) {
            (*it)->next = next;
            next = *it;
        }
        PV_STATE_VM(vfs_mount_table) = next;
    }

    // A formatted RAM volume in globals as `name`, holding /lib/ and /lib/m.py.
    pv_obj_t make_volume(const char *name) {
        std::string n(name);
        // The name becomes a Python variable, so it must be a valid identifier. The device has to
        // be formatted before VfsFat opens it. EXPECT is used because an ASSERT cannot return from
        // a function that has a result.
        EXPECT_EQ(exec(n + "_dev = RAMDev(128)\n"
                       "VfsFat.mkfs(" + n + "_dev)\n" +
                       n + " = VfsFat(" + n + "_dev)\n" +
                       n + ".mkdir('/lib')\n"
                       "with " + n + ".open('/lib/m.py', 'w') as f:\n"
                       "    f.write('x = 1\\n')\n"),
                  "");
        return global(name);
    }

    pv_obj_t globals_ = PV_OBJ_NULL;
    std::vector<pv_vfs_mount_t> records_ = std::vector<pv_vfs_mount_t>();
    alignas(16) static inline uint8_t heap_[HEAP_BYTES];
    alignas(16) static inline uint8_t pystack_[PYSTACK_BYTES];
};

// Turns a lookup result into one comparable string, such as "/sd /a" for mount /sd and remaining
// path /a. The root and none results are special values rather than records, so they are tested
// before vfs->str is read.
std::string describe(pv_vfs_mount_t *vfs, const char *path_out) {
    if (vfs == PV_VFS_ROOT) {
        return "root";
    }
    if (vfs == PV_VFS_NONE) {
        return "none";
    }
    return std::string(vfs->str) + " " + path_out;
}

TEST(VfsFatErrno, EveryResultHasItsNumber) {
    const struct {
        FRESULT res;
        int err;
    } cases[] = {
        {FR_OK, 0}, {FR_DISK_ERR, EIO}, {FR_INT_ERR, EIO}, {FR_NOT_READY, EBUSY}, {FR_NO_FILE, ENOENT},
        {FR_NO_PATH, ENOENT}, {FR_INVALID_NAME, EINVAL}, {FR_DENIED, EACCES}, {FR_EXIST, EEXIST},
        {FR_INVALID_OBJECT, EINVAL}, {FR_WRITE_PROTECTED, EROFS}, {FR_INVALID_DRIVE, ENODEV},
        {FR_NOT_ENABLED, ENODEV}, {FR_NO_FILESYSTEM, ENODEV}, {FR_MKFS_ABORTED, EIO}, {FR_TIMEOUT, EIO},
        {FR_LOCKED, EIO}, {FR_NOT_ENOUGH_CORE, ENOMEM}, {FR_TOO_MANY_OPEN_FILES, EMFILE},
        {FR_INVALID_PARAMETER, EINVAL},
    };
    // sizeof gives bytes, so this holds while table entries are one byte wide. Adding a table
    // entry without a case here then stops the build.
    static_assert(sizeof(cases) / sizeof(cases[0]) == sizeof(fresult_to_errno_table));
    for (const auto &c : cases) {
        // The raw table and the bounds-checking function are compared separately, so a wrong entry
        // is told apart from a wrong lookup.
        EXPECT_EQ(fresult_to_errno_table[c.res], c.err) << c.res;
        EXPECT_EQ(pv_vfs_fat_errno(c.res), c.err) << c.res;
    }
    // A value outside the table is an I/O error, never a read past its end.
    EXPECT_EQ(pv_vfs_fat_errno((FRESULT)200), EIO);
}

TEST_F(VfsTest, LookupPicksTheOwningMount) {
    records_.reserve(8);
    // Small ints do as mount objects here, because the lookup goes by the records' paths and calls
    // nothing on the objects.
    pv_vfs_mount_t *root = mount("/", PV_OBJ_NEW_SMALL_INT(1));
    pv_vfs_mount_t *sd = mount("/sd", PV_OBJ_NEW_SMALL_INT(2));
    pv_vfs_mount_t *absent = mount("", PV_OBJ_NEW_SMALL_INT(3));
    const struct {
        std::initializer_list<pv_vfs_mount_t *> table;
        pv_vfs_mount_t *cur;
        // want is what describe() returns, so "/sd /" means that /sd owns the path and is asked
        // for its own root. A mount owns a path when its name ends there or a slash follows:
        // "/sd/a" belongs to /sd, but "/sdx" goes to the root mount.
        const char *path, *want;
    } cases[] = {
        {{root}, nullptr, "/lib/x.py", "/ /lib/x.py"},
        {{sd, root}, nullptr, "/sd", "/sd /"},
        {{sd, root}, nullptr, "/sd/", "/sd /"},
        {{sd, root}, nullptr, "/sd/a", "/sd /a"},
        {{sd, root}, nullptr, "/sdx", "/ /sdx"},
        {{sd, root}, nullptr, "/", "root"},
        {{sd, root}, nullptr, "", "root"},
        // Relative paths: the current mount resolves them; without one they count as absolute.
        {{sd, root}, sd, "x", "/sd x"},
        {{sd, root}, sd, "/x", "/ /x"},
        {{sd, root}, nullptr, "lib/x", "/ lib/x"},
        {{sd}, nullptr, "/a", "none"},
        {{sd}, nullptr, "/sd/b", "/sd /b"},
        {{}, nullptr, "/a", "none"},
        {{}, nullptr, "a", "none"},
        // A record still waiting for its volume (length 0) owns nothing.
        {{absent}, nullptr, "/a", "none"},
        {{absent, root}, nullptr, "/a", "/ /a"},
    };
    for (const auto &c : cases) {
        set_table(c.table);
        // Set for each case, since it decides relative paths: "x" goes to sd while sd is current,
        // yet "/x" still goes to the root mount.
        PV_STATE_VM(vfs_cur) = c.cur;
        const char *out = nullptr;
        pv_vfs_mount_t *vfs = pv_vfs_lookup_path(c.path, &out);
        EXPECT_EQ(describe(vfs, out), c.want) << c.path;
    }
    // The records die with the fixture, so the VM state must not keep pointing at them.
    set_table({});
    PV_STATE_VM(vfs_cur) = nullptr;
}

TEST_F(VfsTest, LookupObjectsKeepTheKindAndStripDirectorySlashes) {
    records_.reserve(4);
    pv_vfs_mount_t *root = mount("/", PV_OBJ_NEW_SMALL_INT(1));
    pv_vfs_mount_t *sd = mount("/sd", PV_OBJ_NEW_SMALL_INT(2));
    set_table({sd, root});
    const struct {
        const char *expr;
        // Chooses the directory variant, which strips trailing slashes: "/sd/a//" becomes "/a",
        // while "/sd/" keeps its single "/". The plain variant leaves "/sd/a/" as "/a/".
        bool dir;
        const char *want;
    } cases[] = {
        {"'/sd/a/'", false, "'/a/'"},
        {"'/sd/a//'", true, "'/a'"},
        {"'/sd/'", true, "'/'"},
        {"b'/sd/a'", false, "b'/a'"},
        {"b'/lib/'", true, "b'/lib'"},
        {"'/'", true, "'/'"},  // the virtual root: the path itself
    };
    for (const auto &c : cases) {
        // Evaluating the expression lets one table hold both str and bytes paths; the printed form
        // then shows whether the result kept its kind.
        pv_obj_t path = call(builtin("eval"), {pv_obj_new_str(c.expr, strlen(c.expr)), globals_});
        pv_obj_t out = PV_OBJ_NULL;
        if (c.dir) {
            pv_vfs_lookup_dir_path_obj(path, &out);
        } else {
            pv_vfs_lookup_path_obj(path, &out);
        }
        EXPECT_EQ(print_obj(out), c.want) << c.expr;
    }
    set_table({});
}

TEST_F(VfsTest, AbspathResolvesDotDotOnly) {
    const struct {
        // One ".." component makes the whole path get resolved, and "." and empty components are
        // dropped along the way: "/a/./../b/." gives "/b". Extra ".." stop at the root, so
        // "a/b/../../../c" drops b, then a, then nothing, and ends as "/c". Names that just begin
        // with two dots, such as "..x", are ordinary names.
        const char *cwd, *path, *want;
    } cases[] = {
        {nullptr, "a/../b", "/b"},
        {nullptr, "/../..", "/"},
        {nullptr, "a/./b", "/a/./b"},  // no ".." component: kept as given
        {nullptr, "/a//b", "/a//b"},
        {nullptr, "/a/b/..", "/a"},
        {nullptr, "/a/b/../", "/a"},
        {nullptr, "a/b/../../../c", "/c"},
        {nullptr, "/a/./../b/.", "/b"},
        {nullptr, "/a//../b", "/b"},
        {nullptr, "..x/y", "/..x/y"},
        {nullptr, "/a/..b", "/a/..b"},
        {nullptr, "", "/"},
        {"/sd", "x", "/sd/x"},
        {"/sd/", "x", "/sd/x"},
        {"/sd", "../x", "/x"},
        {"/sd", "..", "/"},
        {"/sd", "/abs", "/abs"},
        {"/", "x", "/x"},
    };
    for (const auto &c : cases) {
        // Set again for every case, because a relative path resolved with no current directory
        // leaves "/" stored behind it.
        PV_STATE_VM(cwd_path) = c.cwd == nullptr ? nullptr : (char *)c.cwd;
        EXPECT_STREQ(common_hal_os_path_abspath(c.path), c.want) << (c.cwd ? c.cwd : "(none)") << " + " << c.path;
    }
    // A relative path with no current directory set starts one at "/".
    PV_STATE_VM(cwd_path) = nullptr;
    common_hal_os_path_abspath("x");
    ASSERT_NE(PV_STATE_VM(cwd_path), nullptr);
    EXPECT_STREQ(PV_STATE_VM(cwd_path), "/");
}

TEST_F(VfsTest, ChdirChangesNothingWhenItFails) {
    // No mounts at all: the root needs nothing, any other path has no owner.
    EXPECT_EQ(print_obj(common_hal_os_getcwd()), "'/'");
    EXPECT_EQ(exc_text(raised_by([] { common_hal_os_chdir("/x"); })), "OSError: [Errno 19] No such device");
    // Still null although getcwd has already answered "/": it reports that default without storing
    // it, and the failed chdir stores nothing either.
    EXPECT_EQ(PV_STATE_VM(cwd_path), nullptr);
    EXPECT_EQ(PV_STATE_VM(vfs_cur), nullptr);
    EXPECT_EQ(exc_text(raised_by([] { common_hal_os_chdir("/"); })), "");
    EXPECT_EQ(print_obj(common_hal_os_getcwd()), "'/'");

    records_.reserve(4);
    pv_obj_t vol = make_volume("vol");
    pv_vfs_mount_t *sd = mount("/sd", vol);
    // There is no root mount here, so the volume is reached just through /sd, and "/sd/lib"
    // arrives at it as "/lib".
    set_table({sd});
    EXPECT_EQ(exc_text(raised_by([] { common_hal_os_chdir("/sd/lib"); })), "");
    EXPECT_EQ(print_obj(common_hal_os_getcwd()), "'/sd/lib'");
    EXPECT_EQ(PV_STATE_VM(vfs_cur), sd);
    // The volume refuses: current directory and mount stay as they were.
    EXPECT_EQ(exc_text(raised_by([] { common_hal_os_chdir("/sd/missing"); })), "OSError: [Errno 2] No such file/directory");
    EXPECT_EQ(print_obj(common_hal_os_getcwd()), "'/sd/lib'");
    EXPECT_EQ(PV_STATE_VM(vfs_cur), sd);
    // Resolved against "/sd/lib" to "/sd", which is the volume's own root, so the mount stays
    // current.
    EXPECT_EQ(exc_text(raised_by([] { common_hal_os_chdir(".."); })), "");
    EXPECT_EQ(print_obj(common_hal_os_getcwd()), "'/sd'");
    EXPECT_EQ(exec("print(vol.getcwd())"), "");

    // Unmounting the current mount leaves no current mount behind.
    pv_obj_t path = pv_obj_new_str("/sd", 3);
    EXPECT_EQ(exc_text(raised_by([&] { pv_vfs_umount(path); })), "");
    EXPECT_EQ(PV_STATE_VM(vfs_mount_table), nullptr);
    // sd was current after the last chdir. Left in place, this pointer would send relative paths
    // to a mount that is no longer in the table.
    EXPECT_EQ(PV_STATE_VM(vfs_cur), nullptr);
    // The record is already gone, so a second unmount of the same path finds no match and is an
    // invalid argument.
    EXPECT_EQ(exc_text(raised_by([&] { pv_vfs_umount(path); })), "OSError: [Errno 22] Invalid argument");
    const char *out;
    EXPECT_EQ(pv_vfs_lookup_path("relative", &out), PV_VFS_NONE);
}

TEST_F(VfsTest, UmountByObjectOrPath) {
    records_.reserve(4);
    pv_obj_t a = make_volume("a");
    pv_obj_t b = make_volume("b");
    pv_vfs_mount_t *ra = mount("/a", a);
    pv_vfs_mount_t *rb = mount("/b", b);
    set_table({ra, rb});
    // Given an object, umount looks for the record that holds it. Here that is the tail, so ra
    // must end up with a null next.
    EXPECT_EQ(exc_text(raised_by([&] { pv_vfs_umount(b); })), "");
    EXPECT_EQ(PV_STATE_VM(vfs_mount_table), ra);
    EXPECT_EQ(ra->next, nullptr);
    // The mount path must match exactly: "/a/" is not taken as "/a", and the record stays for the
    // next line to remove.
    EXPECT_EQ(exc_text(raised_by([&] { pv_vfs_umount(pv_obj_new_str("/a/", 3)); })), "OSError: [Errno 22] Invalid argument");
    EXPECT_EQ(exc_text(raised_by([&] { pv_vfs_umount(pv_obj_new_str("/a", 2)); })), "");
    EXPECT_EQ(PV_STATE_VM(vfs_mount_table), nullptr);
}

TEST_F(VfsTest, ImportStatNeverRaises) {
    records_.reserve(4);
    pv_obj_t vol = make_volume("vol");
    // A filesystem written in Python is judged by the mode in the first stat item: 0x4000 is a
    // directory and 0x8000 a regular file. "/odd" returns something that is no tuple and "/x"
    // raises; both must come out as "does not exist".
    ASSERT_EQ(exec("class Foreign:\n"
                   "    def stat(self, path):\n"
                   "        if path == '/dir':\n"
                   "            return (0x4000, 0, 0, 0, 0, 0, 0, 0, 0, 0)\n"
                   "        if path == '/file':\n"
                   "            return (0x8000, 0, 0, 0, 0, 0, 5, 0, 0, 0)\n"
                   "        if path == '/odd':\n"
                   "            return 5\n"
                   "        raise OSError(2)\n"
                   "foreign = Foreign()\n"),
              "");
    pv_vfs_mount_t *root = mount("/", vol);
    pv_vfs_mount_t *other = mount("/other", global("foreign"));
    set_table({other, root});
    // "/" yields NO_EXIST even with a volume mounted there, because the lookup reports the virtual
    // root and no record. "lib/m.py" has no current mount and is taken from the root.
    const struct {
        const char *path;
        int want;
    } cases[] = {
        {"/lib", PV_IMPORT_STAT_DIR},       {"/lib/", PV_IMPORT_STAT_DIR},
        {"/lib/m.py", PV_IMPORT_STAT_FILE}, {"/lib/missing.py", PV_IMPORT_STAT_NO_EXIST},
        {"/nodir/x.py", PV_IMPORT_STAT_NO_EXIST}, {"/", PV_IMPORT_STAT_NO_EXIST},
        {"lib/m.py", PV_IMPORT_STAT_FILE},
        {"/other/dir", PV_IMPORT_STAT_DIR}, {"/other/file", PV_IMPORT_STAT_FILE},
        {"/other/x", PV_IMPORT_STAT_NO_EXIST}, {"/other/odd", PV_IMPORT_STAT_NO_EXIST},
    };
    for (const auto &c : cases) {
        // A raise would leave this value in place, so the second check cannot pass on a leftover
        // result.
        int got = -1;
        EXPECT_EQ(exc_text(raised_by([&] { got = pv_vfs_import_stat(c.path); })), "") << c.path;
        EXPECT_EQ(got, c.want) << c.path;
    }
    set_table({});
    EXPECT_EQ(pv_vfs_import_stat("/lib"), PV_IMPORT_STAT_NO_EXIST);
}

TEST_F(VfsTest, FileReaderReadsEveryByteAcrossFills) {
    records_.reserve(2);
    pv_obj_t vol = make_volume("vol");
    set_table({mount("/", vol)});
    // Around the 25-byte buffer: empty, one short fill, exactly one fill, several.
    for (size_t len : {0u, 7u, 25u, 50u, 51u, 300u}) {
        std::string content;
        for (size_t i = 0; i < len; i++) {
            // The letters repeat every 26 bytes, one more than the buffer holds, so a fill that
            // was repeated or skipped shows up: byte 25 must be 'z', while the buffer's first byte
            // was 'a'.
            content += (char)('a' + i % 26);
        }
        ASSERT_EQ(exec("with vol.open('/r.txt', 'w') as f:\n    f.write('" + content + "')\n"), "");
        pv_reader_t reader;
        // Declared outside the lambda, since a raise jumps out without running destructors in the
        // frames it crosses.
        std::string got;
        pv_obj_t exc = raised_by([&] {
            pv_reader_new_file(&reader, qstr_from_str("/r.txt"));
            // The result is kept in a pv_uint_t, because PV_READER_EOF must stay distinct from
            // every byte value; narrowing it to char before the test could confuse the two.
            for (pv_uint_t b; (b = reader.readbyte(reader.data)) != PV_READER_EOF;) {
                got += (char)b;
            }
            // The end is sticky: asking again after EOF must give EOF and not restart or read
            // stale buffer bytes.
            EXPECT_EQ(reader.readbyte(reader.data), PV_READER_EOF);
            reader.close(reader.data);
        });
        EXPECT_EQ(exc_text(exc), "");
        EXPECT_EQ(got, content) << len;
    }
    pv_reader_t reader;
    EXPECT_EQ(exc_text(raised_by([&] { pv_reader_new_file(&reader, qstr_from_str("/none.py")); })),
              "OSError: [Errno 2] No such file/directory: /none.py");
    set_table({});
}

// What pv_vfs_blockdev_read makes of each readblocks answer.
TEST_F(VfsTest, PythonDeviceAnswers) {
    ASSERT_EQ(exec("dev = RAMDev(8)\n"), "");
    pv_obj_t dev = global("dev");
    pv_vfs_blockdev_t bd = {};
    // The block size is set by the caller before init; the read and write calls below turn block
    // counts into byte lengths with it.
    bd.block_size = 512;
    pv_vfs_blockdev_init(&bd, dev);
    // Equality, not a bit test: a Python device with ioctl gets this flag and must not be marked
    // native.
    EXPECT_EQ(bd.flags, PV_BLOCKDEV_FLAG_HAVE_IOCTL);
    EXPECT_TRUE(pv_vfs_blockdev_can_write(&bd));
    // Booleans are judged apart from integers: True is success although 1 is invalid, and False is
    // an I/O error although 0 is success. Small negative numbers pass through as error codes,
    // while one too large to fit, such as -(2**40), becomes -EIO. Positive numbers and other types
    // are invalid.
    const struct {
        const char *answer;
        int want;
    } cases[] = {
        {"None", 0}, {"True", 0}, {"0", 0}, {"False", -EIO}, {"-5", -5}, {"-30", -30},
        {"1", -EINVAL}, {"7", -EINVAL}, {"'x'", -EINVAL}, {"-(2**40)", -EIO}, {"2**40", -EINVAL},
    };
    // Room for the two 512-byte blocks that each read below asks for.
    uint8_t buf[1024];
    for (const auto &c : cases) {
        ASSERT_EQ(exec(std::string("dev.answer = ") + c.answer), "");
        // No case expects 1, so a call that raised before returning cannot match by accident.
        int got = 1;
        EXPECT_EQ(exc_text(raised_by([&] { got = pv_vfs_blockdev_read(&bd, 1, 2, buf); })), "") << c.answer;
        EXPECT_EQ(got, c.want) << c.answer;
    }
    // A size that overflows is refused before the device sees it.
    EXPECT_EQ(pv_vfs_blockdev_read(&bd, 0, SIZE_MAX / 256, buf), -EINVAL);
    memset(buf, 0xA5, sizeof(buf));
    EXPECT_EQ(pv_vfs_blockdev_write(&bd, 3, 1, buf), 0);
    // Block 3 covers bytes 1536 to 2047. Byte 2048 must still be zero, which shows that the write
    // stopped after one block.
    ASSERT_EQ(exec("ok = dev.data[3 * 512:4 * 512] == b'\\xa5' * 512 and dev.data[4 * 512] == 0"), "");
    EXPECT_EQ(global("ok"), pv_const_true);
    EXPECT_EQ(print_obj(pv_vfs_blockdev_ioctl(&bd, PV_BLOCKDEV_IOCTL_BLOCK_COUNT, 0)), "8");
    // RAMDev answers just the block-count operation, so the None comes straight from the device
    // and no default is filled in at this level.
    EXPECT_EQ(print_obj(pv_vfs_blockdev_ioctl(&bd, PV_BLOCKDEV_IOCTL_BLOCK_SIZE, 0)), "None");

    // The legacy protocol without writeblocks: read-only, count() answers the block count.
    ASSERT_EQ(exec("ro = ReadOnlyDev(16)\n"), "");
    pv_vfs_blockdev_t ro = {};
    ro.block_size = 512;
    pv_vfs_blockdev_init(&ro, global("ro"));
    EXPECT_EQ(ro.flags, 0);
    EXPECT_FALSE(pv_vfs_blockdev_can_write(&ro));
    EXPECT_EQ(pv_vfs_blockdev_write(&ro, 0, 1, buf), -EROFS);
    EXPECT_EQ(print_obj(pv_vfs_blockdev_ioctl(&ro, PV_BLOCKDEV_IOCTL_BLOCK_COUNT, 0)), "16");
    // ReadOnlyDev has neither sync nor ioctl, so these requests must be accepted as having nothing
    // to do instead of raising.
    EXPECT_EQ(print_obj(pv_vfs_blockdev_ioctl(&ro, PV_BLOCKDEV_IOCTL_SYNC, 0)), "None");
    EXPECT_EQ(print_obj(pv_vfs_blockdev_ioctl(&ro, PV_BLOCKDEV_IOCTL_INIT, 0)), "None");
}

// A native device: C functions with their context word.
struct native_disk_t {
    uint8_t data[4 * 512];
    pv_uint_t fail;  // what read and write return
    // The latest operation that reached native_ioctl, so a test can tell that a request was really
    // forwarded.
    int last_op;
};

// Copies first and then returns fail, so a test can make the call report an error without changing
// the data path. There is no range check: block + count must stay within the 4 blocks.
pv_uint_t native_read(void *self, uint8_t *buf, uint32_t block, uint32_t count) {
    native_disk_t *d = (native_disk_t *)self;
    memcpy(buf, d->data + block * 512, count * 512);
    return d->fail;
}
pv_uint_t native_write(void *self, const uint8_t *buf, uint32_t block, uint32_t count) {
    native_disk_t *d = (native_disk_t *)self;
    memcpy(d->data + block * 512, buf, count * 512);
    return d->fail;
}
pv_obj_t native_ioctl(void *self, uint32_t op, uint32_t arg) {
    (void)arg;
    native_disk_t *d = (native_disk_t *)self;
    d->last_op = (int)op;
    switch (op) {
        case PV_BLOCKDEV_IOCTL_INIT:
            // Reuses fail, so the one field also makes initialisation answer non-zero.
            return PV_OBJ_NEW_SMALL_INT(d->fail);
        case PV_BLOCKDEV_IOCTL_BLOCK_COUNT:
            return PV_OBJ_NEW_SMALL_INT(4);
        case PV_BLOCKDEV_IOCTL_BLOCK_SIZE:
            return pv_const_none;
        default:
            return PV_OBJ_NEW_SMALL_INT(0);
    }
}

TEST_F(VfsTest, DiskGlueOverANativeDevice) {
    static native_disk_t disk;
    // The disk and the volume are static and keep their contents between runs in one process, so
    // both are zeroed before use.
    memset(&disk, 0, sizeof(disk));
    static fs_user_mount_t vol;
    memset(&vol, 0, sizeof(vol));
    vol.base.type = &pv_fat_vfs_type;
    vol.blockdev.flags = PV_BLOCKDEV_FLAG_NATIVE | PV_BLOCKDEV_FLAG_HAVE_IOCTL;
    vol.blockdev.block_size = 512;
    // Slot 1 holds the context word and slot 2 the C function. The context is set in readblocks
    // alone, yet the write and ioctl functions receive the same disk as self.
    vol.blockdev.readblocks[1] = (pv_obj_t)(uintptr_t)&disk;
    vol.blockdev.readblocks[2] = (pv_obj_t)(uintptr_t)native_read;
    vol.blockdev.writeblocks[2] = (pv_obj_t)(uintptr_t)native_write;
    vol.blockdev.u.ioctl[2] = (pv_obj_t)(uintptr_t)native_ioctl;
    vol.fatfs.drv = &vol;

    uint8_t buf[512];
    memset(buf, 0x5A, sizeof(buf));
    EXPECT_EQ(disk_write(&vol, buf, 2, 1), RES_OK);
    EXPECT_EQ(disk.data[2 * 512], 0x5A);
    // Cleared so that the 0x5A checked below must come from the disk and not from the earlier
    // fill.
    memset(buf, 0, sizeof(buf));
    EXPECT_EQ(disk_read(&vol, buf, 2, 1), RES_OK);
    EXPECT_EQ(buf[511], 0x5A);

    // disk_ioctl writes its answer through an untyped pointer, so the variable's width has to
    // match the command: LBA_t for the count, 16 bits for the sector size, 32 bits for the erase
    // block.
    LBA_t count = 0;
    EXPECT_EQ(disk_ioctl(&vol, GET_SECTOR_COUNT, &count), RES_OK);
    EXPECT_EQ(count, 4u);
    uint16_t size = 0;
    EXPECT_EQ(disk_ioctl(&vol, GET_SECTOR_SIZE, &size), RES_OK);
    EXPECT_EQ(size, 512);  // None: the usual size
    uint32_t erase = 0;
    EXPECT_EQ(disk_ioctl(&vol, GET_BLOCK_SIZE, &erase), RES_OK);
    EXPECT_EQ(erase, 1u);
    EXPECT_EQ(disk_ioctl(&vol, CTRL_SYNC, nullptr), RES_OK);
    EXPECT_EQ(disk.last_op, PV_BLOCKDEV_IOCTL_SYNC);
    EXPECT_EQ(disk_ioctl(&vol, 99, nullptr), RES_PARERR);

    // Status: write-protected exactly while Python may not write (USB-writable and protected).
    const struct {
        uint16_t flags;
        DSTATUS want;
    } status_cases[] = {
        {0, 0},
        {PV_BLOCKDEV_FLAG_USB_WRITABLE, 0},
        {PV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED, 0},
        {PV_BLOCKDEV_FLAG_USB_WRITABLE | PV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED, STA_PROTECT},
        {PV_BLOCKDEV_FLAG_USB_WRITABLE | PV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED |
             PV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, 0},
    };
    for (const auto &c : status_cases) {
        // The native and ioctl bits stay set in every case; without the native bit the C pointers
        // in the slots would be treated as Python objects.
        vol.blockdev.flags = (uint16_t)(PV_BLOCKDEV_FLAG_NATIVE | PV_BLOCKDEV_FLAG_HAVE_IOCTL | c.flags);
        // Starts as a value no case expects, so a call that leaves st untouched fails the check.
        DSTATUS st = 0xFF;
        EXPECT_EQ(disk_ioctl(&vol, IOCTL_STATUS, &st), RES_OK);
        EXPECT_EQ(st, c.want) << c.flags;
        st = 0xFF;
        EXPECT_EQ(disk_ioctl(&vol, IOCTL_INIT, &st), RES_OK);
        EXPECT_EQ(st, c.want) << c.flags;
    }
    vol.blockdev.flags = PV_BLOCKDEV_FLAG_NATIVE | PV_BLOCKDEV_FLAG_HAVE_IOCTL;

    // A failing device: I/O errors, and an initialise answering non-zero is "not ready".
    disk.fail = 1;
    EXPECT_EQ(disk_read(&vol, buf, 0, 1), RES_ERROR);
    EXPECT_EQ(disk_write(&vol, buf, 0, 1), RES_ERROR);
    DSTATUS st = 0;
    // The command itself succeeds; the device's failure is reported in st, so callers must look at
    // both.
    EXPECT_EQ(disk_ioctl(&vol, IOCTL_INIT, &st), RES_OK);
    EXPECT_EQ(st, STA_NOINIT);

    // Without a write function the device is write-protected.
    disk.fail = 0;
    // Writability also depends on this slot, so clearing it protects the volume although no flag
    // has changed.
    vol.blockdev.writeblocks[2] = PV_OBJ_NULL;
    EXPECT_EQ(disk_write(&vol, buf, 0, 1), RES_WRPRT);
    EXPECT_EQ(disk_ioctl(&vol, IOCTL_STATUS, &st), RES_OK);
    EXPECT_EQ(st, STA_PROTECT);
}

// A native volume formatted by the library itself, and its methods called directly.
TEST_F(VfsTest, NativeVolumeStatWithoutAHeapGivesNone) {
    struct big_disk_t {
        uint8_t data[128 * 512];
    };
    static big_disk_t disk;
    memset(&disk, 0, sizeof(disk));
    static fs_user_mount_t vol;
    memset(&vol, 0, sizeof(vol));
    vol.base.type = &pv_fat_vfs_type;
    vol.blockdev.flags = PV_BLOCKDEV_FLAG_NATIVE | PV_BLOCKDEV_FLAG_HAVE_IOCTL;
    vol.blockdev.block_size = 512;
    vol.blockdev.readblocks[1] = (pv_obj_t)(uintptr_t)&disk;
    // A lambda without captures converts to a plain function pointer, which is what the slot
    // stores. It therefore cannot refer to the disk directly and reaches it through self.
    vol.blockdev.readblocks[2] = (pv_obj_t)(uintptr_t)(pv_blockdev_read_fn_t)[](void *self, uint8_t *buf,
                                                                                   uint32_t block, uint32_t n) {
        memcpy(buf, ((big_disk_t *)self)->data + block * 512, n * 512);
        return (pv_uint_t)0;
    };
    vol.blockdev.writeblocks[2] = (pv_obj_t)(uintptr_t)(pv_blockdev_write_fn_t)[](void *self, const uint8_t *buf,
                                                                                     uint32_t block, uint32_t n) {
        memcpy(((big_disk_t *)self)->data + block * 512, buf, n * 512);
        return (pv_uint_t)0;
    };
    vol.blockdev.u.ioctl[2] = (pv_obj_t)(uintptr_t)(pv_blockdev_ioctl_fn_t)[](void *, uint32_t op, uint32_t) {
        // None for the other operations leaves the sector size at the usual 512 and counts as a
        // successful initialisation.
        return op == PV_BLOCKDEV_IOCTL_BLOCK_COUNT ? PV_OBJ_NEW_SMALL_INT(128) : pv_const_none;
    };
    vol.fatfs.drv = &vol;
    ASSERT_EQ(pv_vfs_fat_mkfs(&vol), FR_OK);
    ASSERT_EQ(f_mkdir(&vol.fatfs, "/lib"), FR_OK);

    pv_obj_t self = PV_OBJ_FROM_PTR(&vol);
    // Fetched while the heap still works and reused below, so the part without a heap consists of
    // the call alone.
    pv_obj_t stat = pv_load_attr(self, PV_QSTR_stat);
    // 16384 is 0x4000, the directory mode. The three times are 2016-09-01 16:43:34 UTC in Unix
    // seconds, the fixed date that get_fattime packs.
    EXPECT_EQ(print_obj(pv_call_function_1(stat, PV_OBJ_NEW_QSTR(qstr_from_str("/lib")))),
              "(16384, 0, 0, 0, 0, 0, 0, 1472748214, 1472748214, 1472748214)");
    pv_obj_t missing = PV_OBJ_NEW_QSTR(qstr_from_str("/missing"));
    EXPECT_EQ(exc_text(raised_by([&] { pv_call_function_1(stat, missing); })),
              "OSError: [Errno 2] No such file/directory");
    // With no heap there is nothing to raise: the answer is None.
    uint8_t *pool = PV_STATE_MEM(area).gc_pool_start;
    // Clearing the pool start makes the allocator report that no allocation is possible, while the
    // heap's contents stay untouched.
    PV_STATE_MEM(area).gc_pool_start = nullptr;
    ASSERT_FALSE(gc_alloc_possible());
    pv_obj_t got = PV_OBJ_NULL;
    pv_obj_t exc = raised_by([&] { got = pv_call_function_1(stat, missing); });
    // Put back before the checks and before anything else needs the heap. raised_by returns
    // normally even after a raise, so this line is reached either way.
    PV_STATE_MEM(area).gc_pool_start = pool;
    EXPECT_EQ(exc, PV_OBJ_NULL);
    EXPECT_EQ(got, pv_const_none);

    // The volume as the import machinery sees it.
    records_.reserve(1);
    // The volume is a static C object, not one made by Python's VfsFat, and the import stat must
    // handle it just the same.
    set_table({mount("/", self)});
    EXPECT_EQ(pv_vfs_import_stat("/lib"), PV_IMPORT_STAT_DIR);
    EXPECT_EQ(pv_vfs_import_stat("/lib/none.py"), PV_IMPORT_STAT_NO_EXIST);
    set_table({});
}

TEST(VfsFatTime, EveryFileIsDatedTheFixedTime) {
    uint32_t t = get_fattime();
    // The packed word holds, from the top, 7 bits of years since 1980, 4 of month, 5 of day, 5 of
    // hour, 6 of minute and 5 of seconds; 2016 is stored as 36.
    EXPECT_EQ(t >> 25, 2016u - 1980);
    EXPECT_EQ((t >> 21) & 15, 9u);
    EXPECT_EQ((t >> 16) & 31, 1u);
    EXPECT_EQ((t >> 11) & 31, 16u);
    EXPECT_EQ((t >> 5) & 63, 43u);
    // Seconds are kept in units of two, so 34 is stored as 17 and odd seconds cannot be
    // represented.
    EXPECT_EQ((t & 31) * 2, 34u);
}

}  // namespace
