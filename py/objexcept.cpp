// Exceptions: the native hierarchy, construction that survives memory exhaustion,
// message formatting from stored texts, attributes, traceback recording and printing,
// and the raise helpers.
#include "py/objexcept.h"

#include <string.h>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/pvstate.h"

// ---- Records ------------------------------------------------------------------------

PV_DEFINE_CONST_OBJ_TYPE(pv_type_traceback, PV_QSTR_traceback, PV_TYPE_FLAG_NONE);

const pv_obj_traceback_t pv_const_empty_traceback_obj = {{&pv_type_traceback}, 0, 0, nullptr};

// The traceback record is shared and read-only; code that fills one in must hold its own.
static pv_obj_traceback_t *empty_traceback(void) {
    return const_cast<pv_obj_traceback_t *>(&pv_const_empty_traceback_obj);
}
// The cast only fits the constant tuple to the non-const args field; like the empty traceback it
// is shared and must not be written. New arguments go into a new tuple.
static pv_obj_tuple_t *empty_tuple(void) {
    return const_cast<pv_obj_tuple_t *>(&pv_const_empty_tuple_obj);
}

// The records used when the heap cannot supply one. They live in the VM state, whose
// words the collector scans, so what they point to on the heap stays alive.
#define emergency_exception PV_STATE_VM(pv_emergency_exception_obj)
#define emergency_traceback PV_STATE_VM(pv_emergency_traceback_obj)

// ---- The hierarchy ------------------------------------------------------------------

