// Exceptions: the exception object and traceback records, the native exception
// hierarchy, construction (which never fails for lack of memory), messages formatted
// from stored compressed texts, and the raise helpers every native function uses.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "supervisor/shared/messages.h"

struct pv_print_t;

// Entries of three words: source file qstr, line number, function-name qstr (0: none).
struct pv_obj_traceback_t {
    pv_obj_base_t base;
    uint16_t alloc;  // words
    uint16_t len;    // words
    size_t *data;
};

struct pv_obj_exception_t {
    pv_obj_base_t base;
    pv_obj_tuple_t *args;
    pv_obj_traceback_t *traceback;  // &pv_const_empty_traceback_obj when none
    pv_obj_t cause;                 // exception or null
    pv_obj_t context;               // exception or null
    bool suppress_context;
    bool marked;                    // only while printing a chain
};

extern const pv_obj_type_t pv_type_traceback;
extern const pv_obj_traceback_t pv_const_empty_traceback_obj;

// The hierarchy (all share constructor, printer and attribute function).
extern const pv_obj_type_t pv_type_BaseException;
extern const pv_obj_type_t pv_type_SystemExit;
extern const pv_obj_type_t pv_type_KeyboardInterrupt;
extern const pv_obj_type_t pv_type_ReloadException;
extern const pv_obj_type_t pv_type_GeneratorExit;
extern const pv_obj_type_t pv_type_Exception;
extern const pv_obj_type_t pv_type_StopIteration;
extern const pv_obj_type_t pv_type_StopAsyncIteration;
extern const pv_obj_type_t pv_type_ArithmeticError;
extern const pv_obj_type_t pv_type_OverflowError;
extern const pv_obj_type_t pv_type_ZeroDivisionError;
extern const pv_obj_type_t pv_type_AssertionError;
extern const pv_obj_type_t pv_type_AttributeError;
extern const pv_obj_type_t pv_type_EOFError;
extern const pv_obj_type_t pv_type_ImportError;
extern const pv_obj_type_t pv_type_LookupError;
extern const pv_obj_type_t pv_type_IndexError;
extern const pv_obj_type_t pv_type_KeyError;
extern const pv_obj_type_t pv_type_MemoryError;
extern const pv_obj_type_t pv_type_NameError;
extern const pv_obj_type_t pv_type_OSError;
extern const pv_obj_type_t pv_type_ConnectionError;
extern const pv_obj_type_t pv_type_BrokenPipeError;
extern const pv_obj_type_t pv_type_TimeoutError;
extern const pv_obj_type_t pv_type_RuntimeError;
extern const pv_obj_type_t pv_type_NotImplementedError;
extern const pv_obj_type_t pv_type_SyntaxError;
extern const pv_obj_type_t pv_type_IndentationError;
extern const pv_obj_type_t pv_type_TypeError;
extern const pv_obj_type_t pv_type_ValueError;
extern const pv_obj_type_t pv_type_UnicodeError;
extern const pv_obj_type_t pv_type_Warning;
extern const pv_obj_type_t pv_type_FutureWarning;

// Slots shared by every exception type.
pv_obj_t pv_obj_exception_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args);
void pv_obj_exception_print(const pv_print_t *print, pv_obj_t o, pv_print_kind_t kind);
void pv_obj_exception_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest);

// Construction: memory exhaustion gives the emergency object or fewer arguments,
// never an error. The type must use the shared constructor.
pv_obj_t pv_obj_new_exception(const pv_obj_type_t *exc_type);
pv_obj_t pv_obj_new_exception_args(const pv_obj_type_t *exc_type, size_t n_args, const pv_obj_t *args);
pv_obj_t pv_obj_new_exception_arg1(const pv_obj_type_t *exc_type, pv_obj_t arg);
pv_obj_t pv_obj_new_exception_msg(const pv_obj_type_t *exc_type, pv_rom_error_text_t msg);
pv_obj_t pv_obj_new_exception_msg_varg(const pv_obj_type_t *exc_type, pv_rom_error_text_t fmt, ...);
pv_obj_t pv_obj_new_exception_msg_vlist(const pv_obj_type_t *exc_type, pv_rom_error_text_t fmt, va_list args);
// Makes a record a fresh exception of exc_type with no arguments (the preallocated ones).
void pv_obj_exception_initialize0(pv_obj_exception_t *exc, const pv_obj_type_t *exc_type);

