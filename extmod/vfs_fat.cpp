// VfsFat: a FAT volume as a filesystem object of the virtual filesystem. It owns the
// library's volume record and a block device, answers the mount-object methods
// (open, ilistdir, stat, ...) and the import stat, and maps library results to errno
// numbers. Who may write is the storage policy's decision (supervisor/filesystem.h).
#include "extmod/vfs_fat.h"

#include <errno.h>
#include <string.h>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/malloc.h"
#include "py/objpolyiter.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "supervisor/filesystem.h"

// Indexed by FRESULT.
const uint8_t fresult_to_errno_table[20] = {
    0,       // FR_OK
    EIO,     // FR_DISK_ERR
    EIO,     // FR_INT_ERR
    EBUSY,   // FR_NOT_READY
    ENOENT,  // FR_NO_FILE
    ENOENT,  // FR_NO_PATH
    EINVAL,  // FR_INVALID_NAME
    EACCES,  // FR_DENIED
    EEXIST,  // FR_EXIST
    EINVAL,  // FR_INVALID_OBJECT
    EROFS,   // FR_WRITE_PROTECTED
    ENODEV,  // FR_INVALID_DRIVE
    ENODEV,  // FR_NOT_ENABLED
    ENODEV,  // FR_NO_FILESYSTEM
    EIO,     // FR_MKFS_ABORTED
    EIO,     // FR_TIMEOUT
    EIO,     // FR_LOCKED
    ENOMEM,  // FR_NOT_ENOUGH_CORE
    EMFILE,  // FR_TOO_MANY_OPEN_FILES
    EINVAL,  // FR_INVALID_PARAMETER
};

// The cast to unsigned makes one comparison cover both ends: a negative or unknown code falls
// outside the 20 entries and becomes EIO. FR_NO_PATH, for example, is entry 5 and gives ENOENT.
// The table is read by position, so its order has to follow the FRESULT values.
int pv_vfs_fat_errno(FRESULT res) {
    return (unsigned)res < PV_ARRAY_SIZE(fresult_to_errno_table) ? fresult_to_errno_table[res] : EIO;
}

// FR_OK maps to errno 0, so callers test for it first and come here only with a real failure.
void pv_vfs_fat_raise(FRESULT res) {
    pv_raise_OSError(pv_vfs_fat_errno(res));
}

// Two independent conditions must hold: the device has a write function, and the storage policy
// currently lets Python write. The answer is worked out on each call, so it follows a policy
// change without any cached state.
bool pv_vfs_fat_writable(fs_user_mount_t *vfs) {
    return pv_vfs_blockdev_can_write(&vfs->blockdev) && filesystem_is_writable_by_python(vfs);
}

// The methods that change the volume call this after checking their path arguments and before the
// library call that writes. A bad path is therefore reported as such even on a read-only volume,
// where a good one gives EROFS.
void pv_vfs_fat_check_writable(fs_user_mount_t *vfs) {
    if (!pv_vfs_fat_writable(vfs)) {
        pv_raise_OSError(EROFS);
    }
}

// Turns a str or bytes argument into the 0-terminated text the library expects. No copy is made
// here, so the object has to stay reachable for as long as the text is in use.
const char *pv_vfs_fat_path(pv_obj_t path) {
    if (!pv_obj_is_str_or_bytes(path)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                pv_obj_get_type_name(path), PV_QSTR_str);
    }
    size_t len;
    const char *text = pv_obj_str_get_data(path, &len);
    // The library reads names up to a 0 byte: one inside the text would cut it short.
    if (strlen(text) != len) {
        // A four-byte text "ab\0c" has len 4 but strlen 2; without this test the library would act
        // on "ab", a different file.
        pv_raise_OSError(EINVAL);
    }
    return text;
}

// The first attempt asks for a small FAT volume without a partition table (FM_SFD). When the
// library aborts because that layout does not suit the device, the second attempt asks for FAT32
// and drops FM_SFD. Other errors, such as a disk error, are returned without a second attempt.
FRESULT pv_vfs_fat_mkfs(fs_user_mount_t *vfs) {
    // The library needs at least one sector of working space; it lives on the stack, so formatting
    // allocates no heap memory here.
    uint8_t work[FF_SS];
    FRESULT res = f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, work, sizeof(work));
    if (res == FR_MKFS_ABORTED) {
        res = f_mkfs(&vfs->fatfs, FM_FAT32, 0, work, sizeof(work));
    }
    return res;
}