// Every exception type: the shared constructor, printer and attributes, and one parent.
#define PV_DEFINE_EXCEPTION(exc_name, name_qstr, base_name) \
    PV_DEFINE_CONST_OBJ_TYPE(pv_type_##exc_name, name_qstr, PV_TYPE_FLAG_NONE, \
        make_new, pv_obj_exception_make_new, print, pv_obj_exception_print, attr, pv_obj_exception_attr, \
        parent, &pv_type_##base_name)

// Written out because PV_DEFINE_EXCEPTION needs a base: the root has no parent slot, and every
// chain of parents below ends here.
PV_DEFINE_CONST_OBJ_TYPE(pv_type_BaseException, PV_QSTR_BaseException, PV_TYPE_FLAG_NONE,
    make_new, pv_obj_exception_make_new, print, pv_obj_exception_print, attr, pv_obj_exception_attr);
// This type and the next three hang directly from BaseException, so a handler for Exception does
// not match them.
PV_DEFINE_EXCEPTION(SystemExit, PV_QSTR_SystemExit, BaseException);
PV_DEFINE_EXCEPTION(KeyboardInterrupt, PV_QSTR_KeyboardInterrupt, BaseException);
PV_DEFINE_EXCEPTION(ReloadException, PV_QSTR_ReloadException, BaseException);
PV_DEFINE_EXCEPTION(GeneratorExit, PV_QSTR_GeneratorExit, BaseException);
PV_DEFINE_EXCEPTION(Exception, PV_QSTR_Exception, BaseException);
PV_DEFINE_EXCEPTION(StopIteration, PV_QSTR_StopIteration, Exception);
PV_DEFINE_EXCEPTION(StopAsyncIteration, PV_QSTR_StopAsyncIteration, Exception);
PV_DEFINE_EXCEPTION(ArithmeticError, PV_QSTR_ArithmeticError, Exception);
PV_DEFINE_EXCEPTION(OverflowError, PV_QSTR_OverflowError, ArithmeticError);
PV_DEFINE_EXCEPTION(ZeroDivisionError, PV_QSTR_ZeroDivisionError, ArithmeticError);
PV_DEFINE_EXCEPTION(AssertionError, PV_QSTR_AssertionError, Exception);
PV_DEFINE_EXCEPTION(AttributeError, PV_QSTR_AttributeError, Exception);
PV_DEFINE_EXCEPTION(EOFError, PV_QSTR_EOFError, Exception);
PV_DEFINE_EXCEPTION(ImportError, PV_QSTR_ImportError, Exception);
PV_DEFINE_EXCEPTION(LookupError, PV_QSTR_LookupError, Exception);
PV_DEFINE_EXCEPTION(IndexError, PV_QSTR_IndexError, LookupError);
PV_DEFINE_EXCEPTION(KeyError, PV_QSTR_KeyError, LookupError);
PV_DEFINE_EXCEPTION(MemoryError, PV_QSTR_MemoryError, Exception);
PV_DEFINE_EXCEPTION(NameError, PV_QSTR_NameError, Exception);
PV_DEFINE_EXCEPTION(OSError, PV_QSTR_OSError, Exception);
// Being below OSError gives this type, and BrokenPipeError through it, the errno, strerror and
// filename attributes, since is_oserror tests the whole chain of parents.
PV_DEFINE_EXCEPTION(ConnectionError, PV_QSTR_ConnectionError, OSError);
PV_DEFINE_EXCEPTION(BrokenPipeError, PV_QSTR_BrokenPipeError, ConnectionError);
PV_DEFINE_EXCEPTION(TimeoutError, PV_QSTR_TimeoutError, OSError);
PV_DEFINE_EXCEPTION(RuntimeError, PV_QSTR_RuntimeError, Exception);
PV_DEFINE_EXCEPTION(NotImplementedError, PV_QSTR_NotImplementedError, RuntimeError);
PV_DEFINE_EXCEPTION(SyntaxError, PV_QSTR_SyntaxError, Exception);
PV_DEFINE_EXCEPTION(IndentationError, PV_QSTR_IndentationError, SyntaxError);
PV_DEFINE_EXCEPTION(TypeError, PV_QSTR_TypeError, Exception);
PV_DEFINE_EXCEPTION(ValueError, PV_QSTR_ValueError, Exception);
PV_DEFINE_EXCEPTION(UnicodeError, PV_QSTR_UnicodeError, ValueError);
PV_DEFINE_EXCEPTION(Warning, PV_QSTR_Warning, Exception);
PV_DEFINE_EXCEPTION(FutureWarning, PV_QSTR_FutureWarning, Warning);

// ---- Construction ---------------------------------------------------------------------

void pv_obj_exception_initialize0(pv_obj_exception_t *exc, const pv_obj_type_t *exc_type) {
    // Each field is set because the record may be uninitialised heap memory or the emergency
    // record still holding an earlier exception. args and traceback get the shared empty records
    // instead of null, so readers can use args->len without a check.
    exc->base.type = exc_type;
    exc->args = empty_tuple();
    exc->traceback = empty_traceback();
    exc->cause = PV_OBJ_NULL;
    exc->context = PV_OBJ_NULL;
    exc->suppress_context = false;
    exc->marked = false;
}

// A fresh exception record, or the emergency one when the heap has none to give.
static pv_obj_exception_t *exception_alloc(const pv_obj_type_t *exc_type) {
    // A class made at run time has a different constructor and another instance layout, so its
    // instances cannot be built from this record.
    PV_ASSERT(PV_OBJ_TYPE_GET_SLOT_OR_NULL(exc_type, make_new) == pv_obj_exception_make_new);
    pv_obj_exception_t *exc = nullptr;
    if (gc_alloc_possible()) {
        exc = (pv_obj_exception_t *)m_malloc_maybe(sizeof(pv_obj_exception_t));
    }
    if (exc == nullptr) {
        // There is one emergency record for the whole VM: the next exception that has to use it
        // overwrites this one.
        exc = &emergency_exception;
    }
    pv_obj_exception_initialize0(exc, exc_type);
    return exc;
}

// Builds the record first and the argument tuple second, so a failure in the second step still
// leaves a usable exception. When there is no memory for the tuple, the arguments are dropped: an
// OSError made with two arguments then has an empty args.
pv_obj_t pv_obj_new_exception_args(const pv_obj_type_t *exc_type, size_t n_args, const pv_obj_t *args) {
    pv_obj_exception_t *exc = exception_alloc(exc_type);
    if (n_args > 0 && gc_alloc_possible()) {
        pv_obj_tuple_t *t = (pv_obj_tuple_t *)m_malloc_maybe(sizeof(pv_obj_tuple_t) + n_args * sizeof(pv_obj_t));
        if (t != nullptr) {
            t->base.type = &pv_type_tuple;
            t->len = n_args;
            memcpy(t->items, args, n_args * sizeof(pv_obj_t));
            // Attached only once type, length and items are filled in; until then the exception
            // keeps the shared empty tuple.
            exc->args = t;
        }
    }
    return PV_OBJ_FROM_PTR(exc);
}

pv_obj_t pv_obj_new_exception(const pv_obj_type_t *exc_type) {
    return pv_obj_new_exception_args(exc_type, 0, nullptr);
}

// Passing the address of the parameter is fine because the items are copied into the tuple before
// the call returns.
pv_obj_t pv_obj_new_exception_arg1(const pv_obj_type_t *exc_type, pv_obj_t arg) {
    return pv_obj_new_exception_args(exc_type, 1, &arg);
}

// Takes any number of positional arguments up to PV_OBJ_FUN_ARGS_MAX and no keywords. The type
// called is passed on, so one constructor serves the whole hierarchy.
pv_obj_t pv_obj_exception_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, PV_OBJ_FUN_ARGS_MAX, false));
    return pv_obj_new_exception_args(type, n_args, args);
}

// msg is used as a format with no arguments behind it, so a conversion in it would read an
// argument that was never passed. Text that is not a format belongs behind a "%s", as in
// pv_raise_msg_str.
pv_obj_t pv_obj_new_exception_msg(const pv_obj_type_t *exc_type, pv_rom_error_text_t msg) {
    if (msg == nullptr) {
        return pv_obj_new_exception(exc_type);
    }
    return pv_obj_new_exception_msg_varg(exc_type, msg);
}

