// The execution front-end: running a file, and the friendly and raw REPLs.
#pragma once

#include <stdint.h>

#include "py/obj.h"

// How an execution ended: 0 ran to the end, or one of these (FORCED_EXIT is or-ed
// with the SystemExit code).
#define PYEXEC_RESULT_EXCEPTION (1)
#define PYEXEC_RESULT_KEYBOARD_INTERRUPT (130)
#define PYEXEC_RESULT_FORCED_EXIT (0x100)
#define PYEXEC_RESULT_RELOAD (0x800)

struct pyexec_result_t {
    int return_code;
    pv_obj_t exception;  // the exception object when return_code is not 0, else null
    int exception_line;  // line of the first traceback entry, -1 if none
    char exception_filename[33];
};

enum pyexec_mode_kind_t : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
};

extern pyexec_mode_kind_t pyexec_mode_kind;

int pyexec_file(const char *filename, pyexec_result_t *result);
int pyexec_friendly_repl(void);
int pyexec_raw_repl(void);
