// Files on FAT volumes: FileIO (binary) and TextIOWrapper (text) objects over a
// library file record, reached through the stream protocol. Opening parses the mode
// text; files opened only for reading get a fast-seek cluster map when memory allows.
#include <errno.h>
#include <string.h>

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

struct pv_obj_vfs_fat_file_t {
    pv_obj_base_t base;
    // The volume object: fp.fs points inside it, which alone would not keep it alive.
    pv_obj_t vfs;
    FIL fp;
};

pv_obj_vfs_fat_file_t *file_of(pv_obj_t self_in) {
    return (pv_obj_vfs_fat_file_t *)PV_OBJ_TO_PTR(self_in);
}

void file_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_printf(print, "<io.%q %p>", pv_obj_get_type_name(self_in), PV_OBJ_TO_PTR(self_in));
}

pv_uint_t file_read(pv_obj_t self_in, void *buf, pv_uint_t size, int *errcode) {
    pv_obj_vfs_fat_file_t *self = file_of(self_in);
    unsigned got = 0;
    FRESULT res = f_read(&self->fp, buf, size, &got);
    if (res != FR_OK) {
        *errcode = pv_vfs_fat_errno(res);
        return PV_STREAM_ERROR;
    }
    return got;
}

pv_uint_t file_write(pv_obj_t self_in, const void *buf, pv_uint_t size, int *errcode) {
    pv_obj_vfs_fat_file_t *self = file_of(self_in);
    unsigned put = 0;
    FRESULT res = f_write(&self->fp, buf, size, &put);
    if (res != FR_OK) {
        *errcode = pv_vfs_fat_errno(res);
        return PV_STREAM_ERROR;
    }
    if (put != size) {
        // A short write: the volume is full.
        *errcode = ENOSPC;
        return PV_STREAM_ERROR;
    }
    return put;
}

void file_close(pv_obj_vfs_fat_file_t *self) {
    if (self->fp.fs != nullptr) {
        f_close(&self->fp);
        self->fp.fs = nullptr;
    }
    self->fp.cltbl = nullptr;
}

// The position a seek asks for, or false when it lies before the start or beyond what
// a FAT file can hold (the last offset also means "build the fast-seek map").
bool seek_target(const FIL *fp, const pv_stream_seek_t *seek, FSIZE_t *target) {
    int64_t ref;
    switch (seek->whence) {
        case 0:
            ref = 0;
            break;
        case 1:
            ref = f_tell(fp);
            break;
        case 2:
            ref = f_size(fp);
            break;
        default:
            return false;
    }
    int64_t pos = ref + seek->offset;
    if (pos < 0 || pos >= (int64_t)FF_CREATE_LINKMAP) {
        return false;
    }
    *target = (FSIZE_t)pos;
    return true;
}

pv_uint_t file_ioctl(pv_obj_t self_in, pv_uint_t request, uintptr_t arg, int *errcode) {
    pv_obj_vfs_fat_file_t *self = file_of(self_in);
    FRESULT res;
    switch (request) {
        case PV_STREAM_SEEK: {
            pv_stream_seek_t *seek = (pv_stream_seek_t *)arg;
            FSIZE_t target;
            if (!seek_target(&self->fp, seek, &target)) {
                *errcode = EINVAL;
                return PV_STREAM_ERROR;
            }
            res = f_lseek(&self->fp, target);
            if (res == FR_OK) {
                seek->offset = (pv_int_t)f_tell(&self->fp);
            }
            break;
        }
        case PV_STREAM_FLUSH:
            res = f_sync(&self->fp);
            break;
        case PV_STREAM_CLOSE:
            file_close(self);
            return 0;
        default:
            // No preferred buffer size or anything else.
            *errcode = EINVAL;
            return PV_STREAM_ERROR;
    }
    if (res != FR_OK) {
        *errcode = pv_vfs_fat_errno(res);
        return PV_STREAM_ERROR;
    }
    return 0;
}

pv_obj_t file___enter__(pv_obj_t self_in) {
    return self_in;
}
PV_DEFINE_CONST_FUN_OBJ_1(file___enter___obj, file___enter__);

// The finaliser: a file dropped while open is closed, and errors are of no one's concern.
pv_obj_t file___del__(pv_obj_t self_in) {
    file_close(file_of(self_in));
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_1(file___del___obj, file___del__);

const pv_rom_map_elem_t file_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_read), PV_ROM_PTR(&pv_stream_read_obj)},
    {PV_ROM_QSTR(PV_QSTR_readinto), PV_ROM_PTR(&pv_stream_readinto_obj)},
    {PV_ROM_QSTR(PV_QSTR_readline), PV_ROM_PTR(&pv_stream_unbuffered_readline_obj)},
    {PV_ROM_QSTR(PV_QSTR_readlines), PV_ROM_PTR(&pv_stream_unbuffered_readlines_obj)},
    {PV_ROM_QSTR(PV_QSTR_write), PV_ROM_PTR(&pv_stream_write_obj)},
    {PV_ROM_QSTR(PV_QSTR_flush), PV_ROM_PTR(&pv_stream_flush_obj)},
    {PV_ROM_QSTR(PV_QSTR_close), PV_ROM_PTR(&pv_stream_close_obj)},
    {PV_ROM_QSTR(PV_QSTR_seek), PV_ROM_PTR(&pv_stream_seek_obj)},
    {PV_ROM_QSTR(PV_QSTR_tell), PV_ROM_PTR(&pv_stream_tell_obj)},
    {PV_ROM_QSTR(PV_QSTR___del__), PV_ROM_PTR(&file___del___obj)},
    {PV_ROM_QSTR(PV_QSTR___enter__), PV_ROM_PTR(&file___enter___obj)},
    {PV_ROM_QSTR(PV_QSTR___exit__), PV_ROM_PTR(&pv_stream___exit___obj)},
};
PV_DEFINE_CONST_DICT(file_locals_dict, file_locals_dict_table);

