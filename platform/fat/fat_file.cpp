// FAT files: opening (creating, truncating), reading, writing (growing the chain and
// filling gaps), seeking with or without the fast-seek map, and syncing the entry.
//
// Position bookkeeping: fp->clust is the cluster holding the byte just before
// min(fptr, objsize), 0 at the start of the file. Moving into a new cluster follows
// the chain (or the fast-seek map) from there, or allocates at the end when writing.
// Partial sectors pass through the volume's window; whole sectors go straight between
// the caller's buffer and the disk.
#include "platform/fat/fat_internal.h"

using namespace fat;

namespace {

FRESULT validate(FIL *fp) {
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = check_object(fp->fs, fp->id);
    if (res != FR_OK) return res;
    return FRESULT(fp->err);
}

// Records a failure that leaves the position unreliable: later calls report it.
FRESULT fail(FIL *fp, FRESULT res) {
    fp->err = uint8_t(res);
    return res;
}

// Cluster holding byte `ofs` according to the fast-seek map, or 0 beyond it.
uint32_t map_cluster(const FIL *fp, FSIZE_t ofs) {
    uint32_t index = ofs / cluster_bytes(fp->fs);
    const uint32_t *tbl = fp->cltbl + 1;
    for (;;) {
        uint32_t run = *tbl++;
        if (run == 0) return 0;
        if (index < run) return *tbl + index;
        index -= run;
        tbl++;
    }
}

// The cluster that holds byte fptr when fptr starts a cluster: the file's first, or
// the one after fp->clust. Returns 0 at the end of the chain, CLUST_BROKEN or
// CLUST_DISK_ERR on failure.
uint32_t next_cluster(FIL *fp) {
    if (fp->fptr == 0) return fp->sclust;
    if (fp->cltbl) return map_cluster(fp, fp->fptr);
    uint32_t next = fat_get(fp->fs, fp->clust);
    if (is_eoc(next)) return 0;
    return next == 0 ? CLUST_BROKEN : next;
}

// Fills the fast-seek map from the chain: runs of consecutive clusters as (length,
// first cluster) pairs after the size word, ended by 0.
FRESULT build_map(FIL *fp) {
    FATFS *fs = fp->fs;
    uint32_t *tbl = fp->cltbl;
    uint32_t words = tbl[0], need = 2, *out = tbl + 1;
    uint32_t c = fp->sclust, budget = fs->n_fatent;
    while (c) {
        uint32_t start = c, run = 0;
        do {
            if (!budget--) return fail(fp, FR_INT_ERR);
            run++;
            uint32_t next = fat_get(fs, c);
            if (is_eoc(next)) {
                c = 0;
                break;
            }
            if (!is_cluster(fs, next)) return fail(fp, clust_error(next));
            c = next;
        } while (c == start + run);
        need += 2;
        if (need <= words) {
            *out++ = run;
            *out++ = start;
        }
    }
    tbl[0] = need;
    if (need > words) {
        fp->cltbl = nullptr;
        return FR_NOT_ENOUGH_CORE;
    }
    *out = 0;
    return FR_OK;
}

// Writes len bytes from src (zeros when src is null) at fptr, which is at most the
// file size. Stops early, with FR_OK, when the volume is full.
FRESULT put_bytes(FIL *fp, const uint8_t *src, uint32_t len, uint32_t *done) {
    FATFS *fs = fp->fs;
    uint32_t csz = cluster_bytes(fs);
    *done = 0;
    while (len) {
        if (fp->fptr % csz == 0) {
            uint32_t c = next_cluster(fp);
            if (c == 0) {
                // Past the end of the chain: grow it. The map no longer describes it.
                c = chain_stretch(fs, fp->fptr == 0 ? 0 : fp->clust, false);
                if (c == 0) break;
                if (is_cluster(fs, c)) {
                    if (fp->fptr == 0) fp->sclust = c;
                    fp->cltbl = nullptr;
                }
            }
            if (!is_cluster(fs, c)) return fail(fp, clust_error(c));
            fp->clust = c;
        }
        LBA_t sect = clust2sect(fs, fp->clust);
        if (!sect) return fail(fp, FR_INT_ERR);
        sect += (fp->fptr / FF_SS) % fs->csize;
        fp->sect = sect;
        uint32_t in_sect = fp->fptr % FF_SS, chunk;
        FRESULT res;
        if (in_sect == 0 && len >= FF_SS && src) {
            unsigned n = len / FF_SS, left = fs->csize - (fp->fptr / FF_SS) % fs->csize;
            if (n > left) n = left;
            res = write_sectors(fs, src, sect, n);
            chunk = n * FF_SS;
        } else {
            chunk = FF_SS - in_sect;
            if (chunk > len) chunk = len;
            // A sector written from its start up to or past the end of the file need
            // not be read first.
            if (in_sect == 0 && (chunk == FF_SS || fp->fptr >= fp->objsize)) {
                res = win_claim(fs, sect);
            } else {
                res = win_move(fs, sect);
            }
            if (res == FR_OK) {
                if (src) {
                    memcpy(fs->win + in_sect, src, chunk);
                } else {
                    memset(fs->win + in_sect, 0, chunk);
                }
                fs->wflag = 1;
            }
        }
        if (res != FR_OK) return fail(fp, res);
        fp->fptr += chunk;
        if (src) src += chunk;
        len -= chunk;
        *done += chunk;
        if (fp->fptr > fp->objsize) fp->objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

} // namespace

FRESULT f_open(FATFS *fs, FIL *fp, const char *path, uint8_t mode) {
    if (!fp) return FR_INVALID_OBJECT;
    fp->fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_APPEND;
    constexpr uint8_t creating = FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS;
    FRESULT res = check_volume(fs, (mode & ~FA_READ) != 0);
    if (res != FR_OK) return res;
    DIR dj;
    dj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.ns & NS_NONAME)) res = FR_INVALID_NAME;
    uint8_t *e = nullptr;
    if (res == FR_OK) {
        e = dir_load(&dj);
        if (!e) res = FR_DISK_ERR;
    }
    uint32_t old_chain = 0;
    bool changed = false;
    if (mode & creating) {
        if (res == FR_NO_FILE) {
            res = dir_register(&dj);
            if (res == FR_OK) {
                e = dir_entry(&dj);
                e[DIR_Attr] = AM_ARC;
                stamp_entry(e, true);
                changed = true;
            }
        } else if (res == FR_OK) {
            if (e[DIR_Attr] & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            } else if (mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            } else if (mode & FA_CREATE_ALWAYS) {
                // Truncate: the entry lets go of the chain before the chain is freed.
                old_chain = ld_clust(fs, e);
                st_clust(fs, e, 0);
                st32(e + DIR_FileSize, 0);
                e[DIR_Attr] = AM_ARC;
                stamp_entry(e, true);
                changed = true;
            }
        }
        if (res == FR_OK && changed) {
            fs->wflag = 1;
            if (old_chain) res = chain_free(fs, old_chain, 0);
            if (res == FR_OK) res = sync_fs(fs);
            if (res == FR_OK) e = dir_load(&dj);
            if (res == FR_OK && !e) res = FR_DISK_ERR;
        }
    } else if (res == FR_OK) {
        if (e[DIR_Attr] & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (e[DIR_Attr] & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) return res;
    fp->fs = fs;
    fp->id = fs->id;
    fp->flag = mode & (FA_READ | FA_WRITE);
    fp->err = 0;
    fp->sclust = ld_clust(fs, e);
    fp->objsize = ld32(e + DIR_FileSize);
    fp->fptr = 0;
    fp->clust = 0;
    fp->sect = 0;
    fp->dir_sect = dj.sect;
    fp->dir_ofs = uint16_t(dj.dptr % FF_SS);
    fp->cltbl = nullptr;
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND) {
        res = f_lseek(fp, fp->objsize);
        if (res != FR_OK) fp->fs = nullptr;
    }
    return res;
}

FRESULT f_read(FIL *fp, void *buff, unsigned btr, unsigned *br) {
    *br = 0;
    FRESULT res = validate(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    FATFS *fs = fp->fs;
    uint8_t *dst = static_cast<uint8_t *>(buff);
    uint32_t csz = cluster_bytes(fs);
    FSIZE_t remain = fp->fptr < fp->objsize ? fp->objsize - fp->fptr : 0;
    if (btr > remain) btr = unsigned(remain);
    while (btr) {
        if (fp->fptr % csz == 0) {
            uint32_t c = next_cluster(fp);
            if (!is_cluster(fs, c)) return fail(fp, c == CLUST_DISK_ERR ? FR_DISK_ERR : FR_INT_ERR);
            fp->clust = c;
        }
        LBA_t sect = clust2sect(fs, fp->clust);
        if (!sect) return fail(fp, FR_INT_ERR);
        sect += (fp->fptr / FF_SS) % fs->csize;
        fp->sect = sect;
        uint32_t in_sect = fp->fptr % FF_SS, chunk;
        if (in_sect == 0 && btr >= FF_SS) {
            unsigned n = btr / FF_SS, left = fs->csize - (fp->fptr / FF_SS) % fs->csize;
            if (n > left) n = left;
            res = read_sectors(fs, dst, sect, n);
            chunk = n * FF_SS;
        } else {
            chunk = FF_SS - in_sect;
            if (chunk > btr) chunk = btr;
            res = win_move(fs, sect);
            if (res == FR_OK) memcpy(dst, fs->win + in_sect, chunk);
        }
        if (res != FR_OK) return fail(fp, res);
        fp->fptr += chunk;
        dst += chunk;
        btr -= chunk;
        *br += chunk;
    }
    return FR_OK;
}

FRESULT f_write(FIL *fp, const void *buff, unsigned btw, unsigned *bw) {
    *bw = 0;
    FRESULT res = validate(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if ((res = check_writable(fp->fs)) != FR_OK) return res;
    // A file holds at most 4 GiB - 1 bytes.
    if (btw > 0xFFFFFFFFu - fp->fptr) btw = unsigned(0xFFFFFFFFu - fp->fptr);
    uint32_t done;
    if (fp->fptr > fp->objsize) {
        // Writing beyond the end: the gap becomes zeros first.
        FSIZE_t target = fp->fptr;
        fp->fptr = fp->objsize;
        res = put_bytes(fp, nullptr, target - fp->objsize, &done);
        bool gap_filled = fp->fptr == target;
        fp->fptr = target;
        if (res != FR_OK || !gap_filled) return res;
    }
    res = put_bytes(fp, static_cast<const uint8_t *>(buff), btw, &done);
    *bw = done;
    return res;
}

FRESULT f_sync(FIL *fp) {
    FRESULT res = validate(fp);
    if (res != FR_OK || !(fp->flag & FA_MODIFIED)) return res;
    FATFS *fs = fp->fs;
    if ((res = check_writable(fs)) != FR_OK) return res;
    // The file's data and FAT sectors reach the disk before the entry that points at
    // them (moving the window writes it back).
    if ((res = win_move(fs, fp->dir_sect)) != FR_OK) return res;
    uint8_t *e = fs->win + fp->dir_ofs;
    e[DIR_Attr] |= AM_ARC;
    st_clust(fs, e, fp->sclust);
    st32(e + DIR_FileSize, fp->objsize);
    stamp_entry(e, false);
    fs->wflag = 1;
    fp->flag &= uint8_t(~FA_MODIFIED);
    return sync_fs(fs);
}

FRESULT f_close(FIL *fp) {
    FRESULT res = f_sync(fp);
    if (fp && res != FR_INVALID_OBJECT) fp->fs = nullptr;
    return res;
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FRESULT res = validate(fp);
    if (res != FR_OK) return res;
    if (fp->cltbl && ofs == FF_CREATE_LINKMAP) return build_map(fp);
    FATFS *fs = fp->fs;
    uint32_t csz = cluster_bytes(fs);
    // Where min(ofs, size) lies in the chain: the cluster of the byte before it.
    FSIZE_t pos = ofs < fp->objsize ? ofs : fp->objsize;
    uint32_t clst = 0;
    if (pos && fp->cltbl) {
        clst = map_cluster(fp, pos - 1);
        if (!clst) return fail(fp, FR_INT_ERR);
    } else if (pos) {
        uint32_t target = (pos - 1) / csz, index = 0;
        FSIZE_t cur = fp->fptr < fp->objsize ? fp->fptr : fp->objsize;
        clst = fp->sclust;
        // Forward seeks go on from the current cluster.
        if (cur && fp->clust && (cur - 1) / csz <= target) {
            clst = fp->clust;
            index = (cur - 1) / csz;
        }
        for (; index < target; index++) {
            uint32_t next = fat_get(fs, clst);
            if (!is_cluster(fs, next)) return fail(fp, clust_error(next));
            clst = next;
        }
        if (!is_cluster(fs, clst)) return fail(fp, FR_INT_ERR);
    }
    fp->clust = clst;
    fp->fptr = ofs;
    fp->sect = 0;
    return FR_OK;
}
