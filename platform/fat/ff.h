// FAT filesystem library: FAT12, FAT16 and FAT32 volumes with long file names (exFAT
// volumes are recognised and refused with FR_NO_FILESYSTEM).
//
// Every call names its volume record (FATFS); the caller owns all memory (volume, file
// and directory records, the fast-seek map, the format work buffer). Each volume has
// one 512-byte sector window through which directory entries, FAT entries and partial
// file sectors pass; whole sectors of file data go straight between the caller's buffer
// and the disk. Not re-entrant: one thread uses a volume at a time.
//
// Names are UTF-8 with long names of up to 255 UCS-2 units; short names are code page
// 437, upper case, with the lower-case flags other systems use for all-lower 8.3 names.
// Lookups ignore case. Paths use "/" (or "\"); a leading "/" starts at the root, any
// other path at the volume's current directory; "." and ".." are understood.
//
// The library calls back into the system (below): the disk entries, with the volume's
// `drv` as the drive, and get_fattime for timestamps.
//
// Write ordering, so that losing power mid-operation damages at most the object being
// changed: it leaves lost clusters or a file shorter than written, never cross-linked
// chains or directories full of stale data (only a rename cut short between its two
// steps can leave the object under both names):
//  - Growing a chain: the new cluster is marked end-of-chain in the FAT before the
//    previous cluster links to it; the directory entry (start cluster, size, time) is
//    written only by f_sync/f_close, after the file's data and FAT sectors.
//  - New directory clusters (f_mkdir, a growing directory) are allocated and zeroed on
//    disk before anything links to them.
//  - Truncating on open (FA_CREATE_ALWAYS) and f_unlink write the directory entry first
//    and free the clusters afterwards.
//  - f_rename writes the new entry before removing the old one (in place when the new
//    name fits the old entry's slots). Removing marks the long-name entries deleted
//    before the short entry.
//  - FAT32: the first FAT change after a sync marks the free count in FSInfo unknown;
//    the sync writes the true count back.
//  - Formatting writes the boot sector last.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t LBA_t;   // sector number on the disk
typedef uint32_t FSIZE_t; // file size or offset

// Sector size: the only one supported.
constexpr unsigned FF_SS = 512;
// Longest long name in UCS-2 units.
constexpr unsigned FF_MAX_LFN = 255;
// UTF-8 bytes kept for a name in FILINFO (a longer name is reported by its short name).
constexpr unsigned FF_LFN_BUF = 255;
// UTF-8 bytes of a short name (12 code page 437 characters, up to 3 bytes each).
constexpr unsigned FF_SFN_BUF = 36;
// Buffer f_getlabel needs: 11 characters, up to 3 bytes each, and the terminator.
constexpr unsigned FF_LABEL_BUF = 34;

typedef enum {
    FR_OK = 0,              // succeeded
    FR_DISK_ERR,            // the disk entries failed
    FR_INT_ERR,             // inconsistent volume structure (broken chain, bad entry)
    FR_NOT_READY,           // the disk is not initialised
    FR_NO_FILE,             // no such file
    FR_NO_PATH,             // no such directory on the path
    FR_INVALID_NAME,        // the name is not allowed
    FR_DENIED,              // refused: full directory or volume, read-only, not empty
    FR_EXIST,               // the name already exists
    FR_INVALID_OBJECT,      // the file or directory record is not open on this volume
    FR_WRITE_PROTECTED,     // the disk is write-protected
    FR_INVALID_DRIVE,       // (not produced: there are no drive numbers)
    FR_NOT_ENABLED,         // the volume record is missing
    FR_NO_FILESYSTEM,       // no FAT volume found
    FR_MKFS_ABORTED,        // the format options do not fit the medium
    FR_TIMEOUT,             // (not produced)
    FR_LOCKED,              // (not produced)
    FR_NOT_ENOUGH_CORE,     // a caller buffer is too small
    FR_TOO_MANY_OPEN_FILES, // (not produced)
    FR_INVALID_PARAMETER,   // a bad argument
} FRESULT;

// ---- callbacks the system provides ----------------------------------------------------

typedef enum { RES_OK = 0, RES_ERROR, RES_WRPRT, RES_NOTRDY, RES_PARERR } DRESULT;
typedef uint8_t DSTATUS;
constexpr DSTATUS STA_NOINIT = 0x01;  // not initialised
constexpr DSTATUS STA_NODISK = 0x02;  // no medium
constexpr DSTATUS STA_PROTECT = 0x04; // write-protected

// disk_ioctl commands and what `buff` points to.
constexpr uint8_t CTRL_SYNC = 0;        // finish pending writes (buff unused)
constexpr uint8_t GET_SECTOR_COUNT = 1; // LBA_t: sectors on the disk
constexpr uint8_t GET_SECTOR_SIZE = 2;  // uint16_t: bytes per sector (must be 512)
constexpr uint8_t GET_BLOCK_SIZE = 3;   // uint32_t: erase block in sectors
constexpr uint8_t IOCTL_INIT = 5;       // DSTATUS: initialise, then report the status
constexpr uint8_t IOCTL_STATUS = 6;     // DSTATUS: current status