namespace {

// A plain cast with no type check: self_in has to be a VfsFat record.
fs_user_mount_t *volume(pv_obj_t self_in) {
    return (fs_user_mount_t *)PV_OBJ_TO_PTR(self_in);
}

// A fresh volume record bound to `device` (not yet mounted).
fs_user_mount_t *new_volume(const pv_obj_type_t *type, pv_obj_t device) {
    fs_user_mount_t *vfs = (fs_user_mount_t *)pv_obj_malloc_helper(sizeof(fs_user_mount_t), type);
    // Assigned before pv_vfs_blockdev_init, which only ORs further bits into the flags; setting
    // them afterwards would erase its native and ioctl marks.
    vfs->blockdev.flags = PV_BLOCKDEV_FLAG_FREE_OBJ;
    // The transfer functions multiply by this size and answer -EINVAL while it is 0, so it is set
    // before the library can ask for a block.
    vfs->blockdev.block_size = FF_SS;
    // The library's record points back to the whole volume, so that a disk request naming only drv
    // can find the block device.
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 0;
    pv_vfs_blockdev_init(&vfs->blockdev, device);
    return vfs;
}

// Seconds since 1970 of a calendar date (1970..2106; days counted from 1 March so
// that the leap day ends the year).
uint32_t seconds_since_1970(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                            unsigned second) {
    // January and February count as months 13 and 14 of the year before. 2000-01-01 becomes month
    // 13 of 1999, which gives y = 31 below.
    if (month <= 2) {
        year -= 1;
        month += 12;
    }
    // Days from 1 March 1968 (a leap cycle start) to the date, minus those to 1 Jan 1970.
    uint32_t y = year - 1968;
    // The terms are whole years, one leap day per four years, the days of the months since March,
    // and the day itself. The month term yields 0 for March, 31 for April and 61 for May. For
    // 2000-01-01 it is 31 * 365 + 7 + 306 + 0 = 11628; less 671 that leaves 10957 days, or
    // 946684800 seconds.
    uint32_t days = y * 365 + y / 4 + (153 * (month - 3) + 2) / 5 + day - 1;
    constexpr uint32_t DAYS_1968_03_01_TO_1970 = 671;
    days -= DAYS_1968_03_01_TO_1970;
    return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

// The inverse, for dates 1970..2099 (every fourth year a leap year).
void seconds_to_date(uint32_t secs, unsigned *year, unsigned *month, unsigned *day, unsigned *hour,
                     unsigned *minute, unsigned *second) {
    *second = secs % 60;
    secs /= 60;
    *minute = secs % 60;
    secs /= 60;
    *hour = secs % 24;
    uint32_t days = secs / 24 + 671;  // from 1 March 1968
    // A four-year cycle has 4 * 365 + 1 = 1461 days. 1980-01-01 is day 3652 since 1970, so days is
    // 4323: cycle 2, in_cycle 1401, then y = 3 and yday = 306.
    uint32_t cycle = days / 1461, in_cycle = days % 1461;
    uint32_t y = in_cycle / 365;
    // Only in_cycle 1460 divides to 4. Pulled back to year 3 it gets yday 365, which the month
    // formula below turns into 29 February; left at 4 it would come out as 1 March.
    if (y == 4) {
        y = 3;  // the cycle's last day is the leap day
    }
    uint32_t yday = in_cycle - y * 365;
    // Inverts the month term of seconds_since_1970. yday 31 gives m = 1 and day 1, which is 1
    // April; yday 306 gives m = 10 and day 1, which is 1 January and so belongs to the next
    // calendar year.
    uint32_t m = (5 * yday + 2) / 153;  // 0 = March
    *day = yday - (153 * m + 2) / 5 + 1;
    *month = m < 10 ? m + 3 : m - 9;
    *year = 1968 + cycle * 4 + y + (*month <= 2 ? 1 : 0);
}

// A FAT date packs the year since 1980 in 7 bits, the month in 4 and the day in 5; a FAT time
// packs hours in 5 bits, minutes in 6 and two-second steps in 5. The date 0x2821 splits into 20, 1
// and 1, which is 2000-01-01.
uint32_t fat_time_to_seconds(uint16_t fdate, uint16_t ftime) {
    unsigned year = 1980 + (fdate >> 9), month = (fdate >> 5) & 15, day = fdate & 31;
    // Damaged entries can hold month or day 0: read them as the first.
    return seconds_since_1970(year, month ? month : 1, day ? day : 1, ftime >> 11, (ftime >> 5) & 63,
                              (ftime & 31) * 2);
}

// pv_vfs_lookup_path passes "/" for the mount point itself. The root is recognised here because
// f_stat has no entry to report for it.
bool is_root_path(const char *path) {
    return path[0] == '\0' || (path[0] == '/' && path[1] == '\0');
}

}  // namespace

// ---- construction and formatting -----------------------------------------------------

static pv_obj_t vfs_fat_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(1, 1, false));
    // The device is bound before f_mount, since mounting already reads blocks through it.
    fs_user_mount_t *vfs = new_volume(type, args[0]);
    FRESULT res = f_mount(&vfs->fatfs);
    // An unformatted device still yields an object, with the condition remembered in a flag; any
    // other mount failure raises, and the caller gets no object.
    if (res == FR_NO_FILESYSTEM) {
        // mount() may format it.
        vfs->blockdev.flags |= PV_BLOCKDEV_FLAG_NO_FILESYSTEM;
    } else if (res != FR_OK) {
        pv_vfs_fat_raise(res);
    }
    return PV_OBJ_FROM_PTR(vfs);
}