pv_obj_t pv_obj_new_exception_msg_varg(const pv_obj_type_t *exc_type, pv_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    pv_obj_t exc = pv_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return exc;
}

// Formatting into a heap buffer that grows when it can and cuts the text when it can't.
struct exc_msg_buf_t {
    char *buf;
    size_t alloc;
    // Bytes of text so far, without the NUL; kept below alloc so that the NUL has a place.
    size_t len;
    // Set at the first failed growth and never cleared.
    bool truncated;
};

// The print callback behind pv_vcprintf: appends one piece of output. Example: with alloc 20, len
// 15 and a piece of 10, 15 + 10 + 1 = 26 exceeds 20, so it asks for 41 bytes. If that fails, 20 -
// 15 - 1 = 4 bytes are copied, len becomes 19 and the last byte stays free for the NUL.
static void exc_msg_print_strn(void *data, const char *str, size_t len) {
    exc_msg_buf_t *m = (exc_msg_buf_t *)data;
    // Later pieces are dropped even if short, so the result is a prefix of the full text and not
    // one with a hole in it.
    if (m->truncated) {
        return;
    }
    // Keep one byte for the terminating NUL.
    if (m->len + len + 1 > m->alloc) {
        // Room for the NUL and 15 spare bytes, so that a run of short pieces does not reallocate
        // each time.
        size_t new_alloc = m->len + len + 16;
        char *new_buf = (char *)m_realloc_maybe(m->buf, new_alloc, true);
        if (new_buf != nullptr) {
            m->buf = new_buf;
            m->alloc = new_alloc;
        } else {
            len = m->alloc - m->len - 1;
            m->truncated = true;
        }
    }
    memcpy(m->buf + m->len, str, len);
    m->len += len;
}

// Makes an exception whose only argument is the formatted text. Memory can run out at each step,
// and each has its own fallback: the emergency record, no arguments at all, an empty string, or a
// cut text.
pv_obj_t pv_obj_new_exception_msg_vlist(const pv_obj_type_t *exc_type, pv_rom_error_text_t fmt, va_list args) {
    pv_obj_exception_t *exc = exception_alloc(exc_type);
    // Formatting needs the heap for the string, the tuple and the buffer, so without it the
    // exception goes out with no arguments.
    if (!gc_alloc_possible() || fmt == nullptr) {
        return PV_OBJ_FROM_PTR(exc);
    }
    pv_obj_str_t *o_str = (pv_obj_str_t *)m_malloc_maybe(sizeof(pv_obj_str_t));
    pv_obj_tuple_t *t = (pv_obj_tuple_t *)m_malloc_maybe(sizeof(pv_obj_tuple_t) + sizeof(pv_obj_t));
    // Both are needed: the string is reachable only through the tuple. The exception still has the
    // empty tuple from its initialisation.
    if (o_str == nullptr || t == nullptr) {
        return PV_OBJ_FROM_PTR(exc);
    }

    // Starts with the size of the stored format text; inserted values that need more make the
    // callback grow it.
    exc_msg_buf_t m = {nullptr, decompress_length(fmt), 0, false};
    m.buf = (char *)m_malloc_maybe_without_collect(m.alloc);
    // With no buffer the exception still gets one argument, the empty string, so its args has the
    // usual shape for a message.
    if (m.buf == nullptr) {
        o_str->data = (const uint8_t *)"";
        o_str->len = 0;
    } else {
        pv_print_t print = {&m, exc_msg_print_strn};
        pv_vcprintf(&print, fmt, args);
        // Within the buffer even after a cut, since the callback leaves len at most alloc - 1.
        m.buf[m.len] = '\0';
        // Give back what the text does not use (in place, never moving).
        char *shrunk = (char *)m_realloc_maybe(m.buf, m.len + 1, false);
        // A refused shrink does no harm: the larger buffer simply stays in use.
        if (shrunk != nullptr) {
            m.buf = shrunk;
        }
        o_str->data = (const uint8_t *)m.buf;
        o_str->len = m.len;
    }
    o_str->base.type = &pv_type_str;
    // Computed last, over the final bytes and length, because the hash stored in the string must
    // agree with its contents.
    o_str->hash = qstr_compute_hash(o_str->data, o_str->len);
    t->base.type = &pv_type_tuple;
    t->len = 1;
    t->items[0] = PV_OBJ_FROM_PTR(o_str);
    // The tuple is complete by now; the early returns above never expose a half-filled one.
    exc->args = t;
    return PV_OBJ_FROM_PTR(exc);
}

// ---- Queries --------------------------------------------------------------------------