DRESULT disk_read(void *drv, uint8_t *buff, LBA_t sector, unsigned count);
DRESULT disk_write(void *drv, const uint8_t *buff, LBA_t sector, unsigned count);
DRESULT disk_ioctl(void *drv, uint8_t cmd, void *buff);
// Current time packed as FAT date (high half) and time (low half): bits 31-25 year
// since 1980, 24-21 month, 20-16 day, 15-11 hour, 10-5 minute, 4-0 second / 2.
uint32_t get_fattime(void);

// ---- records -------------------------------------------------------------------------

// Volume types in FATFS::fs_type.
constexpr uint8_t FS_FAT12 = 1;
constexpr uint8_t FS_FAT16 = 2;
constexpr uint8_t FS_FAT32 = 3;

// A volume. The caller sets `drv` and `part` and then calls f_mount or f_mkfs, which
// initialise everything else; the other fields are for reading only.
struct FATFS {
    void *drv;          // passed to the disk entries
    uint8_t part;       // 0: the whole disk or its first FAT partition; 1-4: that MBR entry
    uint8_t fs_type;    // 0 while not mounted, else FS_FAT12/16/32
    uint8_t n_fats;     // FAT copies kept up to date
    uint8_t wflag;      // the window differs from the disk
    uint8_t fsi_state;  // FSInfo: absent, matching the disk, or marked unknown on disk
    uint16_t id;        // mount generation (stale file and directory records fail)
    uint16_t n_rootdir; // root directory entries (FAT12/16)
    uint16_t csize;     // sectors per cluster
    uint32_t n_fatent;  // clusters + 2
    uint32_t fsize;     // sectors per FAT
    uint32_t last_clst; // last cluster allocated (where the next search starts)
    uint32_t free_clst; // free clusters, 0xFFFFFFFF while unknown
    uint32_t cdir;      // current directory's first cluster, 0 for the root
    LBA_t volbase;      // boot sector
    LBA_t fatbase;      // first FAT sector
    LBA_t dirbase;      // root directory: first sector (FAT12/16) or cluster (FAT32)
    LBA_t database;     // first sector of cluster 2
    LBA_t fsi_sect;     // FSInfo sector (FAT32)
    LBA_t winsect;      // sector held in the window
    uint16_t lfnbuf[FF_MAX_LFN + 1]; // long-name work area
    uint8_t win[FF_SS];              // the sector window
};

// An open file.
struct FIL {
    FATFS *fs;        // volume, null when closed
    uint16_t id;      // volume mount generation at open
    uint8_t flag;     // FA_ mode bits and internal state
    uint8_t err;      // sticky error after a disk or structure failure
    uint32_t sclust;  // first cluster, 0 when the file has none
    FSIZE_t objsize;  // file size
    FSIZE_t fptr;     // file position (may lie beyond the end after a seek)
    uint32_t clust;   // cluster holding the byte before fptr
    LBA_t sect;       // sector of the last transfer, 0 after a seek
    LBA_t dir_sect;   // sector of the directory entry
    uint16_t dir_ofs; // offset of the directory entry in that sector
    // Fast-seek map set by the caller (see f_lseek), or null.
    uint32_t *cltbl;
};

// An open directory.
struct DIR {
    FATFS *fs;        // volume, null when closed
    uint16_t id;      // volume mount generation at open
    uint8_t ns;       // status of the last name parsed (internal)
    uint32_t sclust;  // first cluster, 0 for the root
    uint32_t dptr;    // offset of the current entry
    uint32_t clust;   // cluster of the current entry (0 for a FAT12/16 root)
    LBA_t sect;       // sector of the current entry, 0 at the end
    uint32_t blk_ofs; // offset of the current entry's first long-name entry, or 0xFFFFFFFF
    uint8_t fn[11];   // short name being looked up (internal)
};

// What f_stat and f_readdir report.
struct FILINFO {
    FSIZE_t fsize;                 // size in bytes
    uint16_t fdate;                // modification date (FAT format)
    uint16_t ftime;                // modification time (FAT format)
    uint8_t fattrib;               // AM_ bits
    char altname[FF_SFN_BUF + 1];  // short name, UTF-8
    char fname[FF_LFN_BUF + 1];    // name, UTF-8; "" ends a listing
};

// File open modes (f_open).
constexpr uint8_t FA_READ = 0x01;
constexpr uint8_t FA_WRITE = 0x02;
constexpr uint8_t FA_OPEN_EXISTING = 0x00;
constexpr uint8_t FA_CREATE_NEW = 0x04;    // fails with FR_EXIST if the file exists
constexpr uint8_t FA_CREATE_ALWAYS = 0x08; // creates, or truncates an existing file
constexpr uint8_t FA_OPEN_ALWAYS = 0x10;   // opens, or creates
constexpr uint8_t FA_OPEN_APPEND = 0x30;   // as FA_OPEN_ALWAYS, positioned at the end

