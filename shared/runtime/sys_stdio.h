// sys.stdin, sys.stdout and sys.stderr: three constant text streams over the console,
// holding the descriptor numbers 0, 1 and 2.
#pragma once

#include "py/obj.h"

struct sys_stdio_obj_t {
    pv_obj_base_t base;
    int fd;
};

extern const pv_obj_type_t pv_type_textiowrapper;
extern const sys_stdio_obj_t pv_sys_stdin_obj;
extern const sys_stdio_obj_t pv_sys_stdout_obj;
extern const sys_stdio_obj_t pv_sys_stderr_obj;
