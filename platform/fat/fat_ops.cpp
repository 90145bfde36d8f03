// Operations on names: stat, directory listing, mkdir, unlink, rename, utime, the
// current directory, and the volume label.
#include "platform/fat/fat_internal.h"
#include "platform/fat/fat_unicode.h"

using namespace fat;

namespace {

// Resolves a path whose last segment must exist; a path naming a directory itself
// (ending in "." or "..") is positioned at that directory's entry in its parent.
// The root has no entry: FR_INVALID_NAME.
FRESULT find_entry(FATFS *fs, DIR *dp, const char *path) {
    dp->fs = fs;
    FRESULT res = follow_path(dp, path);
    if (res != FR_OK || !(dp->ns & NS_NONAME)) return res;
    uint32_t dir = dp->sclust;
    if (dir == 0) return FR_INVALID_NAME;
    // At this point dp->sclust is still the directory itself, so it is replaced by the parent's
    // cluster and dir_locate searches there for the entry pointing back at dir. A parent without
    // such an entry is a damaged tree, which is why FR_NO_FILE becomes FR_INT_ERR: callers must
    // not take it for a missing path.
    res = dir_parent(fs, dir, &dp->sclust);
    if (res == FR_OK) res = dir_locate(dp, dir);
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Whether directory `clst` holds nothing but "." and "..".
FRESULT dir_is_empty(FATFS *fs, uint32_t clst, bool *empty) {
    DIR d;
    d.fs = fs;
    d.sclust = clst;
    *empty = true;
    FRESULT res = dir_sdi(&d, 0);
    while (res == FR_OK && (res = dir_read(&d)) == FR_OK) {
        // The first byte is enough to recognise "." and "..", since make_basis drops leading dots
        // from the short names it builds.
        if (dir_entry(&d)[DIR_Name] != '.') {
            *empty = false;
            return FR_OK;
        }
        res = dir_next(&d, false);
    }
    // FR_NO_FILE is the normal end of the scan, with *empty still true. A real error also leaves
    // *empty true, so the caller has to check the result before the flag.
    return res == FR_NO_FILE ? FR_OK : res;
}

// Whether directory `inner` is `outer` or lies inside it.
FRESULT dir_within(FATFS *fs, uint32_t inner, uint32_t outer, bool *within) {
    *within = false;
    // Climbs from inner through its parents until it meets outer or reaches the root, which is
    // cluster 0. No sound path can be deeper than the number of FAT entries, so depth stops the
    // climb with FR_INT_ERR if damaged parent links form a loop.
    for (uint32_t depth = fs->n_fatent; inner != 0; depth--) {
        if (inner == outer) {
            *within = true;
            return FR_OK;
        }
        if (!depth) return FR_INT_ERR;
        FRESULT res = dir_parent(fs, inner, &inner);
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

} // namespace

FRESULT f_stat(FATFS *fs, const char *path, FILINFO *fno) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) return res;
    DIR dj;
    res = find_entry(fs, &dj, path);
    if (res == FR_OK) res = dir_reload(&dj);
    if (res == FR_OK && fno) get_fileinfo(&dj, fno);
    return res;
}

// dp->fs stays null unless the open succeeds, and id is filled in last, so a failed open does not
// leave a handle that still refers to the volume. A missing last segment and a path that names a
// file both come back as FR_NO_PATH.
FRESULT f_opendir(FATFS *fs, DIR *dp, const char *path) {
    if (!dp) return FR_INVALID_OBJECT;
    dp->fs = nullptr;
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) return res;
    dp->fs = fs;
    res = follow_path(dp, path);
    if (res == FR_OK && !(dp->ns & NS_NONAME)) {
        const uint8_t *e = dir_entry(dp);
        if (!(e[DIR_Attr] & AM_DIR)) {
            res = FR_NO_PATH;
        } else {
            // ld_clust must read the entry before dir_sdi repositions dp. A subdirectory with
            // cluster 0 is an error, because 0 stands for the root and the listing would silently
            // show the wrong directory.
            dp->sclust = ld_clust(fs, e);
            res = dp->sclust ? dir_sdi(dp, 0) : FR_INT_ERR;
        }
    }
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    if (res != FR_OK) {
        dp->fs = nullptr;
        return res;
    }
    dp->id = fs->id;
    return FR_OK;
}

