// io.StringIO and io.BytesIO: in-memory streams over a string builder, reached through
// the stream protocol. An initial str or bytes is borrowed until the first write.
#pragma once

#include "py/obj.h"
#include "py/vstr.h"

struct pv_obj_stringio_t {
    pv_obj_base_t base;
    vstr_t *vstr;      // null once closed
    pv_uint_t pos;     // byte position; may lie beyond the end
    pv_obj_t ref_obj;  // the object whose bytes vstr borrows, or null
};

extern const pv_obj_type_t pv_type_stringio;
extern const pv_obj_type_t pv_type_bytesio;
