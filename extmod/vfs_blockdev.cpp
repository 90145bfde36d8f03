// The block-device protocol under FAT volumes. A device is either native (C functions
// with a context word, such as the internal drive or an SD card) or a Python object
// with readblocks(block, buf), optionally writeblocks(block, buf), and either
// ioctl(op, arg) or the legacy count() and sync(). The record keeps each method call
// ready to go (method, self, then the argument words), so a transfer only fills in the
// arguments.
#include <errno.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objarray.h"
#include "py/runtime.h"

namespace {

// Words of a prepared call: [0] method, [1] self, then the arguments.
constexpr size_t CALL_METHOD = 0;
constexpr size_t CALL_SELF = 1;
constexpr size_t CALL_ARG0 = 2;
constexpr size_t CALL_ARG1 = 3;
// Native devices keep their C function where a Python call keeps its first argument.
constexpr size_t NATIVE_FUN = 2;

bool is_native(const pv_vfs_blockdev_t *self) {
    return (self->flags & PV_BLOCKDEV_FLAG_NATIVE) != 0;
}

bool has_writeblocks(const pv_vfs_blockdev_t *self) {
    return is_native(self) ? self->writeblocks[NATIVE_FUN] != PV_OBJ_NULL
                           : self->writeblocks[CALL_METHOD] != PV_OBJ_NULL;
}

// What a Python readblocks/writeblocks returned, as 0 or a negative errno: None or
// True is success, False an I/O error, an integer <= 0 is the device's own answer and
// any other value is refused.
int python_result(pv_obj_t ret) {
    if (ret == pv_const_none || ret == pv_const_true) {
        return 0;
    }
    if (ret == pv_const_false) {
        return -EIO;
    }
    if (pv_obj_is_small_int(ret)) {
        pv_int_t value = PV_OBJ_SMALL_INT_VALUE(ret);
        if (value > 0) {
            return -EINVAL;
        }
        // Clamp so that a huge negative answer still reads as an error number.
        return value < -0xFFFF ? -EIO : (int)value;
    }
    if (pv_obj_is_type(ret, &pv_type_int)) {
        return pv_obj_int_sign(ret) < 0 ? -EIO : -EINVAL;
    }
    return -EINVAL;
}

// Blocks as bytes, or 0 when the product does not fit (the caller refuses it).
size_t transfer_bytes(const pv_vfs_blockdev_t *self, size_t num_blocks) {
    size_t block_size = self->block_size;
    if (block_size == 0 || num_blocks > SIZE_MAX / block_size) {
        return 0;
    }
    return num_blocks * block_size;
}

// One readblocks/writeblocks call over len bytes at buf.
int python_transfer(pv_obj_t *call, size_t block_num, size_t len, void *buf) {
    call[CALL_ARG0] = pv_obj_new_int_from_uint(block_num);
    call[CALL_ARG1] = pv_obj_new_bytearray_by_ref(len, buf);
    pv_obj_t ret = pv_call_method_n_kw(2, 0, call);
    // Drop the argument words so the buffer is not kept alive by the record.
    call[CALL_ARG0] = PV_OBJ_NULL;
    call[CALL_ARG1] = PV_OBJ_NULL;
    return python_result(ret);
}

}  // namespace

