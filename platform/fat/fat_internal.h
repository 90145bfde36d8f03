// Internals shared by the FAT library's source files: on-disk layouts, the sector
// window, FAT entries and cluster chains (fat_volume.cpp), directory walking and names
// (fat_dir.cpp, fat_name.cpp). Nothing here is part of the library's interface.
#pragma once

#include "platform/fat/ff.h"

#include <string.h>

namespace fat {

// ---- little-endian fields ------------------------------------------------------------

inline uint16_t ld16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t ld32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void st16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void st32(uint8_t *p, uint32_t v) {
    st16(p, uint16_t(v));
    st16(p + 2, uint16_t(v >> 16));
}

// ---- boot sector (BPB) offsets ---------------------------------------------------------

constexpr unsigned BS_JmpBoot = 0, BS_OEMName = 3, BPB_BytsPerSec = 11, BPB_SecPerClus = 13,
                   BPB_RsvdSecCnt = 14, BPB_NumFATs = 16, BPB_RootEntCnt = 17, BPB_TotSec16 = 19,
                   BPB_Media = 21, BPB_FATSz16 = 22, BPB_SecPerTrk = 24, BPB_NumHeads = 26,
                   BPB_HiddSec = 28, BPB_TotSec32 = 32;
// Extended fields of FAT12/16 volumes.
constexpr unsigned BS_DrvNum = 36, BS_BootSig = 38, BS_VolID = 39, BS_VolLab = 43, BS_FilSysType = 54;
// Extended fields of FAT32 volumes.
constexpr unsigned BPB_FATSz32 = 36, BPB_ExtFlags32 = 40, BPB_FSVer32 = 42, BPB_RootClus32 = 44,
                   BPB_FSInfo32 = 48, BPB_BkBootSec32 = 50, BS_DrvNum32 = 64, BS_BootSig32 = 66,
                   BS_VolID32 = 67, BS_VolLab32 = 71, BS_FilSysType32 = 82;
constexpr unsigned BS_55AA = 510;

// FSInfo sector (FAT32).
constexpr unsigned FSI_LeadSig = 0, FSI_StrucSig = 484, FSI_Free_Count = 488, FSI_Nxt_Free = 492,
                   FSI_TrailSig = 508;
constexpr uint32_t FSI_LEAD = 0x41615252, FSI_STRUC = 0x61417272, FSI_TRAIL = 0xAA550000;

// Master boot record.
constexpr unsigned MBR_Table = 446, PTE_System = 4, PTE_StLba = 8, PTE_SizLba = 12;

// ---- directory entries -------------------------------------------------------------------

constexpr unsigned SZDIRE = 32;
constexpr unsigned DIR_Name = 0, DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime10 = 13, DIR_CrtTime = 14,
                   DIR_CrtDate = 16, DIR_LstAccDate = 18, DIR_FstClusHI = 20, DIR_WrtTime = 22,
                   DIR_WrtDate = 24, DIR_FstClusLO = 26, DIR_FileSize = 28;
constexpr unsigned LDIR_Ord = 0, LDIR_Attr = 11, LDIR_Type = 12, LDIR_Chksum = 13, LDIR_FstClusLO = 26;

constexpr uint8_t AM_VOL = 0x08;  // volume label
constexpr uint8_t AM_LFN = 0x0F;  // long-name entry (read-only, hidden, system, label)
constexpr uint8_t AM_MASK = 0x3F; // attribute bits that count
constexpr uint8_t DDEM = 0xE5;    // first byte of a deleted entry
constexpr uint8_t RDDEM = 0x05;   // a name's real first byte 0xE5 is stored as this
constexpr uint8_t LLEF = 0x40;    // ordinal flag of a name's last long-name entry
// Lower-case flags in DIR_NTres for 8.3 names stored without a long name.
constexpr uint8_t NT_BODY_LOWER = 0x08, NT_EXT_LOWER = 0x10;
// Directories are limited to 65536 entries.
constexpr uint32_t MAX_DIR_BYTES = 0x200000;
// Long names take 13 UCS-2 units per entry.
constexpr unsigned LFN_UNITS = 13;

// DIR::ns: what the last parsed path segment needs.
constexpr uint8_t NS_LOSS = 0x01;   // the 8.3 form lost information: it needs a numeric tail
constexpr uint8_t NS_LFN = 0x02;    // needs long-name entries
constexpr uint8_t NS_LAST = 0x04;   // last segment of the path
constexpr uint8_t NS_BODY = NT_BODY_LOWER;
constexpr uint8_t NS_EXT = NT_EXT_LOWER;
constexpr uint8_t NS_DOT = 0x20;    // "." or ".."
constexpr uint8_t NS_NONAME = 0x80; // the path names a directory itself (root, or ending in a dot)

// DIR::blk_ofs when the entry has no long name.
constexpr uint32_t NO_LFN = 0xFFFFFFFF;

// FIL::flag bits beyond the FA_READ / FA_WRITE mode.
constexpr uint8_t FA_MODIFIED = 0x40; // the directory entry needs rewriting

// FATFS::fsi_state.
constexpr uint8_t FSI_NONE = 0;    // no FSInfo sector in use
constexpr uint8_t FSI_VALID = 1;   // the disk's free count matches the volume
constexpr uint8_t FSI_UNKNOWN = 2; // the disk's free count says "unknown"

// FATFS::winsect while the window holds no sector.
constexpr LBA_t NO_SECTOR = 0xFFFFFFFF;

// ---- sector window -------------------------------------------------------------------------

// Writes the window back if it differs from the disk (a FAT sector to every FAT copy).
FRESULT win_sync(FATFS *fs);
// Loads `sect` into the window, writing back the previous content first.
FRESULT win_move(FATFS *fs, LBA_t sect);
// Makes the window hold `sect` without reading it: the caller overwrites all of it.
// The window is zeroed and marked changed.
FRESULT win_claim(FATFS *fs, LBA_t sect);
// Whole-sector transfers between a caller buffer and the disk, kept coherent with the
// window when it holds one of the sectors.
FRESULT read_sectors(FATFS *fs, uint8_t *buf, LBA_t sect, unsigned count);
FRESULT write_sectors(FATFS *fs, const uint8_t *buf, LBA_t sect, unsigned count);
// Writes back the window and FSInfo and syncs the disk.
FRESULT sync_fs(FATFS *fs);

// Mounts on demand and checks the disk's status (write-protection when `write`).
FRESULT check_volume(FATFS *fs, bool write);
// Checks that a file or directory record belongs to the volume's current mount.
FRESULT check_object(FATFS *fs, uint16_t id);
// Fails with FR_WRITE_PROTECTED when the disk refuses writes now.
FRESULT check_writable(FATFS *fs);

// ---- FAT entries and cluster chains ----------------------------------------------------------

// fat_get results besides the next cluster: free (0), broken, bad, end of chain, disk error.
constexpr uint32_t CLUST_BROKEN = 1;
constexpr uint32_t CLUST_BAD = 0x0FFFFFF7;
constexpr uint32_t CLUST_EOC = 0x0FFFFFFF;
constexpr uint32_t CLUST_DISK_ERR = 0xFFFFFFFF;

inline bool is_eoc(uint32_t v) { return v >= 0x0FFFFFF8 && v != CLUST_DISK_ERR; }
// A cluster number that may be used as a link.
inline bool is_cluster(const FATFS *fs, uint32_t v) { return v >= 2 && v < fs->n_fatent; }
// FRESULT for a cluster value that is neither a cluster nor the end of a chain.
inline FRESULT clust_error(uint32_t v) { return v == CLUST_DISK_ERR ? FR_DISK_ERR : FR_INT_ERR; }

inline LBA_t clust2sect(const FATFS *fs, uint32_t clst) {
    return is_cluster(fs, clst) ? fs->database + LBA_t(clst - 2) * fs->csize : 0;
}
inline uint32_t cluster_bytes(const FATFS *fs) { return uint32_t(fs->csize) * FF_SS; }

// Entry of cluster `clst`: 0 free, a cluster, CLUST_EOC (any end mark), CLUST_BAD, or
// CLUST_BROKEN / CLUST_DISK_ERR on failure. FAT12/16 marks are widened to FAT32's.
uint32_t fat_get(FATFS *fs, uint32_t clst);
// Sets the entry of `clst` to `val` (0, a cluster, or CLUST_EOC).
FRESULT fat_put(FATFS *fs, uint32_t clst, uint32_t val);
// Allocates a cluster marked end-of-chain and, when `prev` is not 0, links it after
// `prev`. With `zero` the cluster is cleared on disk before the link is made. Returns
// the cluster, 0 when the volume is full, or CLUST_BROKEN / CLUST_DISK_ERR.
uint32_t chain_stretch(FATFS *fs, uint32_t prev, bool zero);
// Frees the chain starting at `clst`; a non-zero `prev` first becomes the chain's end.
FRESULT chain_free(FATFS *fs, uint32_t clst, uint32_t prev);

// ---- directories -------------------------------------------------------------------------------

// First cluster of an entry (0 for the root, also on FAT32).
uint32_t ld_clust(const FATFS *fs, const uint8_t *ent);
void st_clust(const FATFS *fs, uint8_t *ent, uint32_t clst);
// The window pointer to the entry at dp's position (the window must hold dp->sect).
inline uint8_t *dir_entry(DIR *dp) { return dp->fs->win + dp->dptr % FF_SS; }
// Moves the window to dp's entry and returns it, or null on a disk error.
uint8_t *dir_load(DIR *dp);

// Positions dp at byte offset `ofs` of its directory (dp->sclust).
FRESULT dir_sdi(DIR *dp, uint32_t ofs);
// Advances to the next entry; FR_NO_FILE at the end. With `stretch` a full directory
// grows by a zeroed cluster (FR_DENIED when it cannot).
FRESULT dir_next(DIR *dp, bool stretch);
// From dp's position, the next name (long-name entries and their short entry; labels
// and deleted entries skipped). Leaves dp at the short entry, with its long name in
// fs->lfnbuf ("" when it has none) and dp->blk_ofs at the first long-name entry.
FRESULT dir_read(DIR *dp);
// Positions dp at the entry named by the parsed segment (fs->lfnbuf, dp->fn, dp->ns).
FRESULT dir_find(DIR *dp);
// Positions dp at the subdirectory of dp->sclust whose first cluster is `clst`.
FRESULT dir_locate(DIR *dp, uint32_t clst);
// First cluster of the parent of directory `clst` (from its ".." entry).
FRESULT dir_parent(FATFS *fs, uint32_t clst, uint32_t *parent);
// Finds `n` free consecutive entries, growing the directory if needed; dp is left at
// the first. FR_DENIED when the directory cannot hold them.
FRESULT dir_alloc(DIR *dp, unsigned n);
// Chooses the short name for the parsed segment (a numeric tail when the 8.3 form lost
// information; the short entry at `self` does not count as taken) and returns the
// number of entries the name needs.
FRESULT dir_make_sfn(DIR *dp, uint32_t self, unsigned *nent);
// Writes the name's `nent` entries from dp's position, leaving dp at the short entry.
// A `fresh` short entry is cleared first; otherwise only its name and case flags change.
FRESULT dir_write_name(DIR *dp, unsigned nent, bool fresh);
// Creates entries for the parsed segment in dp's directory, dp left at the short entry
// (cleared but for the name).
FRESULT dir_register(DIR *dp);
// Marks dp's entry and its long-name entries deleted.
FRESULT dir_remove(DIR *dp);
// Resolves a path: dp is left at the entry of the last segment, in directory
// dp->sclust; or, with NS_NONAME in dp->ns, dp->sclust is the directory the path names.
// FR_NO_FILE when only the last segment is missing (dp->fn and fs->lfnbuf then hold
// it), FR_NO_PATH when a directory on the way is.
FRESULT follow_path(DIR *dp, const char *path);
// Rereads the long name of the entry at dp (after a lookup, fs->lfnbuf holds the name
// searched for, not the stored one).
FRESULT dir_reload(DIR *dp);
// The entry's name as UTF-8 into out (not terminated); 0 when it does not fit in `size`.
// With `long_name` false, or without a long name, the short name with its case flags.
unsigned entry_name(DIR *dp, char *out, unsigned size, bool long_name);
// Fills fno from dp's entry (the window must hold it).
void get_fileinfo(DIR *dp, FILINFO *fno);
// Stamps an entry's modification (and, with `created`, creation) time.
void stamp_entry(uint8_t *ent, bool created);

// ---- names (fat_name.cpp) -------------------------------------------------------------------

// Parses the next path segment at *path into fs->lfnbuf, dp->fn and dp->ns, and moves
// *path past it and the separators after it.
FRESULT create_name(DIR *dp, const char **path);
// Checksum of a short name, stored in its long-name entries.
uint8_t sfn_checksum(const uint8_t *sfn);
// Compares the part of `lfn` held by long-name entry `ent`, ignoring case.
bool lfn_compare(const uint16_t *lfn, const uint8_t *ent);
// Copies the part of a long name held by `ent` into lfn; false when malformed.
bool lfn_pick(uint16_t *lfn, const uint8_t *ent);
// Fills long-name entry `ent` with part `ord` (1-based) of lfn.
void lfn_put(const uint16_t *lfn, uint8_t *ent, uint8_t ord, uint8_t sum, bool last);
// Short name `basis` with numeric tail number `seq` into sfn.
void sfn_with_tail(uint8_t *sfn, const uint8_t *basis, const uint16_t *lfn, unsigned seq);
// A short name (11 bytes) as UTF-8 "BODY.EXT", with the lower-case flags applied when
// `nt` has them. Returns the length (at most FF_SFN_BUF).
unsigned sfn_text(const uint8_t *sfn, uint8_t nt, char *out);
// Number of units in a long name.
inline unsigned lfn_length(const uint16_t *lfn) {
    unsigned n = 0;
    while (lfn[n]) n++;
    return n;
}

} // namespace fat
