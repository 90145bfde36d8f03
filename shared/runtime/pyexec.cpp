// The execution front-end: one routine compiles and runs Python source from a file, a
// string builder or a byte reader and reports how it ended. The REPLs around it are in
// pyrepl.cpp.
#include "shared/runtime/pyexec.h"

#include <string.h>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/vstr.h"
#include "supervisor/shared/serial.h"
#include "supervisor/host_run.h"
#include "supervisor/shared/version.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

namespace {

constexpr int CHAR_CTRL_C = 3;

// The lexer over the source the flags name.
pv_lexer_t *new_lexer(const void *source, int flags) {
    if (flags & PYEXEC_SOURCE_VSTR) {
        const vstr_t *vstr = static_cast<const vstr_t *>(source);
        return pv_lexer_new_from_str_len(PV_QSTR__lt_stdin_gt_, vstr->buf, vstr->len, 0);
    }
    if (flags & PYEXEC_SOURCE_READER) {
        return pv_lexer_new(PV_QSTR__lt_stdin_gt_, *static_cast<const pv_reader_t *>(source));
    }
    qstr filename = qstr_from_str(static_cast<const char *>(source));
    if (flags & PYEXEC_SOURCE_HOST_FILE) {
        pv_reader_t reader;
        pv_reader_new_host_file(&reader, filename);
        return pv_lexer_new(filename, reader);
    }
    return pv_lexer_new_from_file(filename);
}

// The exit code a SystemExit carries: None is 0, an int its value; anything else is
// printed and counts as 1.
int system_exit_code(pv_obj_t exc) {
    pv_obj_t value = pv_obj_exception_get_value(exc);
    if (value == pv_const_none) {
        return 0;
    }
    if (pv_obj_is_small_int(value) || pv_obj_is_type(value, &pv_type_int)) {
        return static_cast<int>(pv_obj_get_int_truncated(value));
    }
    pv_obj_print_helper(&pv_plat_print, value, PRINT_STR);
    pv_print_str(&pv_plat_print, "\n");
    return 1;
}

// Where the exception was raised: the innermost traceback entry.
void store_exception_location(pv_obj_t exc, pyexec_result_t *result) {
    result->exception_line = -1;
    result->exception_filename[0] = '\0';
    if (!pv_obj_is_exception_instance(exc)) {
        return;
    }
    size_t n, *entries;
    pv_obj_exception_get_traceback(exc, &n, &entries);
    if (n == 0) {
        return;
    }
    result->exception_line = static_cast<int>(entries[1]);
    size_t len;
    const char *file = reinterpret_cast<const char *>(qstr_data(static_cast<qstr>(entries[0]), &len));
    size_t room = sizeof(result->exception_filename) - 1;
    if (len > room) {
        len = room;
    }
    memcpy(result->exception_filename, file, len);
    result->exception_filename[len] = '\0';
}

}  // namespace

int parse_compile_execute(const void *source, int input_kind, int flags, pyexec_result_t *result) {
    int ret;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        pv_lexer_t *lex = new_lexer(source, flags);
        qstr source_name = lex->source_name;
        if (input_kind == PV_PARSE_FILE_INPUT) {
            pv_store_global(PV_QSTR___file__, PV_OBJ_NEW_QSTR(source_name));
        }
        // The parser frees the lexer (and closes its reader) in every outcome.
        pv_parse_tree_t tree = pv_parse(lex, static_cast<pv_parse_input_kind_t>(input_kind));
        pv_obj_t module_fun = pv_compile(&tree, source_name, (flags & PYEXEC_COMPILE_AS_REPL) != 0);
        if (input_kind == PV_PARSE_FILE_INPUT) {
            // The parse tree is garbage now; the program starts with the heap tidy.
            gc_collect();
        }
        if (!(flags & PYEXEC_KEEP_INTERRUPT_CHAR)) {
            pv_hal_set_interrupt_char(CHAR_CTRL_C);
        }
        pv_call_function_0(module_fun);
        pv_hal_set_interrupt_char(-1);
        // A Ctrl-C that came during the last instructions still counts.
        pv_handle_pending_internal(PV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        nlr_pop();
        if (flags & PYEXEC_PRINT_EOF) {
            serial_write("\x04");
        }
        ret = 0;
    } else {
        pv_obj_t exc = PV_OBJ_FROM_PTR(nlr.ret_val);
        pv_hal_set_interrupt_char(-1);
        pv_handle_pending_internal(PV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        if (flags & PYEXEC_SOURCE_READER) {
            // Lets a host stream that ended early finish its framing (the raw-paste
            // reader's close does nothing once the stream has ended).
            const pv_reader_t *reader = static_cast<const pv_reader_t *>(source);
            reader->close(reader->data);
        }
        if (flags & PYEXEC_PRINT_EOF) {
            serial_write("\x04");
        }
        if (pv_obj_is_exception_instance(exc) && pv_obj_exception_match(exc, &pv_type_SystemExit)) {
            ret = system_exit_code(exc) | PYEXEC_RESULT_FORCED_EXIT;
        } else if (exc == pv_reload_exception_obj()) {
            ret = PYEXEC_RESULT_RELOAD;
        } else {
            pv_obj_print_exception(&pv_plat_print, exc);
            bool interrupted = pv_obj_is_exception_instance(exc) &&
                               pv_obj_exception_match(exc, &pv_type_KeyboardInterrupt);
            ret = interrupted ? PYEXEC_RESULT_KEYBOARD_INTERRUPT : PYEXEC_RESULT_EXCEPTION;
        }
        if (result != nullptr) {
            result->exception = exc;
            store_exception_location(exc, result);
        }
    }
    if (result != nullptr) {
        result->return_code = ret;
        if (ret == 0) {
            result->exception = PV_OBJ_NULL;
            result->exception_line = -1;
            result->exception_filename[0] = '\0';
        }
    }
    if (flags & PYEXEC_PRINT_EOF) {
        // Ends the error text (empty after a clean run).
        serial_write("\x04");
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, PV_PARSE_FILE_INPUT, PYEXEC_SOURCE_FILENAME, result);
}

int pyexec_host_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, PV_PARSE_FILE_INPUT, PYEXEC_SOURCE_FILENAME | PYEXEC_SOURCE_HOST_FILE,
                                 result);
}