// Formats a device without mounting it, through a temporary volume record that gives the library a
// route to the block device. The record is released once the format has succeeded.
static pv_obj_t vfs_fat_mkfs(pv_obj_t device) {
    fs_user_mount_t *vfs = new_volume(&pv_fat_vfs_type, device);
    FRESULT res = pv_vfs_fat_mkfs(vfs);
    if (res != FR_OK) {
        pv_vfs_fat_raise(res);
    }
    m_free(vfs);
    return pv_const_none;
}
static PV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_mkfs_fun_obj, vfs_fat_mkfs);
// Wrapped as a static method, so the only argument is the device and no volume object has to exist
// first.
static PV_DEFINE_CONST_STATICMETHOD_OBJ(vfs_fat_mkfs_obj, &vfs_fat_mkfs_fun_obj);

// ---- files and directories ------------------------------------------------------------

// open(path, mode="r")
static pv_obj_t vfs_fat_open(size_t n_args, const pv_obj_t *args) {
    // args[0] is the volume itself, so a mode is present only from the third argument on.
    pv_obj_t mode = n_args > 2 ? args[2] : PV_OBJ_NEW_QSTR(PV_QSTR_r);
    return pv_vfs_fat_file_open(volume(args[0]), args[1], mode);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vfs_fat_open_obj, 2, 3, vfs_fat_open);

