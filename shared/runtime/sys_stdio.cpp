// The console's stdio streams. Reads take whole requests byte by byte from the
// console (a carriage return arrives as a line feed); writes go out with newline
// conversion; only descriptor 0 reads and only 1 and 2 write.
#include "shared/runtime/sys_stdio.h"

#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/shared/serial.h"

namespace {

// errno values of the console streams.
constexpr int STDIO_EPERM = 1;
constexpr int STDIO_EINVAL = 22;
// ioctl request: poll for readiness (the flags to test are the argument).
constexpr pv_uint_t STDIO_IOCTL_POLL = 3;

const sys_stdio_obj_t *as_stdio(pv_obj_t o) { return static_cast<const sys_stdio_obj_t *>(PV_OBJ_TO_PTR(o)); }

pv_uint_t stdio_read(pv_obj_t self_in, void *buf, pv_uint_t size, int *errcode) {
    if (as_stdio(self_in)->fd != 0) {
        *errcode = STDIO_EPERM;
        return PV_STREAM_ERROR;
    }
    uint8_t *out = static_cast<uint8_t *>(buf);
    for (pv_uint_t i = 0; i < size; i++) {
        int c = pv_hal_stdin_rx_chr();
        out[i] = c == '\r' ? '\n' : static_cast<uint8_t>(c);
    }
    return size;
}

pv_uint_t stdio_write(pv_obj_t self_in, const void *buf, pv_uint_t size, int *errcode) {
    int fd = as_stdio(self_in)->fd;
    if (fd != 1 && fd != 2) {
        *errcode = STDIO_EPERM;
        return PV_STREAM_ERROR;
    }
    pv_hal_stdout_tx_strn_cooked(static_cast<const char *>(buf), size);
    return size;
}

pv_uint_t stdio_ioctl(pv_obj_t, pv_uint_t request, uintptr_t arg, int *errcode) {
    if (request == STDIO_IOCTL_POLL) {
        return pv_hal_stdio_poll(arg);
    }
    if (request == PV_STREAM_CLOSE) {
        return 0;
    }
    *errcode = STDIO_EINVAL;
    return PV_STREAM_ERROR;
}

void stdio_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t) {
    pv_printf(print, "<io.%q %d>", static_cast<qstr>(PV_QSTR_TextIOWrapper), as_stdio(self_in)->fd);
}

pv_obj_t stdio___enter__(pv_obj_t self_in) { return self_in; }
PV_DEFINE_CONST_FUN_OBJ_1(stdio___enter___obj, stdio___enter__);

const pv_rom_map_elem_t stdio_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_read), PV_ROM_PTR(&pv_stream_read_obj)},
    {PV_ROM_QSTR(PV_QSTR_readinto), PV_ROM_PTR(&pv_stream_readinto_obj)},
    {PV_ROM_QSTR(PV_QSTR_readline), PV_ROM_PTR(&pv_stream_unbuffered_readline_obj)},
    {PV_ROM_QSTR(PV_QSTR_readlines), PV_ROM_PTR(&pv_stream_unbuffered_readlines_obj)},
    {PV_ROM_QSTR(PV_QSTR_write), PV_ROM_PTR(&pv_stream_write_obj)},
    {PV_ROM_QSTR(PV_QSTR_close), PV_ROM_PTR(&pv_stream_close_obj)},
    {PV_ROM_QSTR(PV_QSTR___enter__), PV_ROM_PTR(&stdio___enter___obj)},
    {PV_ROM_QSTR(PV_QSTR___exit__), PV_ROM_PTR(&pv_stream___exit___obj)},
};
PV_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_dict_table);

const pv_stream_p_t stdio_stream_p = {
    PV_QSTR_protocol_stream, stdio_read, stdio_write, stdio_ioctl, 1, 0, 0, 0,
};

}  // namespace

PV_DEFINE_CONST_OBJ_TYPE(pv_type_textiowrapper, PV_QSTR_TextIOWrapper, PV_TYPE_FLAG_ITER_IS_STREAM,
    print, stdio_print, iternext, pv_stream_unbuffered_iter, protocol, &stdio_stream_p, locals_dict,
    &stdio_locals_dict);

const sys_stdio_obj_t pv_sys_stdin_obj = {{&pv_type_textiowrapper}, 0};
const sys_stdio_obj_t pv_sys_stdout_obj = {{&pv_type_textiowrapper}, 1};
const sys_stdio_obj_t pv_sys_stderr_obj = {{&pv_type_textiowrapper}, 2};

// The runtime's printer to sys.stdout: through that stream object's write.
const pv_print_t pv_sys_stdout_print = {const_cast<sys_stdio_obj_t *>(&pv_sys_stdout_obj), pv_stream_write_adaptor};