bool pv_obj_is_exception_type(pv_obj_t o) {
    // Only a type object may be cast below; an exception instance gives false here.
    if (!pv_obj_is_type(o, &pv_type_type)) {
        return false;
    }
    const pv_obj_type_t *t = (const pv_obj_type_t *)PV_OBJ_TO_PTR(o);
    // Native exception types are recognised by their shared constructor, without a walk through
    // the parents.
    if (PV_OBJ_TYPE_GET_SLOT_OR_NULL(t, make_new) == pv_obj_exception_make_new) {
        return true;
    }
    // A class made at run time that derives from an exception type.
    return (t->flags & PV_TYPE_FLAG_INSTANCE_TYPE) && pv_obj_is_subclass_fast(o, PV_ROM_PTR(&pv_type_BaseException));
}

bool pv_obj_is_exception_instance(pv_obj_t o) {
    return pv_obj_is_exception_type(PV_OBJ_FROM_PTR(pv_obj_get_type(o)));
}

// True only when the object itself is an exception record. An instance of a Python subclass gives
// false, though pv_obj_is_exception_instance accepts it, so this is the test to make before
// casting.
bool pv_obj_is_native_exception_instance(pv_obj_t o) {
    return PV_OBJ_TYPE_GET_SLOT_OR_NULL(pv_obj_get_type(o), make_new) == pv_obj_exception_make_new;
}

// An instance is replaced by its type first; anything else is passed on as a type, so exc may be
// an exception class as well.
bool pv_obj_exception_match(pv_obj_t exc, const pv_obj_type_t *exc_type) {
    if (pv_obj_is_exception_instance(exc)) {
        exc = PV_OBJ_FROM_PTR(pv_obj_get_type(exc));
    }
    return pv_obj_is_subclass_fast(exc, PV_ROM_PTR(exc_type));
}

// Finds the record that holds args, chain and traceback. For a Python subclass that is the
// sub-object, so changes have to be made through the returned pointer, not on the instance. The
// attribute, traceback and printing functions all start here.
pv_obj_exception_t *pv_obj_exception_get_native(pv_obj_t self_in) {
    PV_ASSERT(pv_obj_is_exception_instance(self_in));
    if (pv_obj_is_native_exception_instance(self_in)) {
        return (pv_obj_exception_t *)PV_OBJ_TO_PTR(self_in);
    }
    // An instance of a Python subclass: the native part is its sub-object, made now
    // (without arguments) if no __init__ has made it yet.
    pv_obj_instance_t *inst = (pv_obj_instance_t *)PV_OBJ_TO_PTR(self_in);
    if (!pv_obj_is_native_exception_instance(inst->subobj[0])) {
        pv_obj_instance_init_native(self_in);
    }
    return (pv_obj_exception_t *)PV_OBJ_TO_PTR(inst->subobj[0]);
}

// The first argument, or None without arguments; for a StopIteration this is the value it carries.
pv_obj_t pv_obj_exception_get_value(pv_obj_t self_in) {
    pv_obj_exception_t *exc = pv_obj_exception_get_native(self_in);
    return exc->args->len == 0 ? pv_const_none : exc->args->items[0];
}

// ---- Attributes -------------------------------------------------------------------------

static bool is_oserror(const pv_obj_exception_t *exc) {
    return pv_obj_is_subclass_fast(PV_ROM_PTR(exc->base.type), PV_ROM_PTR(&pv_type_OSError));
}

// A missing argument reads as None: OSError() has an errno of None rather than no errno.
static pv_obj_t arg_or_none(const pv_obj_exception_t *exc, size_t i) {
    return exc->args->len > i ? exc->args->items[i] : pv_const_none;
}

// "No exception" is null in the record and None in Python code; this converts on the way out, and
// exception_attr_store converts on the way in.
static pv_obj_t null_to_none(pv_obj_t o) {
    return o == PV_OBJ_NULL ? pv_const_none : o;
}

// Setting __cause__ to an int gives "__cause__ must be of type BaseException or None, not int".
[[noreturn]] static void raise_wrong_attr_type(qstr attr, qstr want, pv_obj_t value) {
    pv_raise_msg_varg(&pv_type_TypeError, PV_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr, want,
                      (qstr)PV_QSTR_None, pv_obj_get_type_name(value));
}

