// Formatting: choosing the FAT type and cluster size, laying out the volume and
// writing its structures (and a partition table when asked).
//
// The FAT type follows strictly from the cluster count (below 4085 FAT12, below 65525
// FAT16, else FAT32), so a layout is planned for a type and kept only when its count
// lands in that type's range. With an automatic cluster size, FAT12/16 take the
// smallest cluster that fits and FAT32 starts from the customary size for the volume.
// Order of writes: the old boot sector is cleared first and the new one written last,
// so an interrupted format never leaves a boot sector describing half-written FATs.
#include "platform/fat/fat_internal.h"

using namespace fat;

namespace {

// FAT copies written by the formatter.
constexpr unsigned N_FATS = 1;
// Largest cluster other systems accept: 32 KiB.
constexpr uint32_t MAX_CSIZE = 64;
// Fewest clusters worth a volume.
constexpr uint32_t MIN_CLUSTERS = 8;

struct layout {
    uint8_t type;
    uint32_t csize, rsvd, n_root, fatsz, nclst;
};

// Root directory entries of a FAT12/16 volume: about 1/256 of its sectors, 64 to 512.
uint32_t root_entries(uint32_t sectors) {
    uint32_t n = sectors / 16 / 16 * 16;
    return n < 64 ? 64 : n > 512 ? 512 : n;
}

uint8_t type_of_count(uint32_t nclst) { return nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32; }

// Plans a volume of `sectors` with the structures of `type` and clusters of `csize`
// sectors; false when the resulting cluster count does not mean `type`.
bool plan(uint8_t type, uint32_t sectors, uint32_t csize, layout *l) {
    l->type = type;
    l->csize = csize;
    l->rsvd = type == FS_FAT32 ? 32 : 1;
    l->n_root = type == FS_FAT32 ? 0 : root_entries(sectors);
    uint32_t root_sects = l->n_root * SZDIRE / FF_SS;
    // Smallest FAT that covers the clusters left beside it.
    uint32_t fatsz = 1, nclst;
    for (;;) {
        uint32_t sys = l->rsvd + fatsz * N_FATS + root_sects;
        if (sys >= sectors) return false;
        nclst = (sectors - sys) / csize;
        uint32_t bytes = type == FS_FAT12 ? ((nclst + 2) * 3 + 1) / 2 : (nclst + 2) * (type == FS_FAT16 ? 2 : 4);
        uint32_t need = (bytes + FF_SS - 1) / FF_SS;
        if (need <= fatsz) break;
        fatsz = need;
    }
    l->fatsz = fatsz;
    l->nclst = nclst;
    return nclst >= MIN_CLUSTERS && nclst <= 0x0FFFFFF5 && type_of_count(nclst) == type;
}

// Customary FAT32 cluster size for the volume size.
uint32_t fat32_csize(uint32_t sectors) {
    if (sectors <= 532480) return 1;    // 260 MiB
    if (sectors <= 16777216) return 8;  // 8 GiB
    if (sectors <= 33554432) return 16; // 16 GiB
    if (sectors <= 67108864) return 32; // 32 GiB
    return 64;
}

// Finds a layout for the allowed types (FM_FAT, FM_FAT32) and cluster size (0: automatic).
bool choose_layout(uint8_t opt, uint32_t sectors, uint32_t csize, layout *l) {
    uint8_t order[2] = {FM_FAT, FM_FAT32};
    // Large volumes prefer FAT32 when it is allowed.
    if (sectors > 1048576) order[0] = FM_FAT32, order[1] = FM_FAT;
    for (uint8_t kind : order) {
        if (!(opt & kind)) continue;
        if (kind == FM_FAT) {
            for (uint32_t cs = csize ? csize : 1; cs <= (csize ? csize : MAX_CSIZE); cs *= 2) {
                if (plan(FS_FAT12, sectors, cs, l) || plan(FS_FAT16, sectors, cs, l)) return true;
            }
        } else {
            if (csize) {
                if (plan(FS_FAT32, sectors, csize, l)) return true;
                continue;
            }
            for (uint32_t cs = fat32_csize(sectors); cs; cs /= 2) {
                if (plan(FS_FAT32, sectors, cs, l)) return true;
            }
            for (uint32_t cs = fat32_csize(sectors) * 2; cs <= MAX_CSIZE; cs *= 2) {
                if (plan(FS_FAT32, sectors, cs, l)) return true;
            }
        }
    }
    return false;
}

// Writes `count` zero sectors from `sect`, through the work buffer of `nbuf` sectors.
FRESULT zero_sectors(void *drv, uint8_t *buf, unsigned nbuf, LBA_t sect, uint32_t count) {
    memset(buf, 0, nbuf * FF_SS);
    while (count) {
        unsigned n = count < nbuf ? count : nbuf;
        if (disk_write(drv, buf, sect, n) != RES_OK) return FR_DISK_ERR;
        sect += n;
        count -= n;
    }
    return FR_OK;
}

FRESULT put_sector(void *drv, const uint8_t *buf, LBA_t sect) {
    return disk_write(drv, buf, sect, 1) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Cylinder-head-sector form of a sector number (255 heads, 63 sectors a track), as
// partition tables still carry it; beyond its reach, the customary maximum.
void put_chs(uint8_t *p, LBA_t lba) {
    uint32_t cyl = lba / (255 * 63), head = (lba / 63) % 255, sec = lba % 63 + 1;
    if (cyl > 1023) cyl = 1023, head = 254, sec = 63;
    p[0] = uint8_t(head);
    p[1] = uint8_t(sec | ((cyl >> 2) & 0xC0));
    p[2] = uint8_t(cyl);
}

void build_boot_sector(uint8_t *b, const layout &l, LBA_t base, uint32_t sectors) {
    memset(b, 0, FF_SS);
    bool fat32 = l.type == FS_FAT32;
    // Jump over the BPB to a stub that hands booting back to the firmware (int 18h).
    unsigned code = fat32 ? 90 : 62;
    b[0] = 0xEB;
    b[1] = uint8_t(code - 2);
    b[2] = 0x90;
    b[code] = 0xCD, b[code + 1] = 0x18, b[code + 2] = 0xEB, b[code + 3] = 0xFE;
    memcpy(b + BS_OEMName, "MSWIN4.1", 8);
    st16(b + BPB_BytsPerSec, FF_SS);
    b[BPB_SecPerClus] = uint8_t(l.csize);
    st16(b + BPB_RsvdSecCnt, uint16_t(l.rsvd));
    b[BPB_NumFATs] = N_FATS;
    st16(b + BPB_RootEntCnt, uint16_t(l.n_root));
    if (sectors < 0x10000) {
        st16(b + BPB_TotSec16, uint16_t(sectors));
    } else {
        st32(b + BPB_TotSec32, sectors);
    }
    b[BPB_Media] = 0xF8;
    st16(b + BPB_SecPerTrk, 63);
    st16(b + BPB_NumHeads, 255);
    st32(b + BPB_HiddSec, base);
    uint32_t vsn = get_fattime() ^ (base * 0x9E3779B1u) ^ sectors;
    if (fat32) {
        st32(b + BPB_FATSz32, l.fatsz);
        st32(b + BPB_RootClus32, 2);
        st16(b + BPB_FSInfo32, 1);
        st16(b + BPB_BkBootSec32, 6);
        b[BS_DrvNum32] = 0x80;
        b[BS_BootSig32] = 0x29;
        st32(b + BS_VolID32, vsn);
        memcpy(b + BS_VolLab32, "NO NAME    ", 11);
        memcpy(b + BS_FilSysType32, "FAT32   ", 8);
    } else {
        st16(b + BPB_FATSz16, uint16_t(l.fatsz));
        b[BS_DrvNum] = 0x80;
        b[BS_BootSig] = 0x29;
        st32(b + BS_VolID, vsn);
        memcpy(b + BS_VolLab, "NO NAME    ", 11);
        memcpy(b + BS_FilSysType, l.type == FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
    }
    st16(b + BS_55AA, 0xAA55);
}

void build_fsinfo(uint8_t *b, uint32_t free_count) {
    memset(b, 0, FF_SS);
    st32(b + FSI_LeadSig, FSI_LEAD);
    st32(b + FSI_StrucSig, FSI_STRUC);
    st32(b + FSI_Free_Count, free_count);
    st32(b + FSI_Nxt_Free, 3);
    st32(b + FSI_TrailSig, FSI_TRAIL);
}

// A partition table with one partition.
void build_mbr(uint8_t *b, uint8_t system, LBA_t base, uint32_t sectors) {
    memset(b, 0, FF_SS);
    uint8_t *pte = b + MBR_Table;
    put_chs(pte + 1, base);
    pte[PTE_System] = system;
    put_chs(pte + 5, base + sectors - 1);
    st32(pte + PTE_StLba, base);
    st32(pte + PTE_SizLba, sectors);
    st16(b + BS_55AA, 0xAA55);
}

} // namespace

FRESULT f_mkfs(FATFS *fs, uint8_t opt, uint32_t au, void *work, unsigned len) {
    if (!fs) return FR_NOT_ENABLED;
    if (!work || len < FF_SS) return FR_NOT_ENOUGH_CORE;
    if (au % FF_SS || (au && ((au / FF_SS) & (au / FF_SS - 1))) || au / FF_SS > MAX_CSIZE) return FR_INVALID_PARAMETER;
    if (!(opt & (FM_FAT | FM_FAT32))) return FR_MKFS_ABORTED;
    fs->fs_type = 0;
    void *drv = fs->drv;
    uint8_t *buf = static_cast<uint8_t *>(work);
    unsigned nbuf = len / FF_SS;
    if (nbuf > 64) nbuf = 64;

    DSTATUS st = STA_NOINIT;
    if (disk_ioctl(drv, IOCTL_INIT, &st) != RES_OK || (st & STA_NOINIT)) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    uint16_t ss = FF_SS;
    if (disk_ioctl(drv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != FF_SS) return FR_DISK_ERR;
    LBA_t disk = 0;
    if (disk_ioctl(drv, GET_SECTOR_COUNT, &disk) != RES_OK) return FR_DISK_ERR;

    // Where the volume goes.
    LBA_t base;
    uint32_t sectors;
    bool make_table = false;
    if (fs->part == 0) {
        base = 0;
        if (!(opt & FM_SFD)) {
            base = disk >= 131072 ? 2048 : 63; // customary partition alignment
            make_table = true;
        }
        if (disk <= base) return FR_MKFS_ABORTED;
        sectors = disk - base;
    } else {
        if (fs->part > 4) return FR_INVALID_PARAMETER;
        if (disk_read(drv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        const uint8_t *pte = buf + MBR_Table + (fs->part - 1) * 16;
        if (ld16(buf + BS_55AA) != 0xAA55 || !pte[PTE_System]) return FR_MKFS_ABORTED;
        base = ld32(pte + PTE_StLba);
        sectors = ld32(pte + PTE_SizLba);
        if (!base || !sectors || base > disk || sectors > disk - base) return FR_MKFS_ABORTED;
    }

    layout l;
    if (!choose_layout(opt, sectors, au / FF_SS, &l)) return FR_MKFS_ABORTED;
    LBA_t fatbase = base + l.rsvd;
    LBA_t rootbase = fatbase + l.fatsz * N_FATS;
    uint32_t root_sects = l.type == FS_FAT32 ? l.csize : l.n_root * SZDIRE / FF_SS;

    // The old boot sector goes first, the new one last.
    FRESULT res = zero_sectors(drv, buf, 1, base, 1);
    if (res == FR_OK && make_table) {
        uint8_t system = l.type == FS_FAT32 ? 0x0C : l.type == FS_FAT12 ? 0x01 : sectors < 0x10000 ? 0x04 : 0x06;
        build_mbr(buf, system, base, sectors);
        res = put_sector(drv, buf, 0);
    }
    if (res == FR_OK) res = zero_sectors(drv, buf, nbuf, base + 1, l.rsvd - 1);
    for (unsigned i = 0; res == FR_OK && i < N_FATS; i++) {
        res = zero_sectors(drv, buf, nbuf, fatbase + i * l.fatsz, l.fatsz);
        if (res != FR_OK) break;
        // Entries 0 and 1 carry the media byte and end marks; FAT32's root is cluster 2.
        memset(buf, 0, FF_SS);
        if (l.type == FS_FAT32) {
            st32(buf, 0x0FFFFFF8);
            st32(buf + 4, 0x0FFFFFFF);
            st32(buf + 8, 0x0FFFFFFF);
        } else {
            st32(buf, l.type == FS_FAT16 ? 0xFFFFFFF8 : 0x00FFFFF8);
        }
        res = put_sector(drv, buf, fatbase + i * l.fatsz);
    }
    if (res == FR_OK) res = zero_sectors(drv, buf, nbuf, rootbase, root_sects);
    if (res == FR_OK && l.type == FS_FAT32) {
        // FSInfo and the backup boot record (sectors 6 to 8); sector 2 ends with the
        // boot signature like the other two boot-record sectors.
        build_fsinfo(buf, l.nclst - 1);
        res = put_sector(drv, buf, base + 1);
        if (res == FR_OK) res = put_sector(drv, buf, base + 7);
        memset(buf, 0, FF_SS);
        st16(buf + BS_55AA, 0xAA55);
        if (res == FR_OK) res = put_sector(drv, buf, base + 2);
        if (res == FR_OK) res = put_sector(drv, buf, base + 8);
        build_boot_sector(buf, l, base, sectors);
        if (res == FR_OK) res = put_sector(drv, buf, base + 6);
    }
    if (res == FR_OK) {
        build_boot_sector(buf, l, base, sectors);
        res = put_sector(drv, buf, base);
    }
    if (res == FR_OK && disk_ioctl(drv, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}