// File attributes.
constexpr uint8_t AM_RDO = 0x01; // read only
constexpr uint8_t AM_HID = 0x02; // hidden
constexpr uint8_t AM_SYS = 0x04; // system
constexpr uint8_t AM_DIR = 0x10; // directory
constexpr uint8_t AM_ARC = 0x20; // archive

// Format options (f_mkfs). The FAT type follows strictly from the cluster count:
// below 4085 FAT12, below 65525 FAT16, else FAT32.
constexpr uint8_t FM_FAT = 0x01;   // FAT12 or FAT16
constexpr uint8_t FM_FAT32 = 0x02; // FAT32
constexpr uint8_t FM_EXFAT = 0x04; // (not supported)
constexpr uint8_t FM_ANY = 0x07;   // whichever fits
constexpr uint8_t FM_SFD = 0x08;   // no partition table: the volume starts at sector 0

// f_lseek offset that builds the fast-seek map instead of seeking.
constexpr FSIZE_t FF_CREATE_LINKMAP = 0xFFFFFFFFu;

// ---- volume --------------------------------------------------------------------------

// Initialises the disk and mounts the FAT volume selected by fs->part (a volume at
// sector 0, else the first MBR partition holding one). FR_NO_FILESYSTEM when none.
// Other calls mount an unmounted volume on their own.
FRESULT f_mount(FATFS *fs);
// Writes back pending changes and marks the volume unmounted.
FRESULT f_umount(FATFS *fs);
// Formats the volume with the FM_ options and cluster size `au` in bytes (0: chosen by
// the volume size). fs->part 0 formats the whole disk (FM_SFD) or creates a partition
// table with one partition; 1-4 formats inside that existing partition and leaves the
// table alone. `work` (at least 512 bytes) is scratch space. FR_MKFS_ABORTED when no
// allowed FAT type fits. Leaves the volume unmounted; 1 FAT copy.
FRESULT f_mkfs(FATFS *fs, uint8_t opt, uint32_t au, void *work, unsigned len);
// Volume label: up to 11 code page 437 characters, stored upper case; "" removes it.
FRESULT f_setlabel(FATFS *fs, const char *label);
// Label into `label` (FF_LABEL_BUF bytes; "" when none) and the serial number into
// *vsn; either may be null.
FRESULT f_getlabel(FATFS *fs, char *label, uint32_t *vsn);
// Free clusters into *nclst; fs->csize and fs->n_fatent give the cluster size and the
// number of FAT entries.
FRESULT f_getfree(FATFS *fs, uint32_t *nclst);
// Writes back the window and FSInfo and syncs the disk.
FRESULT f_syncfs(FATFS *fs);

// ---- files ---------------------------------------------------------------------------

FRESULT f_open(FATFS *fs, FIL *fp, const char *path, uint8_t mode);
FRESULT f_close(FIL *fp);
// Reads up to btr bytes; *br < btr only at the end of the file.
FRESULT f_read(FIL *fp, void *buff, unsigned btr, unsigned *br);
// Writes btw bytes; *bw < btw with FR_OK means the volume is full. Writing at a
// position beyond the end first fills the gap with zeros.
FRESULT f_write(FIL *fp, const void *buff, unsigned btw, unsigned *bw);
// Moves the position (beyond the end is allowed; the file grows only when written).
// With fp->cltbl set, reads and seeks use the fast-seek map: the caller stores the
// map's size in words in cltbl[0] and calls f_lseek(fp, FF_CREATE_LINKMAP), which
// fills it (pairs of run length and first cluster after cltbl[0], ended by a 0) or
// returns FR_NOT_ENOUGH_CORE with the words needed in cltbl[0] and fp->cltbl cleared.
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
// Writes back the file's data and directory entry.
FRESULT f_sync(FIL *fp);
inline FSIZE_t f_tell(const FIL *fp) { return fp->fptr; }
inline FSIZE_t f_size(const FIL *fp) { return fp->objsize; }

// ---- directories and names -----------------------------------------------------------

FRESULT f_stat(FATFS *fs, const char *path, FILINFO *fno);
FRESULT f_opendir(FATFS *fs, DIR *dp, const char *path);
// Next entry ("." and ".." skipped); fno->fname is "" at the end. A null fno rewinds.
FRESULT f_readdir(DIR *dp, FILINFO *fno);
FRESULT f_closedir(DIR *dp);
FRESULT f_mkdir(FATFS *fs, const char *path);
// Removes a file or an empty directory (not the current directory).
FRESULT f_unlink(FATFS *fs, const char *path);
// Renames or moves a file or directory. FR_EXIST when the new name belongs to another
// object; a new name that names the object itself (the same name, or one differing only
// in case) renames it in place.
FRESULT f_rename(FATFS *fs, const char *path_old, const char *path_new);
// Sets the modification date and time from fno->fdate and fno->ftime.
FRESULT f_utime(FATFS *fs, const char *path, const FILINFO *fno);
FRESULT f_chdir(FATFS *fs, const char *path);
// Absolute path of the current directory ("/" for the root); FR_NOT_ENOUGH_CORE when
// it does not fit in len bytes.
FRESULT f_getcwd(FATFS *fs, char *buff, unsigned len);