// Each call returns one entry and leaves dp on the one after it. A null fno rewinds the listing,
// and the end is reported as FR_OK with an empty fname, so callers test the name and not the
// result.
FRESULT f_readdir(DIR *dp, FILINFO *fno) {
    if (!dp) return FR_INVALID_OBJECT;
    FRESULT res = check_object(dp->fs, dp->id);
    if (res != FR_OK) return res;
    if (!fno) return dir_sdi(dp, 0);
    for (;;) {
        res = dir_read(dp);
        if (res == FR_NO_FILE) {
            fno->fname[0] = 0;
            return FR_OK;
        }
        if (res != FR_OK) return res;
        bool dot = dir_entry(dp)[DIR_Name] == '.';
        // The details have to be collected before dir_next moves off the entry.
        if (!dot) get_fileinfo(dp, fno);
        res = dir_next(dp, false);
        // FR_NO_FILE here only means that nothing follows the entry just read. That entry is still
        // returned, and the end is left for the next call to report.
        if (res != FR_OK && res != FR_NO_FILE) return res;
        if (!dot) return FR_OK;
    }
}

FRESULT f_closedir(DIR *dp) {
    if (!dp) return FR_INVALID_OBJECT;
    FRESULT res = check_object(dp->fs, dp->id);
    // The handle is detached even when check_object rejects it, so it cannot be used again after
    // this call.
    dp->fs = nullptr;
    return res;
}

FRESULT f_mkdir(FATFS *fs, const char *path) {
    FRESULT res = check_volume(fs, true);
    if (res != FR_OK) return res;
    DIR dj;
    dj.fs = fs;
    res = follow_path(&dj, path);
    // Success means the name is already taken. Only FR_NO_FILE, where the parent was found but the
    // last segment was not, lets the creation go on, with dj.sclust holding the parent's cluster.
    if (res == FR_OK) return FR_EXIST;
    if (res != FR_NO_FILE) return res;
    // The new directory's cluster is taken (end of chain) and cleared on the disk,
    // then gets its "." and "..", and only then does the parent name it.
    uint32_t clst = chain_stretch(fs, 0, true);
    if (clst == 0) return FR_DENIED;
    if (!is_cluster(fs, clst)) return clust_error(clst);
    res = win_claim(fs, clust2sect(fs, clst));
    if (res == FR_OK) {
        uint8_t *e = fs->win;
        memset(e, ' ', 11);
        e[0] = '.';
        e[DIR_Attr] = AM_DIR;
        stamp_entry(e, true);
        st_clust(fs, e, clst);
        // The finished "." entry is duplicated and only its second character and cluster are
        // changed, so ".." gets the same attribute and time stamp. Its cluster is the parent's,
        // which is 0 when the parent is the root.
        memcpy(e + SZDIRE, e, SZDIRE);
        e[SZDIRE + 1] = '.';
        st_clust(fs, e + SZDIRE, dj.sclust);
        fs->wflag = 1;
        // The window is written out now because dir_register needs it for the parent's sectors,
        // and the new directory should be complete on the disk before an entry leads to it.
        res = win_sync(fs);
    }
    if (res == FR_OK) res = dir_register(&dj);
    if (res != FR_OK) {
        // Nothing refers to the cluster yet, so giving it back undoes the allocation.
        chain_free(fs, clst, 0);
        return res;
    }
    uint8_t *e = dir_entry(&dj);
    e[DIR_Attr] = AM_DIR;
    stamp_entry(e, true);
    st_clust(fs, e, clst);
    fs->wflag = 1;
    return sync_fs(fs);
}

