// FAT volumes: the sector window, mounting (finding the volume, reading the boot
// sector), FSInfo, FAT entries of all three widths, cluster chains and the free search.
#include "platform/fat/fat_internal.h"

namespace fat {

// ---- sector window ---------------------------------------------------------------------

FRESULT win_sync(FATFS *fs) {
    if (!fs->wflag) return FR_OK;
    if (disk_write(fs->drv, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
    // A sector of the first FAT goes to the other copies too, first FAT first.
    if (fs->winsect - fs->fatbase < fs->fsize) {
        for (unsigned i = 1; i < fs->n_fats; i++) {
            if (disk_write(fs->drv, fs->win, fs->winsect + i * fs->fsize, 1) != RES_OK) return FR_DISK_ERR;
        }
    }
    fs->wflag = 0;
    return FR_OK;
}

FRESULT win_move(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) return FR_OK;
    FRESULT res = win_sync(fs);
    if (res != FR_OK) return res;
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        fs->winsect = NO_SECTOR;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

FRESULT win_claim(FATFS *fs, LBA_t sect) {
    if (sect != fs->winsect) {
        FRESULT res = win_sync(fs);
        if (res != FR_OK) return res;
        fs->winsect = sect;
    }
    memset(fs->win, 0, FF_SS);
    fs->wflag = 1;
    return FR_OK;
}

FRESULT read_sectors(FATFS *fs, uint8_t *buf, LBA_t sect, unsigned count) {
    if (disk_read(fs->drv, buf, sect, count) != RES_OK) return FR_DISK_ERR;
    // A changed window is newer than the disk.
    if (fs->wflag && fs->winsect - sect < count) memcpy(buf + (fs->winsect - sect) * FF_SS, fs->win, FF_SS);
    return FR_OK;
}

FRESULT write_sectors(FATFS *fs, const uint8_t *buf, LBA_t sect, unsigned count) {
    if (disk_write(fs->drv, buf, sect, count) != RES_OK) return FR_DISK_ERR;
    // The disk is now newer than the window.
    if (fs->winsect - sect < count) {
        memcpy(fs->win, buf + (fs->winsect - sect) * FF_SS, FF_SS);
        fs->wflag = 0;
    }
    return FR_OK;
}

namespace {

// Writes the FSInfo free count and next-free hint (0xFFFFFFFF: unknown) through the window.
FRESULT fsinfo_put(FATFS *fs, uint32_t free_count) {
    FRESULT res = win_move(fs, fs->fsi_sect);
    if (res != FR_OK) return res;
    uint32_t next = fs->last_clst + 1;
    if (!is_cluster(fs, next)) next = 2;
    st32(fs->win + FSI_Free_Count, free_count);
    st32(fs->win + FSI_Nxt_Free, next);
    fs->wflag = 1;
    return FR_OK;
}

} // namespace

FRESULT sync_fs(FATFS *fs) {
    FRESULT res = win_sync(fs);
    if (res != FR_OK) return res;
    // FSInfo last: by now every FAT change is on the disk.
    if (fs->fsi_state == FSI_UNKNOWN && fs->free_clst <= fs->n_fatent - 2) {
        res = fsinfo_put(fs, fs->free_clst);
        if (res == FR_OK) res = win_sync(fs);
        if (res != FR_OK) return res;
        fs->fsi_state = FSI_VALID;
    }
    return disk_ioctl(fs->drv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// ---- mounting ------------------------------------------------------------------------------

namespace {

// Changes with every mount, so records opened on an earlier mount are refused.
uint16_t mount_generation;

enum class sector_kind { fat, exfat, other, unsigned_, error };

bool power_of_two(unsigned v) { return v && !(v & (v - 1)); }

// What the sector at `sect` holds: a FAT boot sector with a sound BPB, an exFAT boot
// sector, something else with the boot signature (a partition table), or neither.
sector_kind classify(FATFS *fs, LBA_t sect) {
    if (win_move(fs, sect) != FR_OK) return sector_kind::error;
    const uint8_t *b = fs->win;
    if (ld16(b + BS_55AA) != 0xAA55) return sector_kind::unsigned_;
    if (memcmp(b + BS_OEMName, "EXFAT   ", 8) == 0) return sector_kind::exfat;
    bool jump = b[BS_JmpBoot] == 0xEB || b[BS_JmpBoot] == 0xE9 || b[BS_JmpBoot] == 0xE8;
    uint32_t fatsz = ld16(b + BPB_FATSz16) ? ld16(b + BPB_FATSz16) : ld32(b + BPB_FATSz32);
    uint32_t totsec = ld16(b + BPB_TotSec16) ? ld16(b + BPB_TotSec16) : ld32(b + BPB_TotSec32);
    if (jump && ld16(b + BPB_BytsPerSec) == FF_SS && power_of_two(b[BPB_SecPerClus]) &&
        ld16(b + BPB_RsvdSecCnt) != 0 && (b[BPB_NumFATs] == 1 || b[BPB_NumFATs] == 2) && fatsz && totsec) {
        return sector_kind::fat;
    }
    return sector_kind::other;
}

// Finds the boot sector of the volume selected by fs->part.
FRESULT find_volume(FATFS *fs, LBA_t *base) {
    sector_kind k = classify(fs, 0);
    if (k == sector_kind::error) return FR_DISK_ERR;
    if (fs->part == 0) {
        if (k == sector_kind::fat) {
            *base = 0;
            return FR_OK;
        }
    }
    if (k != sector_kind::other || fs->part > 4) return FR_NO_FILESYSTEM;
    // A partition table: the chosen entry, or the first that holds a FAT volume.
    LBA_t starts[4];
    for (unsigned i = 0; i < 4; i++) {
        const uint8_t *pte = fs->win + MBR_Table + i * 16;
        starts[i] = pte[PTE_System] ? ld32(pte + PTE_StLba) : 0;
    }
    for (unsigned i = 0; i < 4; i++) {
        if (fs->part && i != fs->part - 1u) continue;
        if (!starts[i]) continue;
        k = classify(fs, starts[i]);
        if (k == sector_kind::error) return FR_DISK_ERR;
        if (k == sector_kind::fat) {
            *base = starts[i];
            return FR_OK;
        }
    }
    return FR_NO_FILESYSTEM;
}

// Reads the FSInfo sector of a FAT32 volume: its free count and next-free hint are
// trusted when the signatures hold and the values are possible.
void load_fsinfo(FATFS *fs) {
    fs->fsi_state = FSI_NONE;
    if (win_move(fs, fs->fsi_sect) != FR_OK) return;
    const uint8_t *b = fs->win;
    if (ld32(b + FSI_LeadSig) != FSI_LEAD || ld32(b + FSI_StrucSig) != FSI_STRUC || ld32(b + FSI_TrailSig) != FSI_TRAIL) {
        return;
    }
    fs->fsi_state = FSI_UNKNOWN;
    uint32_t free_count = ld32(b + FSI_Free_Count);
    if (free_count <= fs->n_fatent - 2) {
        fs->free_clst = free_count;
        fs->fsi_state = FSI_VALID;
    }
    uint32_t next = ld32(b + FSI_Nxt_Free);
    if (is_cluster(fs, next)) fs->last_clst = next - 1;
}

FRESULT mount_volume(FATFS *fs) {
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = NO_SECTOR;
    DSTATUS st = STA_NOINIT;
    if (disk_ioctl(fs->drv, IOCTL_INIT, &st) != RES_OK || (st & STA_NOINIT)) return FR_NOT_READY;
    uint16_t ss = FF_SS;
    if (disk_ioctl(fs->drv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != FF_SS) return FR_DISK_ERR;

    LBA_t base = 0;
    FRESULT res = find_volume(fs, &base);
    if (res != FR_OK) return res;
    const uint8_t *b = fs->win;
    uint32_t rsvd = ld16(b + BPB_RsvdSecCnt);
    uint32_t fatsz = ld16(b + BPB_FATSz16) ? ld16(b + BPB_FATSz16) : ld32(b + BPB_FATSz32);
    uint32_t totsec = ld16(b + BPB_TotSec16) ? ld16(b + BPB_TotSec16) : ld32(b + BPB_TotSec32);
    uint32_t n_fats = b[BPB_NumFATs];
    uint32_t n_root = ld16(b + BPB_RootEntCnt);
    uint32_t csize = b[BPB_SecPerClus];
    if (n_root % (FF_SS / SZDIRE)) return FR_NO_FILESYSTEM;
    uint32_t sysect = rsvd + fatsz * n_fats + n_root / (FF_SS / SZDIRE);
    if (fatsz > 0x00FFFFFF || totsec <= sysect) return FR_NO_FILESYSTEM;
    uint32_t nclst = (totsec - sysect) / csize;
    if (nclst == 0 || nclst > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
    // The FAT type follows from the cluster count alone.
    uint8_t type = nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32;

    fs->n_fatent = nclst + 2;
    fs->csize = uint16_t(csize);
    fs->n_fats = uint8_t(n_fats);
    fs->fsize = fatsz;
    fs->volbase = base;
    fs->fatbase = base + rsvd;
    fs->database = base + sysect;
    fs->n_rootdir = uint16_t(n_root);
    fs->last_clst = 1;
    fs->free_clst = 0xFFFFFFFF;
    fs->fsi_state = FSI_NONE;
    fs->cdir = 0;
    uint32_t fat_bytes;
    if (type == FS_FAT32) {
        if (ld16(b + BPB_FSVer32) != 0 || n_root != 0 || ld16(b + BPB_FATSz16) != 0) return FR_NO_FILESYSTEM;
        fs->dirbase = ld32(b + BPB_RootClus32);
        if (!is_cluster(fs, fs->dirbase)) return FR_NO_FILESYSTEM;
        // With mirroring off, only the active FAT is kept.
        uint16_t ext = ld16(b + BPB_ExtFlags32);
        if (ext & 0x80) {
            if ((ext & 0x0F) >= n_fats) return FR_NO_FILESYSTEM;
            fs->fatbase += (ext & 0x0F) * fatsz;
            fs->n_fats = 1;
        }
        fat_bytes = fs->n_fatent * 4;
        uint32_t fsi = ld16(b + BPB_FSInfo32);
        fs->fsi_sect = base + fsi;
        if (fsi >= 1 && fsi < rsvd) load_fsinfo(fs);
    } else {
        if (n_root == 0) return FR_NO_FILESYSTEM;
        fs->dirbase = fs->fatbase + fatsz * n_fats;
        fat_bytes = type == FS_FAT16 ? fs->n_fatent * 2 : (fs->n_fatent * 3 + 1) / 2;
        fs->fsi_sect = 0;
    }
    if (fatsz < (fat_bytes + FF_SS - 1) / FF_SS) return FR_NO_FILESYSTEM;
    if (++mount_generation == 0) mount_generation = 1;
    fs->id = mount_generation;
    fs->fs_type = type;
    return FR_OK;
}

DSTATUS disk_status(FATFS *fs) {
    DSTATUS st = STA_NOINIT;
    if (disk_ioctl(fs->drv, IOCTL_STATUS, &st) != RES_OK) return STA_NOINIT;
    return st;
}

} // namespace

FRESULT check_volume(FATFS *fs, bool write) {
    if (!fs) return FR_NOT_ENABLED;
    DSTATUS st = fs->fs_type ? disk_status(fs) : STA_NOINIT;
    if (st & STA_NOINIT) {
        // Not mounted yet, or the disk was replaced or reset: mount afresh.
        FRESULT res = mount_volume(fs);
        if (res != FR_OK) return res;
        st = disk_status(fs);
    }
    if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
    return FR_OK;
}

FRESULT check_object(FATFS *fs, uint16_t id) {
    if (!fs || !fs->fs_type || fs->id != id) return FR_INVALID_OBJECT;
    return FR_OK;
}

FRESULT check_writable(FATFS *fs) { return (disk_status(fs) & STA_PROTECT) ? FR_WRITE_PROTECTED : FR_OK; }

// ---- FAT entries -----------------------------------------------------------------------------

uint32_t fat_get(FATFS *fs, uint32_t clst) {
    if (!is_cluster(fs, clst)) return CLUST_BROKEN;
    uint32_t v;
    switch (fs->fs_type) {
    case FS_FAT12: {
        // 12-bit entries pack two into three bytes; one may straddle two sectors.
        uint32_t bo = clst + clst / 2;
        if (win_move(fs, fs->fatbase + bo / FF_SS) != FR_OK) return CLUST_DISK_ERR;
        uint32_t w = fs->win[bo % FF_SS];
        bo++;
        if (win_move(fs, fs->fatbase + bo / FF_SS) != FR_OK) return CLUST_DISK_ERR;
        w |= uint32_t(fs->win[bo % FF_SS]) << 8;
        v = (clst & 1) ? w >> 4 : w & 0xFFF;
        if (v >= 0xFF7) v |= 0x0FFFF000;
        return v;
    }
    case FS_FAT16:
        if (win_move(fs, fs->fatbase + clst / (FF_SS / 2)) != FR_OK) return CLUST_DISK_ERR;
        v = ld16(fs->win + clst % (FF_SS / 2) * 2);
        if (v >= 0xFFF7) v |= 0x0FFF0000;
        return v;
    case FS_FAT32:
        if (win_move(fs, fs->fatbase + clst / (FF_SS / 4)) != FR_OK) return CLUST_DISK_ERR;
        return ld32(fs->win + clst % (FF_SS / 4) * 4) & 0x0FFFFFFF;
    }
    return CLUST_BROKEN;
}

FRESULT fat_put(FATFS *fs, uint32_t clst, uint32_t val) {
    if (!is_cluster(fs, clst)) return FR_INT_ERR;
    FRESULT res;
    if (fs->fsi_state == FSI_VALID) {
        // The free count on the disk stops being true with this change: say "unknown"
        // there before the FAT changes; the next sync writes the true count.
        res = fsinfo_put(fs, 0xFFFFFFFF);
        if (res != FR_OK) return res;
        fs->fsi_state = FSI_UNKNOWN;
    }
    switch (fs->fs_type) {
    case FS_FAT12: {
        val &= 0xFFF;
        uint32_t bo = clst + clst / 2;
        if ((res = win_move(fs, fs->fatbase + bo / FF_SS)) != FR_OK) return res;
        uint8_t *p = fs->win + bo % FF_SS;
        *p = (clst & 1) ? uint8_t((*p & 0x0F) | (val << 4)) : uint8_t(val);
        fs->wflag = 1;
        bo++;
        if ((res = win_move(fs, fs->fatbase + bo / FF_SS)) != FR_OK) return res;
        p = fs->win + bo % FF_SS;
        *p = (clst & 1) ? uint8_t(val >> 4) : uint8_t((*p & 0xF0) | (val >> 8));
        break;
    }
    case FS_FAT16:
        if ((res = win_move(fs, fs->fatbase + clst / (FF_SS / 2))) != FR_OK) return res;
        st16(fs->win + clst % (FF_SS / 2) * 2, uint16_t(val));
        break;
    case FS_FAT32: {
        if ((res = win_move(fs, fs->fatbase + clst / (FF_SS / 4))) != FR_OK) return res;
        uint8_t *p = fs->win + clst % (FF_SS / 4) * 4;
        // The top four bits are reserved and kept.
        st32(p, (ld32(p) & 0xF0000000) | (val & 0x0FFFFFFF));
        break;
    }
    default: return FR_INT_ERR;
    }
    fs->wflag = 1;
    return FR_OK;
}

// ---- cluster chains --------------------------------------------------------------------------

namespace {

inline bool free_known(const FATFS *fs) { return fs->free_clst <= fs->n_fatent - 2; }

uint32_t clust_code(FRESULT res) { return res == FR_DISK_ERR ? CLUST_DISK_ERR : CLUST_BROKEN; }

// Clears a cluster on the disk. The window is written back first, so a FAT change
// made before reaches the disk before the cleared sectors.
FRESULT zero_cluster(FATFS *fs, uint32_t clst) {
    FRESULT res = win_sync(fs);
    if (res != FR_OK) return res;
    LBA_t sect = clust2sect(fs, clst);
    memset(fs->win, 0, FF_SS);
    fs->winsect = NO_SECTOR;
    for (unsigned i = 0; i < fs->csize; i++) {
        if (disk_write(fs->drv, fs->win, sect + i, 1) != RES_OK) return FR_DISK_ERR;
    }
    // The window now matches the cluster's last sector.
    fs->winsect = sect + fs->csize - 1;
    return FR_OK;
}

} // namespace

uint32_t chain_stretch(FATFS *fs, uint32_t prev, bool zero) {
    uint32_t found = 0;
    // The cluster right after `prev` keeps the chain contiguous.
    if (prev && is_cluster(fs, prev + 1)) {
        uint32_t v = fat_get(fs, prev + 1);
        if (v == CLUST_DISK_ERR) return v;
        if (v == 0) found = prev + 1;
    }
    if (!found) {
        // Otherwise the first free cluster after the last one allocated, wrapping.
        uint32_t c = fs->last_clst;
        for (uint32_t n = fs->n_fatent - 2; n; n--) {
            if (!is_cluster(fs, ++c)) c = 2;
            uint32_t v = fat_get(fs, c);
            if (v == CLUST_DISK_ERR || v == CLUST_BROKEN) return v;
            if (v == 0) {
                found = c;
                break;
            }
        }
        if (!found) {
            fs->free_clst = 0;
            return 0;
        }
    }
    FRESULT res = fat_put(fs, found, CLUST_EOC);
    if (res == FR_OK && zero) res = zero_cluster(fs, found);
    if (res == FR_OK && prev) res = fat_put(fs, prev, found);
    if (res != FR_OK) return clust_code(res);
    fs->last_clst = found;
    if (free_known(fs) && fs->free_clst) fs->free_clst--;
    return found;
}

FRESULT chain_free(FATFS *fs, uint32_t clst, uint32_t prev) {
    if (!is_cluster(fs, clst)) return FR_INT_ERR;
    FRESULT res;
    if (prev && (res = fat_put(fs, prev, CLUST_EOC)) != FR_OK) return res;
    // A chain longer than the FAT is a loop.
    for (uint32_t n = fs->n_fatent; n; n--) {
        uint32_t next = fat_get(fs, clst);
        if (next == CLUST_DISK_ERR) return FR_DISK_ERR;
        if (next == 0) return FR_OK; // already free: the chain was broken here
        if ((res = fat_put(fs, clst, 0)) != FR_OK) return res;
        if (free_known(fs)) fs->free_clst++;
        if (is_eoc(next)) return FR_OK;
        if (!is_cluster(fs, next)) return FR_INT_ERR;
        clst = next;
    }
    return FR_INT_ERR;
}

} // namespace fat

// ---- volume calls ------------------------------------------------------------------------------

using namespace fat;

FRESULT f_mount(FATFS *fs) {
    if (!fs) return FR_NOT_ENABLED;
    fs->fs_type = 0;
    return check_volume(fs, false);
}

FRESULT f_umount(FATFS *fs) {
    if (!fs) return FR_NOT_ENABLED;
    FRESULT res = fs->fs_type ? sync_fs(fs) : FR_OK;
    fs->fs_type = 0;
    return res;
}

FRESULT f_syncfs(FATFS *fs) {
    FRESULT res = check_volume(fs, false);
    return res == FR_OK ? sync_fs(fs) : res;
}

FRESULT f_getfree(FATFS *fs, uint32_t *nclst) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) return res;
    if (fs->free_clst > fs->n_fatent - 2) {
        uint32_t n = 0;
        for (uint32_t c = 2; c < fs->n_fatent; c++) {
            uint32_t v = fat_get(fs, c);
            if (v == CLUST_DISK_ERR) return FR_DISK_ERR;
            if (v == 0) n++;
        }
        // A FAT32 volume stores the count in FSInfo at its next sync.
        fs->free_clst = n;
    }
    if (nclst) *nclst = fs->free_clst;
    return FR_OK;
}