namespace {

// The directory iterator: yields (name, type, 0, size) until the listing ends, then
// closes the directory; the finaliser closes it if iteration stopped early.
struct vfs_fat_ilistdir_it_t {
    pv_obj_base_t base;
    // The iterator's type is a shared one, so the object carries its own step and close functions.
    pv_iternext_fun_t iternext;
    pv_obj_t (*finaliser)(pv_obj_t self);
    pv_obj_t vfs;  // keeps the volume alive while the directory is open
    // Names come back in the kind of the path argument: bytes for a bytes path, str otherwise.
    bool is_str;
    // A non-null dir.fs is the mark of an open directory; the step and close functions both rely
    // on it.
    DIR dir;
};

// May run more than once, for example at the end of the listing and again from the finaliser.
// Clearing dir.fs makes the later calls do nothing, whatever f_closedir returned.
pv_obj_t ilistdir_close(pv_obj_t self_in) {
    vfs_fat_ilistdir_it_t *self = (vfs_fat_ilistdir_it_t *)PV_OBJ_TO_PTR(self_in);
    if (self->dir.fs != nullptr) {
        f_closedir(&self->dir);
        self->dir.fs = nullptr;
    }
    return pv_const_none;
}

pv_obj_t ilistdir_next(pv_obj_t self_in) {
    vfs_fat_ilistdir_it_t *self = (vfs_fat_ilistdir_it_t *)PV_OBJ_TO_PTR(self_in);
    // Asking again after the end keeps answering "stop" instead of reading a closed directory.
    if (self->dir.fs == nullptr) {
        return PV_OBJ_STOP_ITERATION;
    }
    FILINFO fno;
    FRESULT res = f_readdir(&self->dir, &fno);
    // The library marks the end of a directory with an empty name. A read error ends the listing
    // in the same way, without an exception.
    if (res != FR_OK || fno.fname[0] == '\0') {
        ilistdir_close(self_in);
        return PV_OBJ_STOP_ITERATION;
    }
    size_t name_len = strlen(fno.fname);
    // The second item uses the stat mode bits, 0x4000 for a directory and 0x8000 for a file. The
    // third is the inode number, which FAT does not have.
    pv_obj_t items[4] = {
        self->is_str ? pv_obj_new_str(fno.fname, name_len) : pv_obj_new_bytes((const uint8_t *)fno.fname, name_len),
        PV_OBJ_NEW_SMALL_INT((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000),
        PV_OBJ_NEW_SMALL_INT(0),
        pv_obj_new_int_from_uint(fno.fsize),
    };
    return pv_obj_new_tuple(4, items);
}

}  // namespace

static pv_obj_t vfs_fat_ilistdir(size_t n_args, const pv_obj_t *args) {
    fs_user_mount_t *vfs = volume(args[0]);
    pv_obj_t path_in = n_args > 1 ? args[1] : PV_OBJ_NEW_QSTR(PV_QSTR_);
    const char *path = pv_vfs_fat_path(path_in);
    vfs_fat_ilistdir_it_t *it = (vfs_fat_ilistdir_it_t *)pv_obj_malloc_with_finaliser_helper(
        sizeof(vfs_fat_ilistdir_it_t), &pv_type_polymorph_iter_with_finaliser);
    it->iternext = ilistdir_next;
    it->finaliser = ilistdir_close;
    it->vfs = args[0];
    it->is_str = !pv_obj_is_type(path_in, &pv_type_bytes);
    FRESULT res = f_opendir(&vfs->fatfs, &it->dir, path);
    if (res != FR_OK) {
        // The iterator already exists with its finaliser when opening fails, so dir.fs is cleared
        // to keep the finaliser from closing a directory that was never opened.
        it->dir.fs = nullptr;
        pv_vfs_fat_raise(res);
    }
    return PV_OBJ_FROM_PTR(it);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vfs_fat_ilistdir_obj, 1, 2, vfs_fat_ilistdir);

static pv_obj_t vfs_fat_mkdir(pv_obj_t self_in, pv_obj_t path_in) {
    fs_user_mount_t *vfs = volume(self_in);
    const char *path = pv_vfs_fat_path(path_in);
    pv_vfs_fat_check_writable(vfs);
    FRESULT res = f_mkdir(&vfs->fatfs, path);
    if (res != FR_OK) {
        pv_vfs_fat_raise(res);
    }
    return pv_const_none;
}
static PV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_mkdir_obj, vfs_fat_mkdir);

// remove() takes files, rmdir() directories; either refuses the other kind.
static pv_obj_t remove_kind(pv_obj_t self_in, pv_obj_t path_in, bool want_dir) {
    fs_user_mount_t *vfs = volume(self_in);
    const char *path = pv_vfs_fat_path(path_in);
    pv_vfs_fat_check_writable(vfs);
    FILINFO fno;
    // f_unlink accepts files and empty directories alike, so the kind has to be read first.
    // remove() on a directory then gives EISDIR and rmdir() on a file gives ENOTDIR.
    FRESULT res = f_stat(&vfs->fatfs, path, &fno);
    if (res != FR_OK) {
        pv_vfs_fat_raise(res);
    }
    bool is_dir = (fno.fattrib & AM_DIR) != 0;
    if (is_dir != want_dir) {
        pv_raise_OSError(is_dir ? EISDIR : ENOTDIR);
    }
    // The library refuses a directory that still has entries with FR_DENIED, which reaches Python
    // as EACCES.
    res = f_unlink(&vfs->fatfs, path);
    if (res != FR_OK) {
        pv_vfs_fat_raise(res);
    }
    return pv_const_none;
}

static pv_obj_t vfs_fat_remove(pv_obj_t self_in, pv_obj_t path_in) {
    return remove_kind(self_in, path_in, false);
}
static PV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_remove_obj, vfs_fat_remove);