FRESULT f_unlink(FATFS *fs, const char *path) {
    FRESULT res = check_volume(fs, true);
    if (res != FR_OK) return res;
    DIR dj;
    dj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.ns & NS_NONAME)) res = FR_INVALID_NAME;
    if (res != FR_OK) return res;
    const uint8_t *e = dir_entry(&dj);
    if (e[DIR_Attr] & AM_RDO) return FR_DENIED;
    // The cluster is saved first because dir_is_empty loads other sectors into the window, after
    // which e no longer points at this entry.
    uint32_t clst = ld_clust(fs, e);
    if (e[DIR_Attr] & AM_DIR) {
        // Cluster 0 would make dir_is_empty scan the root in place of this directory.
        if (clst == 0) return FR_INT_ERR;
        // Removing the current directory would leave fs->cdir pointing at freed clusters.
        if (clst == fs->cdir) return FR_DENIED;
        bool empty;
        res = dir_is_empty(fs, clst, &empty);
        if (res != FR_OK) return res;
        if (!empty) return FR_DENIED;
    }
    // The entry goes before its chain is freed.
    res = dir_remove(&dj);
    if (res == FR_OK && clst) res = chain_free(fs, clst, 0);
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}

// Only the modification time and date are taken from fno; its other fields are ignored. The root
// has no entry to stamp, so find_entry turns it down with FR_INVALID_NAME.
FRESULT f_utime(FATFS *fs, const char *path, const FILINFO *fno) {
    FRESULT res = check_volume(fs, true);
    if (res != FR_OK) return res;
    DIR dj;
    res = find_entry(fs, &dj, path);
    if (res != FR_OK) return res;
    uint8_t *e = dir_entry(&dj);
    st16(e + DIR_WrtTime, fno->ftime);
    st16(e + DIR_WrtDate, fno->fdate);
    fs->wflag = 1;
    return sync_fs(fs);
}

FRESULT f_chdir(FATFS *fs, const char *path) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) return res;
    DIR dj;
    dj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_NO_FILE) return FR_NO_PATH;
    if (res != FR_OK) return res;
    // For the root or a path ending in dots there is no entry to read, and sclust already is the
    // directory.
    if (dj.ns & NS_NONAME) {
        fs->cdir = dj.sclust;
        return FR_OK;
    }
    const uint8_t *e = dir_entry(&dj);
    if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
    fs->cdir = ld_clust(fs, e);
    return FR_OK;
}

FRESULT f_getcwd(FATFS *fs, char *buff, unsigned len) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) return res;
    // The shortest answer, "/" for the root, needs two bytes with its terminator.
    if (len < 2) return FR_NOT_ENOUGH_CORE;
    // The path is built backwards from the end of buff, one parent at a time.
    unsigned i = len - 1;
    buff[i] = 0;
    DIR dj;
    dj.fs = fs;
    for (uint32_t clst = fs->cdir, depth = fs->n_fatent; clst != 0; depth--) {
        if (!depth) return FR_INT_ERR;
        res = dir_parent(fs, clst, &dj.sclust);
        if (res == FR_OK) res = dir_locate(&dj, clst);
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
        // entry_name writes the name at the start of buff, limited to the i bytes not yet used,
        // and the name is then moved up against the part already built. With len 16 and the path
        // /DIR/SUB, SUB lands at 12..14 with its slash at 11, then DIR at 8..10 with its slash at
        // 7.
        unsigned n = entry_name(&dj, buff, i, true);
        // n + 1 counts the slash, so i cannot drop below zero.
        if (n == 0 || n + 1 > i) return FR_NOT_ENOUGH_CORE;
        memmove(buff + i - n, buff, n);
        i -= n;
        buff[--i] = '/';
        clst = dj.sclust;
    }
    if (i == len - 1) buff[--i] = '/';
    // The finished path moves to the front together with its terminator. In the example above that
    // is 16 - 7 = 9 bytes.
    memmove(buff, buff + i, len - i);
    return FR_OK;
}

