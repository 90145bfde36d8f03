// The errno numbers the system reports, with their symbolic names: one table for the
// errno module's constants and errorcode dict and for the exception printer's texts.
#pragma once

#include "py/qstr.h"

// X(name qstr, number), in the errno module's order.
#define PV_ERRNO_TABLE(X) \
    X(PV_QSTR_EPERM, 1) \
    X(PV_QSTR_ENOENT, 2) \
    X(PV_QSTR_EIO, 5) \
    X(PV_QSTR_EBADF, 9) \
    X(PV_QSTR_EAGAIN, 11) \
    X(PV_QSTR_ENOMEM, 12) \
    X(PV_QSTR_EACCES, 13) \
    X(PV_QSTR_EEXIST, 17) \
    X(PV_QSTR_ENODEV, 19) \
    X(PV_QSTR_EISDIR, 21) \
    X(PV_QSTR_EINVAL, 22) \
    X(PV_QSTR_ENOSPC, 28) \
    X(PV_QSTR_EROFS, 30) \
    X(PV_QSTR_EOPNOTSUPP, 95) \
    X(PV_QSTR_EADDRINUSE, 112) \
    X(PV_QSTR_ECONNABORTED, 113) \
    X(PV_QSTR_ECONNRESET, 104) \
    X(PV_QSTR_ENOBUFS, 105) \
    X(PV_QSTR_ENOTCONN, 128) \
    X(PV_QSTR_ETIMEDOUT, 116) \
    X(PV_QSTR_ECONNREFUSED, 111) \
    X(PV_QSTR_EHOSTUNREACH, 118) \
    X(PV_QSTR_EALREADY, 120) \
    X(PV_QSTR_EINPROGRESS, 119)