static pv_obj_t vfs_fat_rmdir(pv_obj_t self_in, pv_obj_t path_in) {
    return remove_kind(self_in, path_in, true);
}
static PV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_rmdir_obj, vfs_fat_rmdir);

// Whether two paths name the same file: both open and share their directory entry.
// A path that does not open as a file (a directory, nothing) is never the same file.
static bool same_file(FATFS *fs, const char *a, const char *b) {
    FIL fa, fb;
    if (f_open(fs, &fa, a, FA_READ) != FR_OK) {
        return false;
    }
    bool same = false;
    if (f_open(fs, &fb, b, FA_READ) == FR_OK) {
        // The position of the directory entry identifies a file however its path is spelled. FAT
        // names ignore case, so "a.txt" and "A.TXT" lead to the same sector and offset although
        // the texts differ.
        same = fa.dir_sect == fb.dir_sect && fa.dir_ofs == fb.dir_ofs;
        f_close(&fb);
    }
    f_close(&fa);
    return same;
}

static pv_obj_t vfs_fat_rename(pv_obj_t self_in, pv_obj_t old_in, pv_obj_t new_in) {
    fs_user_mount_t *vfs = volume(self_in);
    const char *old_path = pv_vfs_fat_path(old_in);
    const char *new_path = pv_vfs_fat_path(new_in);
    pv_vfs_fat_check_writable(vfs);
    // f_rename does not overwrite: an existing target comes back as FR_EXIST, and the replacement
    // is done by hand below.
    FRESULT res = f_rename(&vfs->fatfs, old_path, new_path);
    if (res == FR_EXIST) {
        // Replace an existing file, but only one that really is another object: the
        // source itself must never be the one deleted, and directories are not replaced.
        FILINFO fno;
        if (f_stat(&vfs->fatfs, new_path, &fno) == FR_OK && !(fno.fattrib & AM_DIR) &&
            !same_file(&vfs->fatfs, old_path, new_path)) {
            // res carries the outcome of the last step tried. If the conditions above do not hold
            // it is still FR_EXIST, so the caller gets EEXIST and nothing has been deleted.
            res = f_unlink(&vfs->fatfs, new_path);
            if (res == FR_OK) {
                res = f_rename(&vfs->fatfs, old_path, new_path);
            }
        }
    }
    if (res != FR_OK) {
        pv_vfs_fat_raise(res);
    }
    return pv_const_none;
}
static PV_DEFINE_CONST_FUN_OBJ_3(vfs_fat_rename_obj, vfs_fat_rename);

// Changes the directory kept in the library's volume record. pv_vfs_lookup_path hands relative
// paths to the current mount unchanged, and the library resolves them against this directory.
static pv_obj_t vfs_fat_chdir(pv_obj_t self_in, pv_obj_t path_in) {
    FRESULT res = f_chdir(&volume(self_in)->fatfs, pv_vfs_fat_path(path_in));
    if (res != FR_OK) {
        pv_vfs_fat_raise(res);
    }
    return pv_const_none;
}
static PV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_chdir_obj, vfs_fat_chdir);

static pv_obj_t vfs_fat_getcwd(pv_obj_t self_in) {
    // Long enough for the paths this board's programs use.
    char buf[97];
    // The buffer holds 96 bytes and the terminator; a longer path makes the library answer
    // FR_NOT_ENOUGH_CORE, raised as ENOMEM. The text is relative to this volume and has no mount
    // path in front, unlike the result of common_hal_os_getcwd.
    FRESULT res = f_getcwd(&volume(self_in)->fatfs, buf, sizeof(buf));
    if (res != FR_OK) {
        pv_vfs_fat_raise(res);
    }
    return pv_obj_new_str(buf, strlen(buf));
}
static PV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_getcwd_obj, vfs_fat_getcwd);

// ---- stat, statvfs, utime ---------------------------------------------------------------