void pv_vfs_blockdev_init(pv_vfs_blockdev_t *self, pv_obj_t device) {
    const pv_vfs_blockdev_native_p_t *native =
        (const pv_vfs_blockdev_native_p_t *)pv_proto_get(PV_QSTR_protocol_blockdev, device);
    if (native != nullptr) {
        // A native device: its C functions with the object itself as context.
        self->flags |= PV_BLOCKDEV_FLAG_NATIVE | PV_BLOCKDEV_FLAG_HAVE_IOCTL;
        self->readblocks[CALL_SELF] = device;
        self->readblocks[NATIVE_FUN] = (pv_obj_t)(uintptr_t)native->readblocks;
        self->writeblocks[NATIVE_FUN] = (pv_obj_t)(uintptr_t)native->writeblocks;
        self->u.ioctl[NATIVE_FUN] = (pv_obj_t)(uintptr_t)native->ioctl;
        return;
    }
    pv_load_method(device, PV_QSTR_readblocks, self->readblocks);
    // Without writeblocks the device is read-only (writeblocks[0] stays null).
    pv_load_method_maybe(device, PV_QSTR_writeblocks, self->writeblocks);
    pv_load_method_maybe(device, PV_QSTR_ioctl, self->u.ioctl);
    if (self->u.ioctl[CALL_METHOD] != PV_OBJ_NULL) {
        self->flags |= PV_BLOCKDEV_FLAG_HAVE_IOCTL;
    } else {
        // The legacy protocol: count() is required, sync() optional.
        pv_load_method_maybe(device, PV_QSTR_sync, self->u.old.sync);
        pv_load_method(device, PV_QSTR_count, self->u.old.count);
    }
}

int pv_vfs_blockdev_read(pv_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf) {
    size_t len = transfer_bytes(self, num_blocks);
    if (len == 0) {
        return -EINVAL;
    }
    if (is_native(self)) {
        pv_blockdev_read_fn_t fn = (pv_blockdev_read_fn_t)(uintptr_t)self->readblocks[NATIVE_FUN];
        void *ctx = (void *)(uintptr_t)self->readblocks[CALL_SELF];
        return fn(ctx, buf, (uint32_t)block_num, (uint32_t)num_blocks) == 0 ? 0 : -EIO;
    }
    return python_transfer(self->readblocks, block_num, len, buf);
}

int pv_vfs_blockdev_write(pv_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    if (!has_writeblocks(self)) {
        return -EROFS;
    }
    size_t len = transfer_bytes(self, num_blocks);
    if (len == 0) {
        return -EINVAL;
    }
    if (is_native(self)) {
        pv_blockdev_write_fn_t fn = (pv_blockdev_write_fn_t)(uintptr_t)self->writeblocks[NATIVE_FUN];
        void *ctx = (void *)(uintptr_t)self->readblocks[CALL_SELF];
        return fn(ctx, buf, (uint32_t)block_num, (uint32_t)num_blocks) == 0 ? 0 : -EIO;
    }
    // The device sees a bytearray view; it is expected to read it only.
    return python_transfer(self->writeblocks, block_num, len, (void *)buf);
}

bool pv_vfs_blockdev_can_write(const pv_vfs_blockdev_t *self) {
    return has_writeblocks(self);
}

pv_obj_t pv_vfs_blockdev_ioctl(pv_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg) {
    if (self->flags & PV_BLOCKDEV_FLAG_HAVE_IOCTL) {
        if (is_native(self)) {
            pv_blockdev_ioctl_fn_t fn = (pv_blockdev_ioctl_fn_t)(uintptr_t)self->u.ioctl[NATIVE_FUN];
            if (fn == nullptr) {
                return pv_const_none;
            }
            return fn((void *)(uintptr_t)self->readblocks[CALL_SELF], (uint32_t)cmd, (uint32_t)arg);
        }
        self->u.ioctl[CALL_ARG0] = pv_obj_new_int_from_uint(cmd);
        self->u.ioctl[CALL_ARG1] = pv_obj_new_int_from_uint(arg);
        pv_obj_t ret = pv_call_method_n_kw(2, 0, self->u.ioctl);
        self->u.ioctl[CALL_ARG0] = PV_OBJ_NULL;
        self->u.ioctl[CALL_ARG1] = PV_OBJ_NULL;
        return ret;
    }
    // The legacy protocol answers only sync and the block count.
    switch (cmd) {
        case PV_BLOCKDEV_IOCTL_SYNC:
            if (self->u.old.sync[CALL_METHOD] != PV_OBJ_NULL) {
                pv_call_method_n_kw(0, 0, self->u.old.sync);
            }
            return pv_const_none;
        case PV_BLOCKDEV_IOCTL_BLOCK_COUNT:
            return pv_call_method_n_kw(0, 0, self->u.old.count);
        default:
            return pv_const_none;
    }
}