const pv_stream_p_t fileio_stream_p = {
    PV_QSTR_protocol_stream, file_read, file_write, file_ioctl, 0, 0, 0, 0,
};

const pv_stream_p_t textio_stream_p = {
    PV_QSTR_protocol_stream, file_read, file_write, file_ioctl, 1, 0, 0, 0,
};

// FA_ bits of an open() mode: exactly one of r, w, x, a; at most one of b and t;
// at most one +. Text unless b is given.
uint8_t parse_mode(pv_obj_t mode_in, const pv_obj_type_t **type) {
    if (!pv_obj_is_str(mode_in)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("%q must be of type %q, not %q"), PV_QSTR_mode, PV_QSTR_str,
                                pv_obj_get_type_name(mode_in));
    }
    size_t len;
    const char *mode = pv_obj_str_get_data(mode_in, &len);
    uint8_t fa = 0;
    unsigned primary = 0, kind = 0, plus = 0;
    *type = &pv_type_vfs_fat_textio;
    for (size_t i = 0; i < len; i++) {
        switch (mode[i]) {
            case 'r':
                fa |= FA_READ;
                primary++;
                break;
            case 'w':
                fa |= FA_WRITE | FA_CREATE_ALWAYS;
                primary++;
                break;
            case 'x':
                fa |= FA_WRITE | FA_CREATE_NEW;
                primary++;
                break;
            case 'a':
                fa |= FA_WRITE | FA_OPEN_APPEND;
                primary++;
                break;
            case '+':
                fa |= FA_READ | FA_WRITE;
                plus++;
                break;
            case 'b':
                *type = &pv_type_vfs_fat_fileio;
                kind++;
                break;
            case 't':
                *type = &pv_type_vfs_fat_textio;
                kind++;
                break;
            default:
                pv_arg_error_invalid(PV_QSTR_mode);
        }
    }
    if (primary != 1 || kind > 1 || plus > 1) {
        pv_arg_error_invalid(PV_QSTR_mode);
    }
    return fa;
}

// Gives a file opened only for reading its cluster map, so that seeks need not walk
// the chain. Sized with a two-word probe; if the map cannot be had, seeks walk.
void attach_fast_seek_map(FIL *fp) {
    uint32_t probe[2] = {PV_ARRAY_SIZE(probe), 0};
    fp->cltbl = probe;
    FRESULT res = f_lseek(fp, FF_CREATE_LINKMAP);
    // A file without clusters fits the probe and needs no map.
    fp->cltbl = nullptr;
    if (res != FR_NOT_ENOUGH_CORE) {
        return;
    }
    uint32_t words = probe[0];
    if (words == 0 || words > SIZE_MAX / sizeof(uint32_t)) {
        return;
    }
    uint32_t *map = (uint32_t *)m_malloc_maybe_without_collect(words * sizeof(uint32_t));
    if (map == nullptr) {
        return;
    }
    map[0] = words;
    fp->cltbl = map;
    if (f_lseek(fp, FF_CREATE_LINKMAP) != FR_OK) {
        fp->cltbl = nullptr;
        m_free(map);
    }
}

}  // namespace

PV_DEFINE_CONST_OBJ_TYPE(pv_type_vfs_fat_fileio, PV_QSTR_FileIO, PV_TYPE_FLAG_ITER_IS_STREAM,
    print, file_print, iternext, pv_stream_unbuffered_iter, protocol, &fileio_stream_p,
    locals_dict, &file_locals_dict);

PV_DEFINE_CONST_OBJ_TYPE(pv_type_vfs_fat_textio, PV_QSTR_TextIOWrapper, PV_TYPE_FLAG_ITER_IS_STREAM,
    print, file_print, iternext, pv_stream_unbuffered_iter, protocol, &textio_stream_p,
    locals_dict, &file_locals_dict);

pv_obj_t pv_vfs_fat_file_open(fs_user_mount_t *vfs, pv_obj_t path_in, pv_obj_t mode_in) {
    const pv_obj_type_t *type;
    uint8_t fa = parse_mode(mode_in, &type);
    const char *path = pv_vfs_fat_path(path_in);
    if (fa & FA_WRITE) {
        // Refused before the disk is touched.
        pv_vfs_fat_check_writable(vfs);
    }
    pv_obj_vfs_fat_file_t *o =
        (pv_obj_vfs_fat_file_t *)pv_obj_malloc_with_finaliser_helper(sizeof(pv_obj_vfs_fat_file_t), type);
    o->vfs = PV_OBJ_FROM_PTR(vfs);
    FRESULT res = f_open(&vfs->fatfs, &o->fp, path, fa);
    if (res != FR_OK) {
        o->fp.fs = nullptr;
        pv_raise_OSError_errno_str(pv_vfs_fat_errno(res), path_in);
    }
    if (fa == FA_READ) {
        attach_fast_seek_map(&o->fp);
    }
    return PV_OBJ_FROM_PTR(o);
}