// Puts the value in dest[0]. A name this exception does not have leaves dest[0] null, as it was on
// entry.
static void exception_attr_load(pv_obj_exception_t *exc, qstr attr, pv_obj_t *dest) {
    switch (attr) {
        case PV_QSTR_args:
            dest[0] = PV_OBJ_FROM_PTR(exc->args);
            return;
        case PV_QSTR___cause__:
            dest[0] = null_to_none(exc->cause);
            return;
        case PV_QSTR___context__:
            dest[0] = null_to_none(exc->context);
            return;
        case PV_QSTR___suppress_context__:
            dest[0] = PV_OBJ_NEW_BOOL(exc->suppress_context);
            return;
        case PV_QSTR___traceback__:
            // The shared empty record is reported as None, so Python code does not get hold of it.
            dest[0] = exc->traceback == empty_traceback() ? pv_const_none : PV_OBJ_FROM_PTR(exc->traceback);
            return;
        case PV_QSTR_value:
            // Other types return with dest[0] still null, so they have no value attribute.
            if (exc->base.type == &pv_type_StopIteration) {
                dest[0] = arg_or_none(exc, 0);
            }
            return;
        default:
            break;
    }
    if (!is_oserror(exc)) {
        return;
    }
    size_t n = exc->args->len;
    if (attr == PV_QSTR_errno) {
        dest[0] = arg_or_none(exc, 0);
    } else if (attr == PV_QSTR_strerror) {
        // A given second argument wins over the built-in text, whatever the errno is.
        if (n >= 2) {
            dest[0] = exc->args->items[1];
        } else if (n == 1) {
            // The longest of the fixed texts has 23 characters, so 32 bytes hold any of them with
            // the NUL.
            char buf[32];
            const char *text = pv_common_errno_to_str(exc->args->items[0], buf, sizeof(buf));
            dest[0] = text == nullptr ? pv_const_none : pv_obj_new_str(text, strlen(text));
        } else {
            dest[0] = pv_const_none;
        }
    } else if (attr == PV_QSTR_filename) {
        // Positions follow Python's OSError(errno, strerror, filename, winerror, filename2):
        // filename is argument 2, filename2 is argument 4, and argument 3 has no attribute here.
        dest[0] = n > 2 ? exc->args->items[2] : pv_const_none;
    } else if (attr == PV_QSTR_filename2) {
        dest[0] = n > 4 ? exc->args->items[4] : pv_const_none;
    }
}

// Takes the new value from dest[1] and reports success by setting dest[0] to null. Names it does
// not handle leave dest[0] as it was, which is how the caller can tell.
static void exception_attr_store(pv_obj_exception_t *exc, qstr attr, pv_obj_t *dest) {
    pv_obj_t value = dest[1];
    if (value == PV_OBJ_NULL) {
        return;  // deleting is not supported
    }
    switch (attr) {
        case PV_QSTR___cause__:
        case PV_QSTR___context__: {
            // An exception class is refused too; only instances and None pass.
            if (value != pv_const_none && !pv_obj_is_exception_instance(value)) {
                raise_wrong_attr_type(attr, PV_QSTR_BaseException, value);
            }
            pv_obj_t v = value == pv_const_none ? PV_OBJ_NULL : value;
            if (attr == PV_QSTR___cause__) {
                exc->cause = v;
                // Set for None as well. After "raise X from None" the cause is null and the
                // context suppressed, so the printer finds nothing to chain.
                exc->suppress_context = true;
            } else {
                exc->context = v;
            }
            break;
        }
        case PV_QSTR___suppress_context__:
            exc->suppress_context = pv_obj_is_true(value);
            break;
        case PV_QSTR___traceback__:
            if (value == pv_const_none) {
                // Back to the shared record, so the next added entry starts a new traceback.
                exc->traceback = empty_traceback();
            } else if (pv_obj_is_type(value, &pv_type_traceback)) {
                // The record itself is attached, not a copy: entries added through one exception
                // show up in any other that holds the same traceback.
                exc->traceback = (pv_obj_traceback_t *)PV_OBJ_TO_PTR(value);
            } else {
                raise_wrong_attr_type(attr, PV_QSTR_traceback, value);
            }
            break;
        default:
            return;  // not handled: the caller reports it
    }
    dest[0] = PV_OBJ_NULL;
}

// One function for both directions: a null dest[0] on entry asks for a load, anything else for a
// store, where a null dest[1] means delete.
void pv_obj_exception_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    pv_obj_exception_t *exc = pv_obj_exception_get_native(self_in);
    if (dest[0] == PV_OBJ_NULL) {
        exception_attr_load(exc, attr, dest);
    } else {
        exception_attr_store(exc, attr, dest);
    }
}

// ---- Tracebacks -----------------------------------------------------------------------

// Entries are three words: file, line, function name.
#define TRACEBACK_ENTRY_WORDS 3

// Also drops the chain and the mark. The old traceback record is let go, not emptied, so a value
// read from __traceback__ earlier keeps its entries.
void pv_obj_exception_clear_traceback(pv_obj_t self_in) {
    pv_obj_exception_t *exc = pv_obj_exception_get_native(self_in);
    exc->traceback = empty_traceback();
    exc->cause = PV_OBJ_NULL;
    exc->context = PV_OBJ_NULL;
    exc->suppress_context = false;
    exc->marked = false;
}