bool pv_obj_is_exception_type(pv_obj_t o);
bool pv_obj_is_exception_instance(pv_obj_t o);
bool pv_obj_is_native_exception_instance(pv_obj_t o);
// exc (or its type, when exc is an instance) is exc_type or derives from it.
bool pv_obj_exception_match(pv_obj_t exc, const pv_obj_type_t *exc_type);
pv_obj_exception_t *pv_obj_exception_get_native(pv_obj_t self_in);
pv_obj_t pv_obj_exception_get_value(pv_obj_t self_in);
void pv_obj_exception_clear_traceback(pv_obj_t self_in);
void pv_obj_exception_add_traceback(pv_obj_t self_in, qstr file, size_t line, qstr block);
void pv_obj_exception_get_traceback(pv_obj_t self_in, size_t *n, size_t **values);

// Printing with the traceback and the chained causes; limit 0 prints every entry.
void pv_obj_print_exception(const pv_print_t *print, pv_obj_t exc);
void pv_obj_print_exception_with_limit(const pv_print_t *print, pv_obj_t exc, pv_int_t limit);

// The text of an errno number (the nine fixed texts, else the symbolic name), or null.
const char *pv_common_errno_to_str(pv_obj_t errno_val, char *buf, size_t len);

// Raising: build the exception and jump to the innermost handler. A null msg makes an
// exception without arguments.
[[noreturn]] void pv_raise_obj(pv_obj_t exc);
[[noreturn]] void pv_raise_msg(const pv_obj_type_t *exc_type, pv_rom_error_text_t msg);
[[noreturn]] void pv_raise_msg_varg(const pv_obj_type_t *exc_type, pv_rom_error_text_t fmt, ...);
[[noreturn]] void pv_raise_msg_vlist(const pv_obj_type_t *exc_type, pv_rom_error_text_t fmt, va_list args);
[[noreturn]] void pv_raise_msg_str(const pv_obj_type_t *exc_type, const char *msg);
[[noreturn]] void pv_raise_type_arg(const pv_obj_type_t *exc_type, pv_obj_t arg);
[[noreturn]] void pv_raise_ValueError(pv_rom_error_text_t msg);
[[noreturn]] void pv_raise_ValueError_varg(pv_rom_error_text_t fmt, ...);
[[noreturn]] void pv_raise_TypeError(pv_rom_error_text_t msg);
[[noreturn]] void pv_raise_TypeError_varg(pv_rom_error_text_t fmt, ...);
[[noreturn]] void pv_raise_AttributeError(pv_rom_error_text_t msg);
[[noreturn]] void pv_raise_AttributeError_varg(pv_rom_error_text_t fmt, ...);
[[noreturn]] void pv_raise_RuntimeError(pv_rom_error_text_t msg);
[[noreturn]] void pv_raise_RuntimeError_varg(pv_rom_error_text_t fmt, ...);
[[noreturn]] void pv_raise_IndexError(pv_rom_error_text_t msg);
[[noreturn]] void pv_raise_IndexError_varg(pv_rom_error_text_t fmt, ...);
[[noreturn]] void pv_raise_NotImplementedError(pv_rom_error_text_t msg);
[[noreturn]] void pv_raise_NotImplementedError_varg(pv_rom_error_text_t fmt, ...);
[[noreturn]] void pv_raise_OverflowError_varg(pv_rom_error_text_t fmt, ...);
[[noreturn]] void pv_raise_StopIteration(pv_obj_t arg);
[[noreturn]] void pv_raise_OSError(int errno_);
[[noreturn]] void pv_raise_OSError_msg(pv_rom_error_text_t msg);
[[noreturn]] void pv_raise_OSError_errno_str(int errno_, pv_obj_t str);
[[noreturn]] void pv_raise_TypeError_int_conversion(pv_obj_t arg);
[[noreturn]] void pv_raise_ZeroDivisionError(void);
[[noreturn]] void pv_raise_recursion_depth(void);