static pv_obj_t vfs_fat_stat(pv_obj_t self_in, pv_obj_t path_in) {
    fs_user_mount_t *vfs = volume(self_in);
    const char *path = pv_vfs_fat_path(path_in);
    FILINFO fno;
    if (is_root_path(path)) {
        // The root has no directory entry of its own: a directory dated 2000-01-01.
        fno.fsize = 0;
        // The same packing that fat_time_to_seconds takes apart: 20 << 9 is 10240, plus 32 for
        // month 1 and 1 for day 1 makes 10273. It goes through the common conversion below and
        // comes out as 946684800.
        fno.fdate = (uint16_t)(((2000 - 1980) << 9) | (1 << 5) | 1);
        fno.ftime = 0;
        fno.fattrib = AM_DIR;
    } else {
        FRESULT res = f_stat(&vfs->fatfs, path, &fno);
        if (res != FR_OK) {
            if (!gc_alloc_possible()) {
                // Without a heap there is no exception to raise.
                return pv_const_none;
            }
            pv_vfs_fat_raise(res);
        }
    }
    // The directory information holds a single timestamp, so access, modification and change time
    // all report it.
    pv_obj_t seconds = pv_obj_new_int_from_uint(fat_time_to_seconds(fno.fdate, fno.ftime));
    pv_obj_t zero = PV_OBJ_NEW_SMALL_INT(0);
    // The order is that of os.stat: mode first, size at index 6, times at 7 to 9.
    // pv_vfs_import_stat tests bit 0x4000 of item 0 when it has to go through a stat() method, so
    // the mode must stay in front.
    pv_obj_t items[10] = {
        PV_OBJ_NEW_SMALL_INT((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000),
        zero, zero, zero, zero, zero,
        pv_obj_new_int_from_uint(fno.fsize),
        seconds, seconds, seconds,
    };
    return pv_obj_new_tuple(10, items);
}
static PV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_stat_obj, vfs_fat_stat);

// The figures describe the whole volume, so the path makes no difference.
static pv_obj_t vfs_fat_statvfs(pv_obj_t self_in, pv_obj_t path_in) {
    (void)path_in;
    FATFS *fatfs = &volume(self_in)->fatfs;
    uint32_t nclst;
    FRESULT res = f_getfree(fatfs, &nclst);
    if (res != FR_OK) {
        pv_vfs_fat_raise(res);
    }
    // A cluster is the unit of allocation: with 8 sectors of 512 bytes, for instance, it is 4096
    // bytes. The counts below are in this unit.
    pv_obj_t cluster_bytes = pv_obj_new_int_from_uint((pv_uint_t)fatfs->csize * FF_SS);
    pv_obj_t free_clusters = pv_obj_new_int_from_uint(nclst);
    pv_obj_t zero = PV_OBJ_NEW_SMALL_INT(0);
    // In the order of os.statvfs: two block sizes, total, free and available blocks, four fields
    // reported as 0, and the longest name. n_fatent counts FAT entries, two of which are reserved
    // and stand for no cluster, hence the subtraction.
    pv_obj_t items[10] = {
        cluster_bytes, cluster_bytes,
        pv_obj_new_int_from_uint(fatfs->n_fatent - 2),
        free_clusters, free_clusters,
        zero, zero, zero, zero,
        PV_OBJ_NEW_SMALL_INT(FF_MAX_LFN),
    };
    return pv_obj_new_tuple(10, items);
}
static PV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_statvfs_obj, vfs_fat_statvfs);

static pv_obj_t vfs_fat_utime(pv_obj_t self_in, pv_obj_t path_in, pv_obj_t times_in) {
    fs_user_mount_t *vfs = volume(self_in);
    const char *path = pv_vfs_fat_path(path_in);
    pv_arg_validate_type(times_in, &pv_type_tuple, PV_QSTR_times);
    pv_obj_t *times;
    // Exactly two items are accepted, access time then modification time; both must be integers
    // even though the first is not stored.
    pv_obj_get_array_fixed_n(times_in, 2, &times);
    pv_int_t atime = pv_arg_validate_type_int(times[0], PV_QSTR_atime);
    pv_int_t mtime = pv_arg_validate_type_int(times[1], PV_QSTR_mtime);
    (void)atime;  // FAT keeps only the modification time
    // FAT dates start in 1980; earlier times have no encoding.
    constexpr pv_int_t FAT_EPOCH_SECONDS = 315532800;  // 1980-01-01 00:00:00
    // This bound also keeps year - 1980 below from wrapping around. The limit itself is accepted:
    // 315532800 becomes year field 0, month 1, day 1, which is fdate 33.
    if (mtime < FAT_EPOCH_SECONDS) {
        pv_raise_OSError(EINVAL);
    }
    pv_vfs_fat_check_writable(vfs);
    unsigned year, month, day, hour, minute, second;
    seconds_to_date((uint32_t)mtime, &year, &month, &day, &hour, &minute, &second);
    FILINFO fno;
    fno.fdate = (uint16_t)(((year - 1980) << 9) | (month << 5) | day);
    // Seconds are stored in steps of two, so an odd second is lost: 59 is stored as 29 and reads
    // back as 58.
    fno.ftime = (uint16_t)((hour << 11) | (minute << 5) | (second / 2));
    FRESULT res = f_utime(&vfs->fatfs, path, &fno);
    if (res != FR_OK) {
        pv_vfs_fat_raise(res);
    }
    return pv_const_none;
}
static PV_DEFINE_CONST_FUN_OBJ_3(vfs_fat_utime_obj, vfs_fat_utime);