// Renaming, in the order that keeps the object reachable: when the new name fits the
// old entries' slots in the same directory it is rewritten in place (free slots before
// it marked deleted first); otherwise the new entries are written, a moved directory's
// ".." is updated, and only then are the old entries removed. A new name that names
// the object itself (the same name, or one differing in case) is such a rename too,
// never "exists".
FRESULT f_rename(FATFS *fs, const char *path_old, const char *path_new) {
    FRESULT res = check_volume(fs, true);
    if (res != FR_OK) return res;
    DIR djo;
    djo.fs = fs;
    res = follow_path(&djo, path_old);
    if (res == FR_OK && (djo.ns & NS_NONAME)) res = FR_INVALID_NAME;
    if (res != FR_OK) return res;
    uint8_t old_ent[SZDIRE];
    // The entry is copied because resolving the new path reuses the window. The old path must also
    // be resolved first: create_name stores each segment in the shared fs->lfnbuf, and the new
    // name has to be the one left there.
    memcpy(old_ent, dir_entry(&djo), SZDIRE);
    uint32_t clst = ld_clust(fs, old_ent);
    bool is_dir = old_ent[DIR_Attr] & AM_DIR;

    DIR djn;
    djn.fs = fs;
    res = follow_path(&djn, path_new);
    if (res == FR_OK) {
        // An entry is identified by its directory's start cluster and its offset, so a match on
        // both means the new path found the very object being renamed.
        bool self = !(djn.ns & NS_NONAME) && djn.sclust == djo.sclust && djn.dptr == djo.dptr;
        if (!self) return FR_EXIST;
    } else if (res != FR_NO_FILE) {
        return res;
    }
    bool same_dir = djn.sclust == djo.sclust;
    if (is_dir && !same_dir) {
        // A directory cannot move into itself or below itself.
        bool within;
        // The check starts at the destination directory, so moving A to A/B/C climbs from B to A
        // and is refused. Without it the directory would become its own ancestor and be cut off
        // from the root.
        res = dir_within(fs, djn.sclust, clst, &within);
        if (res != FR_OK) return res;
        if (within) return FR_INVALID_NAME;
    }
    unsigned nent;
    // An offset has meaning only within its own directory, so the old entry's is passed on only
    // when the directory stays the same.
    res = dir_make_sfn(&djn, same_dir ? djo.dptr : NO_LFN, &nent);
    if (res != FR_OK) return res;
    // blk_ofs is where the long-name entries begin and dptr is the short entry. With 32-byte
    // entries, offsets 64 and 128 give 64 / 32 + 1 = 3 slots.
    unsigned old_nent = djo.blk_ofs == NO_LFN ? 1 : (djo.dptr - djo.blk_ofs) / SZDIRE + 1;
    if (same_dir && nent <= old_nent) {
        uint32_t first = djo.blk_ofs == NO_LFN ? djo.dptr : djo.blk_ofs;
        // The new set is aligned to end at the old short entry, which keeps its slot. If three
        // slots at 64, 96 and 128 shrink to two, keep is 96: slot 64 is marked deleted and the
        // name is written at 96 and 128.
        uint32_t keep = djo.dptr - (nent - 1) * SZDIRE;
        res = dir_sdi(&djn, first);
        for (; res == FR_OK && djn.dptr < keep; res = dir_next(&djn, false)) {
            uint8_t *e = dir_load(&djn);
            if (!e) return FR_DISK_ERR;
            e[DIR_Name] = DDEM;
            fs->wflag = 1;
        }
        if (res == FR_OK) res = dir_write_name(&djn, nent, false);
        return res == FR_OK ? sync_fs(fs) : res;
    }
    res = dir_alloc(&djn, nent);
    if (res == FR_OK) res = dir_write_name(&djn, nent, true);
    if (res != FR_OK) return res;
    uint8_t *e = dir_entry(&djn);
    // Everything from the creation time to the end of the entry is carried over, including start
    // cluster and size. The name, attribute and case flags lie before that point, so the new
    // name's own flags survive.
    memcpy(e + DIR_CrtTime10, old_ent + DIR_CrtTime10, SZDIRE - DIR_CrtTime10);
    e[DIR_Attr] = uint8_t(old_ent[DIR_Attr] | (is_dir ? 0 : AM_ARC));
    fs->wflag = 1;
    if (is_dir && !same_dir) {
        LBA_t sect = clust2sect(fs, clst);
        if (!sect) return FR_INT_ERR;
        if ((res = win_move(fs, sect)) != FR_OK) return res;
        // ".." is the second entry of the directory's first sector. It is changed only if it
        // really has that name, so an unusual directory is not overwritten.
        uint8_t *dotdot = fs->win + SZDIRE;
        if (dotdot[DIR_Name] == '.' && dotdot[DIR_Name + 1] == '.') {
            st_clust(fs, dotdot, djn.sclust);
            fs->wflag = 1;
        }
    }
    res = dir_remove(&djo);
    return res == FR_OK ? sync_fs(fs) : res;
}

