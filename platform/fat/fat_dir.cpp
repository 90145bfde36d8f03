// FAT directories: walking entries (the fixed FAT12/16 root and cluster chains),
// reading and matching long names, lookup, allocating and registering entries,
// removing them, path resolution and what an entry reports.
#include "platform/fat/fat_internal.h"
#include "platform/fat/fat_unicode.h"

namespace fat {

// The high half of the cluster number is read on FAT32 only, so on FAT12/16 those two bytes never
// reach the result. With a low half of 0x0005 and a high half of 0x0001, FAT32 gives 0x10005 and
// FAT16 gives 5.
uint32_t ld_clust(const FATFS *fs, const uint8_t *ent) {
    uint32_t c = ld16(ent + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) c |= uint32_t(ld16(ent + DIR_FstClusHI)) << 16;
    // ".." entries may name a FAT32 root by its cluster; everything here calls it 0.
    if (fs->fs_type == FS_FAT32 && c == fs->dirbase) c = 0;
    return c;
}

// Changes only the bytes in memory; the caller has to set wflag if ent lies in the sector window.
void st_clust(const FATFS *fs, uint8_t *ent, uint32_t clst) {
    st16(ent + DIR_FstClusLO, uint16_t(clst));
    if (fs->fs_type == FS_FAT32) st16(ent + DIR_FstClusHI, uint16_t(clst >> 16));
}

// The result points into the one sector window of fs, so it goes stale as soon as the window moves
// to another sector. Callers load the entry again after each dir_next.
uint8_t *dir_load(DIR *dp) { return win_move(dp->fs, dp->sect) == FR_OK ? dir_entry(dp) : nullptr; }

// get_fattime packs the date in the upper 16 bits and the time in the lower 16. The last access
// has a date but no time field. Setting wflag is left to the caller.
void stamp_entry(uint8_t *ent, bool created) {
    uint32_t t = get_fattime();
    st16(ent + DIR_WrtTime, uint16_t(t));
    st16(ent + DIR_WrtDate, uint16_t(t >> 16));
    st16(ent + DIR_LstAccDate, uint16_t(t >> 16));
    if (created) {
        ent[DIR_CrtTime10] = 0;
        st16(ent + DIR_CrtTime, uint16_t(t));
        st16(ent + DIR_CrtDate, uint16_t(t >> 16));
    }
}

// ---- walking ---------------------------------------------------------------------------------

FRESULT dir_sdi(DIR *dp, uint32_t ofs) {
    FATFS *fs = dp->fs;
    if (ofs >= MAX_DIR_BYTES || ofs % SZDIRE) return FR_INT_ERR;
    uint32_t clst = dp->sclust;
    // A start cluster of 0 means the root. On FAT32 dirbase is the root's first cluster; on
    // FAT12/16 it is a sector number, and clust stays 0, which tells dir_next that there is no
    // chain to follow.
    if (clst == 0 && fs->fs_type == FS_FAT32) clst = fs->dirbase;
    dp->dptr = ofs;
    dp->clust = clst;
    if (clst == 0) {
        // The FAT12/16 root: a fixed run of sectors.
        if (ofs / SZDIRE >= fs->n_rootdir) return FR_INT_ERR;
        dp->sect = fs->dirbase + ofs / FF_SS;
        return FR_OK;
    }
    uint32_t csz = cluster_bytes(fs);
    // With 512-byte sectors and 4096-byte clusters, offset 5120 takes one hop and leaves 1024,
    // which is the third sector of the second cluster.
    for (; ofs >= csz; ofs -= csz) {
        uint32_t next = fat_get(fs, clst);
        if (!is_cluster(fs, next)) return clust_error(next);
        clst = next;
    }
    dp->clust = clst;
    dp->sect = clust2sect(fs, clst);
    if (!dp->sect) return FR_INT_ERR;
    dp->sect += ofs / FF_SS;
    return FR_OK;
}

// Advances by one entry. At the end, sect becomes 0, which makes later dir_next and dir_read calls
// report FR_NO_FILE. With stretch, a cluster chain grows instead, while the fixed root cannot and
// gives FR_DENIED. dptr moves only on success.
FRESULT dir_next(DIR *dp, bool stretch) {
    FATFS *fs = dp->fs;
    uint32_t ofs = dp->dptr + SZDIRE;
    if (!dp->sect || ofs >= MAX_DIR_BYTES) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    // The sector changes only when the offset reaches a sector boundary. With 512-byte sectors and
    // 4 per cluster, offset 1024 just steps to the next sector, while offset 2048 is sector 4, a
    // multiple of 4, and needs the next cluster from the FAT.
    if (ofs % FF_SS == 0) {
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
            dp->sect++;
        } else if ((ofs / FF_SS) % fs->csize == 0) {
            uint32_t next = fat_get(fs, dp->clust);
            if (is_eoc(next)) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                next = chain_stretch(fs, dp->clust, true);
                if (next == 0) return FR_DENIED;
            }
            if (!is_cluster(fs, next)) return clust_error(next);
            dp->clust = next;
            dp->sect = clust2sect(fs, next);
        } else {
            dp->sect++;
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

// Returns the first live entry at or after the current position, so the caller must call dir_next
// before reading another. On success dp stands on the short entry, with its long name in lfnbuf
// and the start of its long-name entries in blk_ofs, or with both cleared if it has no valid long
// name.
FRESULT dir_read(DIR *dp) {
    FATFS *fs = dp->fs;
    uint8_t ord = 0xFF, sum = 0; // next long-name ordinal expected, and its checksum
    dp->blk_ofs = NO_LFN;
    while (dp->sect) {
        uint8_t *e = dir_load(dp);
        if (!e) return FR_DISK_ERR;
        uint8_t c = e[DIR_Name], attr = e[DIR_Attr] & AM_MASK;
        if (c == 0) {
            dp->sect = 0;
            break;
        }
        if (c == DDEM) {
            ord = 0xFF;
        } else if (attr == AM_LFN) {
            // The flagged entry comes first on disk and carries the highest ordinal. A three-part
            // name is stored as 3 (flagged), 2, 1, so ord counts down to 0 just before the short
            // entry.
            if (c & LLEF) {
                ord = c & 0x3F;
                sum = e[LDIR_Chksum];
                dp->blk_ofs = dp->dptr;
                // Ordinals beyond the longest allowed name are refused before lfn_pick can use
                // them to place text in lfnbuf.
                if (ord == 0 || ord > (FF_MAX_LFN + LFN_UNITS - 1) / LFN_UNITS) ord = 0xFF;
            }
            if (ord != 0xFF && (c & 0x3F) == ord && e[LDIR_Chksum] == sum && lfn_pick(fs->lfnbuf, e)) {
                ord--;
            } else {
                ord = 0xFF;
            }
        } else if (attr & AM_VOL) {
            ord = 0xFF;
        } else {
            // The long name counts only if every part was seen and its checksum fits this short
            // name. Otherwise parts left behind by another entry would name the wrong object.
            if (ord != 0 || sfn_checksum(e) != sum) {
                dp->blk_ofs = NO_LFN;
                fs->lfnbuf[0] = 0;
            }
            return FR_OK;
        }
        FRESULT res = dir_next(dp, false);
        if (res != FR_OK) return res;
    }
    return FR_NO_FILE;
}

// Searches for the name that create_name left in fn, ns and lfnbuf. It tracks long-name parts as
// dir_read does, but compares them with lfnbuf instead of loading them there, so the wanted name
// is still intact for dir_register when nothing is found.
FRESULT dir_find(DIR *dp) {
    FATFS *fs = dp->fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    uint8_t ord = 0xFF, sum = 0;
    bool lfn_match = false;
    dp->blk_ofs = NO_LFN;
    for (;;) {
        uint8_t *e = dir_load(dp);
        if (!e) return FR_DISK_ERR;
        uint8_t c = e[DIR_Name], attr = e[DIR_Attr] & AM_MASK;
        if (c == 0) return FR_NO_FILE;
        if (c == DDEM || (attr != AM_LFN && (attr & AM_VOL))) {
            ord = 0xFF;
        } else if (attr == AM_LFN) {
            if (c & LLEF) {
                ord = c & 0x3F;
                sum = e[LDIR_Chksum];
                dp->blk_ofs = dp->dptr;
                lfn_match = true;
                if (ord == 0 || ord > (FF_MAX_LFN + LFN_UNITS - 1) / LFN_UNITS) ord = 0xFF;
            }
            if (ord != 0xFF && (c & 0x3F) == ord && e[LDIR_Chksum] == sum) {
                // One differing part spoils the match for good, yet ord keeps counting: the entry
                // may still match by its 8.3 name, and blk_ofs must then cover its long-name
                // entries.
                lfn_match = lfn_match && lfn_compare(fs->lfnbuf, e);
                ord--;
            } else {
                ord = 0xFF;
            }
        } else {
            // A short entry: it matches by its long name, or by its 8.3 name when the
            // segment is exactly an 8.3 name (both ignore case: 8.3 names are upper case).
            bool has_lfn = ord == 0 && sfn_checksum(e) == sum;
            // Entries that do not belong to this short entry must not stay in blk_ofs, or
            // dir_remove would start deleting at them.
            if (!has_lfn) dp->blk_ofs = NO_LFN;
            if ((has_lfn && lfn_match) || (!(dp->ns & NS_LOSS) && memcmp(e, dp->fn, 11) == 0)) return FR_OK;
            ord = 0xFF;
            dp->blk_ofs = NO_LFN;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) return res;
    }
}

// Finds the entry for the subdirectory that starts at clst. Dot entries are skipped because they
// hold cluster numbers too, of the directory itself and its parent. lfnbuf is overwritten by
// dir_read.
FRESULT dir_locate(DIR *dp, uint32_t clst) {
    FRESULT res = dir_sdi(dp, 0);
    while (res == FR_OK && (res = dir_read(dp)) == FR_OK) {
        const uint8_t *e = dir_entry(dp);
        if ((e[DIR_Attr] & AM_DIR) && e[DIR_Name] != '.' && ld_clust(dp->fs, e) == clst) return FR_OK;
        res = dir_next(dp, false);
    }
    return res;
}

// Reads the parent's start cluster from the first sector of the subdirectory; a parent that is the
// root comes out as 0. clst must not be the root itself, which has no ".." entry.
FRESULT dir_parent(FATFS *fs, uint32_t clst, uint32_t *parent) {
    LBA_t sect = clust2sect(fs, clst);
    if (!sect) return FR_INT_ERR;
    FRESULT res = win_move(fs, sect);
    if (res != FR_OK) return res;
    // ".." is the second entry of every subdirectory.
    const uint8_t *e = fs->win + SZDIRE;
    if (memcmp(e, "..         ", 11) != 0 || !(e[DIR_Attr] & AM_DIR)) return FR_INT_ERR;
    *parent = ld_clust(fs, e);
    return FR_OK;
}

// ---- creating and removing entries --------------------------------------------------------------

FRESULT dir_alloc(DIR *dp, unsigned n) {
    FRESULT res = dir_sdi(dp, 0);
    uint32_t start = 0;
    unsigned run = 0;
    bool past_end = false; // everything after the end mark is free, whatever it holds
    while (res == FR_OK) {
        const uint8_t *e = dir_load(dp);
        if (!e) return FR_DISK_ERR;
        past_end = past_end || e[DIR_Name] == 0;
        if (past_end || e[DIR_Name] == DDEM) {
            if (run++ == 0) start = dp->dptr;
            if (run == n) return dir_sdi(dp, start);
        } else {
            run = 0;
        }
        res = dir_next(dp, true);
    }
    // While stretching, FR_NO_FILE from dir_next means the directory has reached its size limit,
    // so it is reported as no room.
    return res == FR_NO_FILE ? FR_DENIED : res;
}

namespace {

// Whether another short entry of dp's directory has the name `sfn`.
FRESULT sfn_taken(const DIR *dp, const uint8_t *sfn, uint32_t self, bool *taken) {
    // Walking a copy keeps dp's position. The walk also avoids dir_read, which would overwrite the
    // new name waiting in lfnbuf.
    DIR d = *dp;
    *taken = false;
    FRESULT res = dir_sdi(&d, 0);
    while (res == FR_OK) {
        const uint8_t *e = dir_load(&d);
        if (!e) return FR_DISK_ERR;
        if (e[DIR_Name] == 0) break;
        uint8_t attr = e[DIR_Attr] & AM_MASK;
        if (e[DIR_Name] != DDEM && !(attr & AM_VOL) && d.dptr != self && memcmp(e, sfn, 11) == 0) {
            *taken = true;
            break;
        }
        res = dir_next(&d, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

} // namespace

// Settles the 8.3 name in dp->fn and counts the entries needed: a 20-unit name at 13 units per
// entry takes 2 long-name entries plus the short one, so 3. self is the offset of an entry whose
// own name is no clash, or NO_LFN. Without NS_LOSS no duplicate is looked for here; dir_find
// compares that same 8.3 name.
FRESULT dir_make_sfn(DIR *dp, uint32_t self, unsigned *nent) {
    if (dp->ns & (NS_DOT | NS_NONAME)) return FR_INVALID_NAME;
    uint16_t *lfn = dp->fs->lfnbuf;
    if (dp->ns & NS_LOSS) {
        uint8_t basis[11];
        // sfn_with_tail writes its result to dp->fn, so each attempt starts again from this
        // untouched copy.
        memcpy(basis, dp->fn, 11);
        unsigned seq = 1;
        for (;; seq++) {
            if (seq > 100) return FR_DENIED;
            sfn_with_tail(dp->fn, basis, lfn, seq);
            bool taken;
            FRESULT res = sfn_taken(dp, dp->fn, self, &taken);
            if (res != FR_OK) return res;
            if (!taken) break;
        }
    }
    *nent = (dp->ns & NS_LFN) ? (lfn_length(lfn) + LFN_UNITS - 1) / LFN_UNITS + 1 : 1;
    return FR_OK;
}

// Writes nent consecutive entries from dp's position and ends on the short one. For nent = 3 that
// is part 2 with the last-part flag, part 1, then the short entry. Without fresh, the short entry
// keeps its other fields, such as attributes, times, cluster and size.
FRESULT dir_write_name(DIR *dp, unsigned nent, bool fresh) {
    FATFS *fs = dp->fs;
    uint8_t sum = sfn_checksum(dp->fn);
    dp->blk_ofs = nent > 1 ? dp->dptr : NO_LFN;
    // Long-name entries first, highest part first, then the short entry.
    for (unsigned ord = nent - 1; ord; ord--) {
        uint8_t *e = dir_load(dp);
        if (!e) return FR_DISK_ERR;
        lfn_put(fs->lfnbuf, e, uint8_t(ord), sum, ord == nent - 1);
        fs->wflag = 1;
        FRESULT res = dir_next(dp, false);
        // The caller has already reserved all nent entries, so running out of directory here means
        // an inconsistent state.
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    uint8_t *e = dir_load(dp);
    if (!e) return FR_DISK_ERR;
    if (fresh) memset(e, 0, SZDIRE);
    memcpy(e + DIR_Name, dp->fn, 11);
    // Only the two case bits are replaced. NS_BODY and NS_EXT are stored directly, so their values
    // must equal those of the NT_ flags.
    e[DIR_NTres] = uint8_t((e[DIR_NTres] & ~(NT_BODY_LOWER | NT_EXT_LOWER)) | (dp->ns & (NS_BODY | NS_EXT)));
    fs->wflag = 1;
    return FR_OK;
}

// The name is settled first because it decides how many entries to allocate, and a refused name
// then leaves the directory ungrown. Afterwards dp is on a short entry that is zero except for its
// name and case bits; the caller fills in the rest.
FRESULT dir_register(DIR *dp) {
    unsigned nent;
    FRESULT res = dir_make_sfn(dp, NO_LFN, &nent);
    if (res == FR_OK) res = dir_alloc(dp, nent);
    if (res == FR_OK) res = dir_write_name(dp, nent, true);
    return res;
}

// Expects dptr on the short entry and blk_ofs as dir_find or dir_read set it. Only directory
// entries are marked deleted; the object's clusters are not freed.
FRESULT dir_remove(DIR *dp) {
    uint32_t last = dp->dptr;
    FRESULT res = dir_sdi(dp, dp->blk_ofs != NO_LFN ? dp->blk_ofs : last);
    // Long-name entries first, the short entry last: cut short, the removal leaves the
    // object under its short name rather than long-name entries without an owner.
    while (res == FR_OK) {
        uint8_t *e = dir_load(dp);
        if (!e) return FR_DISK_ERR;
        e[DIR_Name] = DDEM;
        dp->fs->wflag = 1;
        if (dp->dptr >= last) break;
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) res = FR_INT_ERR;
    }
    return res;
}

// ---- paths ----------------------------------------------------------------------------------------

FRESULT follow_path(DIR *dp, const char *path) {
    FATFS *fs = dp->fs;
    dp->sclust = fs->cdir;
    if (*path == '/' || *path == '\\') {
        while (*path == '/' || *path == '\\') path++;
        dp->sclust = 0;
    }
    dp->blk_ofs = NO_LFN;
    if (!*path) {
        dp->ns = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) return res;
        if (dp->ns & NS_DOT) {
            // "." stays; ".." climbs, but not above the root.
            if (dp->fn[1] == '.' && dp->sclust != 0) {
                uint32_t parent;
                res = dir_parent(fs, dp->sclust, &parent);
                if (res != FR_OK) return res;
                dp->sclust = parent;
            }
            if (dp->ns & NS_LAST) {
                dp->ns = NS_NONAME;
                return dir_sdi(dp, 0);
            }
            continue;
        }
        res = dir_find(dp);
        if (res == FR_NO_FILE) return (dp->ns & NS_LAST) ? FR_NO_FILE : FR_NO_PATH;
        if (res != FR_OK || (dp->ns & NS_LAST)) return res;
        const uint8_t *e = dir_entry(dp);
        if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
        dp->sclust = ld_clust(fs, e);
        // Cluster 0 stands for the root, so going on would silently search the root for the
        // remaining segments.
        if (dp->sclust == 0) return FR_INT_ERR;
    }
}

// Brings the window and lfnbuf back to the entry dp stands on after other work has used them. The
// long name is read again from blk_ofs, and the walk must end on the same short entry, or the
// directory no longer matches dp.
FRESULT dir_reload(DIR *dp) {
    if (dp->blk_ofs == NO_LFN) {
        dp->fs->lfnbuf[0] = 0;
        return dir_load(dp) ? FR_OK : FR_DISK_ERR;
    }
    uint32_t sfn_at = dp->dptr;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    if (res == FR_OK) res = dir_read(dp);
    if (res == FR_OK && dp->dptr != sfn_at) res = FR_INT_ERR;
    return res;
}

// ---- what an entry reports -------------------------------------------------------------------------

unsigned entry_name(DIR *dp, char *out, unsigned size, bool long_name) {
    const uint16_t *lfn = dp->fs->lfnbuf;
    const uint8_t *e = dir_entry(dp);
    if (!long_name || dp->blk_ofs == NO_LFN || !lfn[0]) {
        char sfn[FF_SFN_BUF];
        unsigned n = sfn_text(e, e[DIR_NTres], sfn);
        if (n > size) return 0;
        memcpy(out, sfn, n);
        return n;
    }
    unsigned n = 0;
    for (unsigned i = 0; lfn[i]; i++) {
        uint32_t c = lfn[i];
        if (c >= 0xD800 && c <= 0xDBFF && lfn[i + 1] >= 0xDC00 && lfn[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair into one code point: 0xD83D and 0xDE00 give 0x10000 + 0xF400
            // + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (lfn[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone surrogate cannot be UTF-8
        }
        char buf[4];
        unsigned k = fat_utf8_encode(c, buf);
        if (n + k > size) return 0;
        memcpy(out + n, buf, k);
        n += k;
    }
    return n;
}

// Needs the same loaded state as entry_name. The NUL goes after up to FF_LFN_BUF bytes, so fname
// needs room for one more than that.
void get_fileinfo(DIR *dp, FILINFO *fno) {
    const uint8_t *e = dir_entry(dp);
    fno->fattrib = e[DIR_Attr] & AM_MASK;
    fno->fsize = ld32(e + DIR_FileSize);
    fno->ftime = ld16(e + DIR_WrtTime);
    fno->fdate = ld16(e + DIR_WrtDate);
    // The short name, as stored (upper case).
    unsigned n = sfn_text(e, 0, fno->altname);
    fno->altname[n] = 0;
    // The long name, or the short one with its case flags when there is none or the
    // long one does not fit.
    n = entry_name(dp, fno->fname, FF_LFN_BUF, true);
    if (n == 0) n = entry_name(dp, fno->fname, FF_LFN_BUF, false);
    fno->fname[n] = 0;
}

} // namespace fat