// ---- mounting ------------------------------------------------------------------------------

static pv_obj_t vfs_fat_mount(pv_obj_t self_in, pv_obj_t readonly_in, pv_obj_t mkfs_in) {
    fs_user_mount_t *vfs = volume(self_in);
    // The flag was set by the constructor when it found no filesystem. Without mkfs such a volume
    // is refused with ENODEV before any permission changes.
    if (vfs->blockdev.flags & PV_BLOCKDEV_FLAG_NO_FILESYSTEM) {
        if (!pv_obj_is_true(mkfs_in)) {
            pv_raise_OSError(ENODEV);
        }
        // Formatting comes before the new permissions, which may forbid Python to write.
        uint8_t work[FF_SS];
        FRESULT res = f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, work, sizeof(work));
        if (res != FR_OK) {
            pv_vfs_fat_raise(res);
        }
        // Cleared only after a successful format, so a failed one can be tried again and a later
        // mount() does not format a second time.
        vfs->blockdev.flags &= (uint16_t)~PV_BLOCKDEV_FLAG_NO_FILESYSTEM;
    }
    // Read-only for Python means writable for the USB host.
    filesystem_set_writable_by_usb(vfs, pv_obj_is_true(readonly_in));
    filesystem_set_concurrent_write_protection(vfs, true);
    return pv_const_none;
}
static PV_DEFINE_CONST_FUN_OBJ_3(vfs_fat_mount_obj, vfs_fat_mount);

// There is nothing to release here, but the method has to exist: pv_vfs_umount looks it up and
// calls it after taking the mount off the table.
static pv_obj_t vfs_fat_umount(pv_obj_t self_in) {
    (void)self_in;
    return pv_const_none;
}
static PV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_umount_obj, vfs_fat_umount);

// ---- properties ----------------------------------------------------------------------------

static pv_obj_t vfs_fat_get_readonly(pv_obj_t self_in) {
    // True when the device has no write function as well as when the policy keeps Python from
    // writing, so it predicts whether the changing methods raise EROFS.
    return PV_OBJ_NEW_BOOL(!pv_vfs_fat_writable(volume(self_in)));
}
static PV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_get_readonly_obj, vfs_fat_get_readonly);
static PV_PROPERTY_GETTER(vfs_fat_readonly_obj, &vfs_fat_get_readonly_obj);

static pv_obj_t vfs_fat_get_label(pv_obj_t self_in) {
    char label[FF_LABEL_BUF];
    // The null third argument says that the volume serial number is not wanted.
    FRESULT res = f_getlabel(&volume(self_in)->fatfs, label, nullptr);
    if (res != FR_OK) {
        pv_vfs_fat_raise(res);
    }
    return pv_obj_new_str(label, strlen(label));
}
static PV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_get_label_obj, vfs_fat_get_label);

static pv_obj_t vfs_fat_set_label(pv_obj_t self_in, pv_obj_t label_in) {
    fs_user_mount_t *vfs = volume(self_in);
    // The label goes through the path check because the same rules apply: str or bytes, with no 0
    // byte inside.
    const char *label = pv_vfs_fat_path(label_in);
    // Tested here rather than with pv_vfs_fat_check_writable so that the exception carries a
    // message instead of the bare EROFS.
    if (!pv_vfs_fat_writable(vfs)) {
        pv_raise_OSError_msg(PV_ERROR_TEXT("Read-only filesystem"));
    }
    FRESULT res = f_setlabel(&vfs->fatfs, label);
    // Write protection can also be reported by the library during the call itself; it gets the
    // same message as the test above.
    if (res == FR_WRITE_PROTECTED) {
        pv_raise_OSError_msg(PV_ERROR_TEXT("Read-only filesystem"));
    }
    if (res != FR_OK) {
        pv_vfs_fat_raise(res);
    }
    return pv_const_none;
}
static PV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_set_label_obj, vfs_fat_set_label);
static PV_PROPERTY_GETSET(vfs_fat_label_obj, &vfs_fat_get_label_obj, &vfs_fat_set_label_obj);