// Appends one entry at the end. The printer relies on entries arriving from the innermost frame
// outwards. If memory runs out the entry is lost without an error and the earlier ones stay.
void pv_obj_exception_add_traceback(pv_obj_t self_in, qstr file, size_t line, qstr block) {
    pv_obj_exception_t *exc = pv_obj_exception_get_native(self_in);
    if (!gc_alloc_possible()) {
        return;  // no heap to record into
    }
    pv_obj_traceback_t *tb = exc->traceback;
    // The empty record is constant and shared by all exceptions, so the first entry needs a record
    // of the exception's own.
    if (tb == nullptr || tb == empty_traceback()) {
        tb = (pv_obj_traceback_t *)m_malloc_maybe(sizeof(pv_obj_traceback_t));
        if (tb == nullptr) {
            // Only the header comes from the VM state; the entries themselves still need heap
            // memory below.
            tb = &emergency_traceback;
        }
        // Needed on both paths: the emergency record may still describe another exception's
        // entries.
        tb->base.type = &pv_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        exc->traceback = tb;
    }
    // Grows by just one entry at a time. With alloc 3 and len 3 nothing is free, so alloc becomes
    // 6.
    if (tb->alloc - tb->len < TRACEBACK_ENTRY_WORDS) {
        size_t new_alloc = tb->alloc + TRACEBACK_ENTRY_WORDS;
        // alloc and len are 16-bit. 65535 is 3 x 21845, so 21845 entries fit and the next one,
        // needing 65538 words, is dropped.
        if (new_alloc > UINT16_MAX) {
            return;
        }
        size_t *data = tb->data == nullptr
            ? (size_t *)m_malloc_maybe_without_collect(new_alloc * sizeof(size_t))
            : (size_t *)m_realloc_maybe(tb->data, new_alloc * sizeof(size_t), true);
        // tb is unchanged so far, so the recorded entries remain readable.
        if (data == nullptr) {
            return;
        }
        tb->data = data;
        tb->alloc = (uint16_t)new_alloc;
    }
    // Taken after the growth step, because reallocation may have moved the data.
    size_t *entry = tb->data + tb->len;
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len += TRACEBACK_ENTRY_WORDS;
}