// ---- volume label ----------------------------------------------------------------------------

namespace {

// Positions dp at the root's label entry; FR_NO_FILE when there is none.
FRESULT find_label(FATFS *fs, DIR *dp) {
    dp->fs = fs;
    dp->sclust = 0;
    FRESULT res = dir_sdi(dp, 0);
    while (res == FR_OK) {
        const uint8_t *e = dir_load(dp);
        if (!e) return FR_DISK_ERR;
        if (e[DIR_Name] == 0) return FR_NO_FILE;
        uint8_t attr = e[DIR_Attr] & AM_MASK;
        // Long-name entries carry the volume bit as part of their attribute value, so they must be
        // ruled out before that bit is tested.
        if (e[DIR_Name] != DDEM && attr != AM_LFN && (attr & AM_VOL)) return FR_OK;
        res = dir_next(dp, false);
    }
    return res;
}

// Offset of the label copy in the boot sector, or 0 when it has no extended fields.
unsigned boot_label_offset(const FATFS *fs, const uint8_t *boot) {
    // The extended fields sit at different offsets on FAT32 and on the smaller types, so the type
    // selects both the signature byte and the label position.
    unsigned sig = fs->fs_type == FS_FAT32 ? BS_BootSig32 : BS_BootSig;
    if (boot[sig] != 0x29) return 0;
    return fs->fs_type == FS_FAT32 ? BS_VolLab32 : BS_VolLab;
}

// Copies the label into the boot sector (and its FAT32 backup), as other systems
// read it from there too.
FRESULT put_boot_label(FATFS *fs, const uint8_t *label) {
    FRESULT res = win_move(fs, fs->volbase);
    if (res != FR_OK) return res;
    unsigned ofs = boot_label_offset(fs, fs->win);
    if (!ofs) return FR_OK;
    memcpy(fs->win + ofs, label, 11);
    fs->wflag = 1;
    if (fs->fs_type == FS_FAT32) {
        unsigned backup = ld16(fs->win + BPB_BkBootSec32);
        unsigned rsvd = ld16(fs->win + BPB_RsvdSecCnt);
        // Both fields are read before win_move replaces the sector. The backup must lie inside the
        // reserved area and not be sector 0, or the label would be written over other data.
        if (backup && backup < rsvd) {
            uint8_t *b = fs->win;
            if ((res = win_move(fs, fs->volbase + backup)) != FR_OK) return res;
            // The same buffer now holds the backup sector. It is changed only if it ends in the
            // boot signature and keeps its label at the same offset.
            if (ld16(b + BS_55AA) == 0xAA55 && boot_label_offset(fs, b) == ofs) {
                memcpy(b + ofs, label, 11);
                fs->wflag = 1;
            }
        }
    }
    return FR_OK;
}

} // namespace