// ---- the type --------------------------------------------------------------------------------

pv_import_stat_t fat_vfs_import_stat(void *vfs_in, const char *path) {
    // Receives the native record directly, with no Python call or result tuple. pv_vfs_import_stat
    // calls it outside its exception handler, so library errors are returned as "does not exist"
    // and not raised.
    fs_user_mount_t *vfs = (fs_user_mount_t *)vfs_in;
    if (is_root_path(path)) {
        return PV_IMPORT_STAT_DIR;
    }
    FILINFO fno;
    if (f_stat(&vfs->fatfs, path, &fno) != FR_OK) {
        return PV_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? PV_IMPORT_STAT_DIR : PV_IMPORT_STAT_FILE;
}

// pv_vfs_import_stat asks for this table by the protocol name and then skips the slower stat()
// route.
static const pv_vfs_proto_t fat_vfs_proto = {PV_QSTR_protocol_vfs, fat_vfs_import_stat};

// pv_vfs_proxy_call finds methods by these names, so each name and argument count has to match its
// callers: open gets a path and a mode, chdir one path, umount nothing.
static const pv_rom_map_elem_t vfs_fat_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_mkfs), PV_ROM_PTR(&vfs_fat_mkfs_obj)},
    {PV_ROM_QSTR(PV_QSTR_open), PV_ROM_PTR(&vfs_fat_open_obj)},
    {PV_ROM_QSTR(PV_QSTR_ilistdir), PV_ROM_PTR(&vfs_fat_ilistdir_obj)},
    {PV_ROM_QSTR(PV_QSTR_mkdir), PV_ROM_PTR(&vfs_fat_mkdir_obj)},
    {PV_ROM_QSTR(PV_QSTR_rmdir), PV_ROM_PTR(&vfs_fat_rmdir_obj)},
    {PV_ROM_QSTR(PV_QSTR_chdir), PV_ROM_PTR(&vfs_fat_chdir_obj)},
    {PV_ROM_QSTR(PV_QSTR_getcwd), PV_ROM_PTR(&vfs_fat_getcwd_obj)},
    {PV_ROM_QSTR(PV_QSTR_remove), PV_ROM_PTR(&vfs_fat_remove_obj)},
    {PV_ROM_QSTR(PV_QSTR_rename), PV_ROM_PTR(&vfs_fat_rename_obj)},
    {PV_ROM_QSTR(PV_QSTR_stat), PV_ROM_PTR(&vfs_fat_stat_obj)},
    {PV_ROM_QSTR(PV_QSTR_statvfs), PV_ROM_PTR(&vfs_fat_statvfs_obj)},
    {PV_ROM_QSTR(PV_QSTR_mount), PV_ROM_PTR(&vfs_fat_mount_obj)},
    {PV_ROM_QSTR(PV_QSTR_umount), PV_ROM_PTR(&vfs_fat_umount_obj)},
    {PV_ROM_QSTR(PV_QSTR_utime), PV_ROM_PTR(&vfs_fat_utime_obj)},
    {PV_ROM_QSTR(PV_QSTR_readonly), PV_ROM_PTR(&vfs_fat_readonly_obj)},
    {PV_ROM_QSTR(PV_QSTR_label), PV_ROM_PTR(&vfs_fat_label_obj)},
};
static PV_DEFINE_CONST_DICT(vfs_fat_locals_dict, vfs_fat_locals_dict_table);

// The locals include the properties readonly and label, which is why the type carries the
// special-accessors flag. The protocol slot is where the import stat finds fat_vfs_proto.
PV_DEFINE_CONST_OBJ_TYPE(pv_fat_vfs_type, PV_QSTR_VfsFat, PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
    make_new, vfs_fat_make_new, protocol, &fat_vfs_proto, locals_dict, &vfs_fat_locals_dict);
