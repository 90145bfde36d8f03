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

// Flags of parse_compile_execute.
#define PYEXEC_PRINT_EOF (0x01)            // frame the output with 0x04 (raw REPL)
#define PYEXEC_COMPILE_AS_REPL (0x04)      // interactive input: expression results are printed
#define PYEXEC_SOURCE_VSTR (0x10)          // the source is a vstr_t
#define PYEXEC_SOURCE_FILENAME (0x20)      // the source is a NUL-terminated file name
#define PYEXEC_SOURCE_READER (0x40)        // the source is a pv_reader_t (raw paste)
#define PYEXEC_KEEP_INTERRUPT_CHAR (0x80)  // leave the interrupt character as it is
#define PYEXEC_SOURCE_HOST_FILE (0x100)    // the file name is the host's (`tessaly run`)

// Compiles and runs one piece of source; input_kind is the parser's single-input (0)
// or file-input (1). Errors are printed with their traceback; returns 0 or one of the
// results above, and fills `result` (may be null) the same way.
int parse_compile_execute(const void *source, int input_kind, int flags, pyexec_result_t *result);
// Runs the named file as a program (file input).
int pyexec_file(const char *filename, pyexec_result_t *result);
// Runs a file of the host (the program of `tessaly run FILE`).
int pyexec_host_file(const char *filename, pyexec_result_t *result);
int pyexec_friendly_repl(void);
int pyexec_raw_repl(void);