// The whole label is converted and checked before anything on the disk changes. An empty label, or
// one of spaces only, removes the root entry and puts "NO NAME" in the boot sector.
FRESULT f_setlabel(FATFS *fs, const char *label) {
    FRESULT res = check_volume(fs, true);
    if (res != FR_OK) return res;
    uint8_t name[11];
    memset(name, ' ', 11);
    unsigned n = 0;
    for (const char *p = label; *p;) {
        uint32_t c = fat_utf8_decode(&p);
        if (c == FAT_BAD_CHAR || c >= 0x10000 || c < 0x20 || (c < 0x80 && strchr("\"*+,./:;<=>?[\\]|", int(c)))) {
            return FR_INVALID_NAME;
        }
        uint8_t b = fat_oem_from_unicode(fat_upcase(uint16_t(c)));
        if (!b) b = fat_oem_from_unicode(c); // the page has no upper-case form
        // The limit applies before trailing spaces are trimmed, so a twelfth character is refused
        // even if it is a space.
        if (!b || n >= 11) return FR_INVALID_NAME;
        // DDEM in the first byte marks a deleted slot, so RDDEM is stored in its place and
        // f_getlabel converts it back.
        if (n == 0 && b == DDEM) b = RDDEM;
        name[n++] = b;
    }
    while (n && name[n - 1] == ' ') n--;

    DIR dj;
    res = find_label(fs, &dj);
    if (res == FR_NO_FILE && n) {
        // find_label has left dj set to the root, so the new slot is allocated there.
        res = dir_alloc(&dj, 1);
        if (res == FR_OK) {
            uint8_t *e = dir_load(&dj);
            if (!e) return FR_DISK_ERR;
            memset(e, 0, SZDIRE);
            e[DIR_Attr] = AM_VOL;
        }
    } else if (res == FR_NO_FILE) {
        res = FR_OK; // nothing to remove
    } else if (res == FR_OK && !n) {
        dir_entry(&dj)[DIR_Name] = DDEM;
        fs->wflag = 1;
    }
    if (res != FR_OK) return res;
    if (n) {
        uint8_t *e = dir_load(&dj);
        if (!e) return FR_DISK_ERR;
        memcpy(e, name, 11);
        stamp_entry(e, false);
        fs->wflag = 1;
    }
    res = put_boot_label(fs, n ? name : reinterpret_cast<const uint8_t *>("NO NAME    "));
    return res == FR_OK ? sync_fs(fs) : res;
}

// Both outputs are optional, and a volume without a label gives an empty string and FR_OK. Code
// page 437 characters take up to 3 bytes in UTF-8, so label needs room for 11 * 3 + 1 = 34 bytes.
FRESULT f_getlabel(FATFS *fs, char *label, uint32_t *vsn) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) return res;
    if (label) {
        DIR dj;
        res = find_label(fs, &dj);
        label[0] = 0;
        if (res == FR_NO_FILE) res = FR_OK;
        else if (res == FR_OK) {
            const uint8_t *e = dir_entry(&dj);
            unsigned len = 11, n = 0;
            while (len && e[len - 1] == ' ') len--;
            for (unsigned i = 0; i < len; i++) {
                uint8_t b = (i == 0 && e[i] == RDDEM) ? DDEM : e[i];
                n += fat_utf8_encode(fat_unicode_from_oem(b), label + n);
            }
            label[n] = 0;
        }
        if (res != FR_OK) return res;
    }
    if (vsn) {
        if ((res = win_move(fs, fs->volbase)) != FR_OK) return res;
        *vsn = ld32(fs->win + (fs->fs_type == FS_FAT32 ? BS_VolID32 : BS_VolID));
    }
    return FR_OK;
}