// n counts words, not entries, so two entries give 6. values points into the live record, and
// adding an entry later may move it.
void pv_obj_exception_get_traceback(pv_obj_t self_in, size_t *n, size_t **values) {
    pv_obj_exception_t *exc = pv_obj_exception_get_native(self_in);
    if (exc->traceback == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = exc->traceback->len;
    *values = exc->traceback->data;
}

// ---- Errno texts ------------------------------------------------------------------------

// The symbolic names of the errno numbers the system reports.
static const struct {
    // Eight bits are enough for the numbers in the table; as the braces forbid narrowing, a
    // constant above 255 would stop the build.
    uint8_t number;
    uint16_t name;  // qstr
} errno_names[] = {
#define PV_ERRNO_NAME_ENTRY_(name, number) {number, name},
    PV_ERRNO_TABLE(PV_ERRNO_NAME_ENTRY_)
#undef PV_ERRNO_NAME_ENTRY_
};

// Tries the fixed texts, then the symbolic names. The result may lie in buf, so it must not be
// used after buf is gone.
const char *pv_common_errno_to_str(pv_obj_t errno_val, char *buf, size_t len) {
    // Covers an OSError made from a message, whose first argument is a string.
    if (!pv_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    pv_int_t n = PV_OBJ_SMALL_INT_VALUE(errno_val);
    pv_rom_error_text_t msg = nullptr;
    switch (n) {
        case 1: msg = PV_ERROR_TEXT("Operation not permitted"); break;
        case 2: msg = PV_ERROR_TEXT("No such file/directory"); break;
        case 5: msg = PV_ERROR_TEXT("Input/output error"); break;
        case 13: msg = PV_ERROR_TEXT("Permission denied"); break;
        case 17: msg = PV_ERROR_TEXT("File exists"); break;
        case 19: msg = PV_ERROR_TEXT("No such device"); break;
        case 22: msg = PV_ERROR_TEXT("Invalid argument"); break;
        case 28: msg = PV_ERROR_TEXT("No space left on device"); break;
        case 30: msg = PV_ERROR_TEXT("Read-only filesystem"); break;
        default: break;
    }
    // A text that does not fit is not cut; the symbolic name is used instead.
    if (msg != nullptr && decompress_length(msg) <= len) {
        return decompress(msg, buf);
    }
    for (const auto &e : errno_names) {
        if (e.number == n) {
            return qstr_str(e.name);
        }
    }
    return nullptr;
}

// ---- Printing -----------------------------------------------------------------------------

void pv_obj_exception_print(const pv_print_t *print, pv_obj_t o, pv_print_kind_t kind) {
    pv_obj_exception_t *exc = pv_obj_exception_get_native(o);
    int k = kind & ~PRINT_EXC_SUBCLASS;
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    if (!is_subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        pv_print_str(print, qstr_str(exc->base.type->name));
    }
    // Comes before the check for arguments, so an exception without any still prints its colon.
    if (k == PRINT_EXC) {
        pv_print_str(print, ": ");
    }
    if (k != PRINT_STR && k != PRINT_EXC) {
        // repr and the other kinds show the argument tuple.
        pv_obj_print_helper(print, PV_OBJ_FROM_PTR(exc->args), (pv_print_kind_t)k);
        return;
    }
    size_t n = exc->args->len;
    if (n == 0) {
        return;
    }
    // Only OSError itself, not types derived from it. OSError(2) becomes "[Errno 2] No such
    // file/directory", and a second argument follows after a colon. A number without a text falls
    // through to the general form.
    if (exc->base.type == &pv_type_OSError && n <= 2 && pv_obj_is_small_int(exc->args->items[0])) {
        char buf[32];
        const char *text = pv_common_errno_to_str(exc->args->items[0], buf, sizeof(buf));
        if (text != nullptr) {
            pv_cprintf(print, PV_ERROR_TEXT("[Errno %d] %s"), (int)PV_OBJ_SMALL_INT_VALUE(exc->args->items[0]), text);
            if (n == 2) {
                pv_print_str(print, ": ");
                pv_obj_print_helper(print, exc->args->items[1], PRINT_STR);
            }
            return;
        }
    }
    // A single argument is shown bare, several as a tuple: ValueError("a", 1) prints ('a', 1).
    if (n == 1) {
        pv_obj_print_helper(print, exc->args->items[0], PRINT_STR);
    } else {
        pv_obj_print_helper(print, PV_OBJ_FROM_PTR(exc->args), PRINT_REPR);
    }
}

static void print_traceback_entry(const pv_print_t *print, const size_t *entry) {
    pv_cprintf(print, PV_ERROR_TEXT("  File \"%q\", line %d"), (qstr)entry[0], (int)entry[1]);
    // A function name of 0 means none was recorded, and the line then ends after the line number.
    if (entry[2] != 0) {
        pv_cprintf(print, PV_ERROR_TEXT(", in %q\r\n"), (qstr)entry[2]);
    } else {
        pv_print_str(print, "\n");
    }
}

// Prints the chained exception first by calling itself, then this one's traceback, then its own
// line, so the exception passed in comes last. An object that is not an exception gets only the
// final line.
void pv_obj_print_exception_with_limit(const pv_print_t *print, pv_obj_t exc, pv_int_t limit) {
    if (pv_obj_is_exception_instance(exc)) {
        // The chain first: the cause when the context is suppressed or absent.
        pv_obj_exception_t *native = pv_obj_exception_get_native(exc);
        pv_obj_t chained;
        pv_rom_error_text_t text;
        if (native->suppress_context || native->context == PV_OBJ_NULL || native->context == pv_const_none) {
            chained = native->cause;
            text = PV_ERROR_TEXT("The above exception was the direct cause of the following exception:");
        } else {
            chained = native->context;
            text = PV_ERROR_TEXT("During handling of the above exception, another exception occurred:");
        }
        if (chained != PV_OBJ_NULL && chained != pv_const_none && pv_obj_is_exception_instance(chained)) {
            pv_obj_exception_t *inner = pv_obj_exception_get_native(chained);
            if (!inner->marked) {
                // The mark stops cycles.
                inner->marked = true;
                // The same limit applies to each exception in the chain.
                pv_obj_print_exception_with_limit(print, chained, limit);
                // Cleared again so that a later print shows the chained exception once more.
                inner->marked = false;
                pv_print_str(print, "\n");
                pv_cprintf(print, text);
                pv_print_str(print, "\n\n");
            }
        }

        size_t n, *values;
        pv_obj_exception_get_traceback(exc, &n, &values);
        // Without entries the heading is left out too.
        if (n > 0) {
            PV_ASSERT(n % TRACEBACK_ENTRY_WORDS == 0);
            size_t entries = n / TRACEBACK_ENTRY_WORDS;
            pv_cprintf(print, PV_ERROR_TEXT("Traceback (most recent call last):\r\n"));
            if (limit < 0) {
                // The innermost |limit| entries, innermost first.
                size_t count = (size_t)-limit < entries ? (size_t)-limit : entries;
                // Entry 0 is the innermost. With 5 entries and a limit of -2 this prints entries 0
                // and 1.
                for (size_t i = 0; i < count; i++) {
                    print_traceback_entry(print, values + i * TRACEBACK_ENTRY_WORDS);
                }
            } else {
                // All entries, or the outermost `limit`, outermost first.
                size_t count = limit == 0 || (size_t)limit > entries ? entries : (size_t)limit;
                // With 5 entries and a limit of 2, i runs 5, 4 and prints entries 4 and 3. i is
                // unsigned and one above the entry's index, so the loop can reach entry 0 and
                // still stop.
                for (size_t i = entries; i > entries - count; i--) {
                    print_traceback_entry(print, values + (i - 1) * TRACEBACK_ENTRY_WORDS);
                }
            }
        }
    }
    pv_obj_print_helper(print, exc, PRINT_EXC);
    pv_print_str(print, "\n");
}

void pv_obj_print_exception(const pv_print_t *print, pv_obj_t exc) {
    pv_obj_print_exception_with_limit(print, exc, 0);
}

// ---- Raising -------------------------------------------------------------------------------

void pv_raise_obj(pv_obj_t exc) {
    // Control leaves here for the innermost handler, so no statement after a raise helper runs.
    nlr_jump(PV_OBJ_TO_PTR(exc));
}

void pv_raise_msg(const pv_obj_type_t *exc_type, pv_rom_error_text_t msg) {
    pv_raise_obj(pv_obj_new_exception_msg(exc_type, msg));
}

void pv_raise_msg_vlist(const pv_obj_type_t *exc_type, pv_rom_error_text_t fmt, va_list args) {
    pv_raise_obj(pv_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void pv_raise_msg_varg(const pv_obj_type_t *exc_type, pv_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    pv_raise_msg_vlist(exc_type, fmt, ap);
}

// msg is passed as data behind "%s", so percent signs in it are printed as they are.
void pv_raise_msg_str(const pv_obj_type_t *exc_type, const char *msg) {
    pv_raise_msg_varg(exc_type, PV_ERROR_TEXT("%s"), msg);
}

// The object becomes the only argument as it is, with no formatting.
void pv_raise_type_arg(const pv_obj_type_t *exc_type, pv_obj_t arg) {
    pv_raise_obj(pv_obj_new_exception_arg1(exc_type, arg));
}

// The shorthand raisers: one type each, with a message or a format.
#define PV_DEFINE_RAISE_SHORTHANDS(exc_name) \
    void pv_raise_##exc_name(pv_rom_error_text_t msg) { \
        pv_raise_msg(&pv_type_##exc_name, msg); \
    } \
    void pv_raise_##exc_name##_varg(pv_rom_error_text_t fmt, ...) { \
        va_list ap; \
        va_start(ap, fmt); \
        pv_raise_msg_vlist(&pv_type_##exc_name, fmt, ap); \
    }
// Each use defines two functions, one for a plain message and one for a format with arguments.
PV_DEFINE_RAISE_SHORTHANDS(ValueError)
PV_DEFINE_RAISE_SHORTHANDS(TypeError)
PV_DEFINE_RAISE_SHORTHANDS(AttributeError)
PV_DEFINE_RAISE_SHORTHANDS(RuntimeError)
PV_DEFINE_RAISE_SHORTHANDS(IndexError)
PV_DEFINE_RAISE_SHORTHANDS(NotImplementedError)

void pv_raise_OverflowError_varg(pv_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    pv_raise_msg_vlist(&pv_type_OverflowError, fmt, ap);
}

void pv_raise_StopIteration(pv_obj_t arg) {
    // A null must not end up in the args tuple; without an argument the exception's value reads as
    // None.
    if (arg == PV_OBJ_NULL) {
        pv_raise_obj(pv_obj_new_exception(&pv_type_StopIteration));
    }
    pv_raise_type_arg(&pv_type_StopIteration, arg);
}

// Stores only the number; the text is looked up when the exception is printed or strerror is read.
void pv_raise_OSError(int errno_) {
    pv_raise_type_arg(&pv_type_OSError, PV_OBJ_NEW_SMALL_INT(errno_));
}

// The message is the first argument, so errno returns this text and the printer, finding no
// number, shows it bare.
void pv_raise_OSError_msg(pv_rom_error_text_t msg) {
    pv_raise_msg(&pv_type_OSError, msg);
}

void pv_raise_OSError_errno_str(int errno_, pv_obj_t str) {
    // A local array will do, since the items are copied into the tuple before the jump. With 2 and
    // a file name x, it prints "[Errno 2] No such file/directory: x".
    pv_obj_t args[2] = {PV_OBJ_NEW_SMALL_INT(errno_), str};
    pv_raise_obj(pv_obj_new_exception_args(&pv_type_OSError, 2, args));
}

void pv_raise_TypeError_int_conversion(pv_obj_t arg) {
    pv_raise_TypeError_varg(PV_ERROR_TEXT("can't convert %s to int"), pv_obj_get_type_str(arg));
}

void pv_raise_ZeroDivisionError(void) {
    pv_raise_msg(&pv_type_ZeroDivisionError, PV_ERROR_TEXT("division by zero"));
}

// The hierarchy above has no type of its own for this, so handlers have to catch RuntimeError.
void pv_raise_recursion_depth(void) {
    pv_raise_msg(&pv_type_RuntimeError, PV_ERROR_TEXT("maximum recursion depth exceeded"));
}
