// The host side of compiled-module files: turns the compiler's output for one module
// (its context with the qstr and constant tables, and the top-level raw code) into the
// bytes of a .pvy file that the firmware's loader (py/persistentcode.h) accepts.
// Host-only code: it reports what it cannot write by throwing.
#pragma once

#include <stdexcept>
#include <string>

#include "py/emitglue.h"

namespace pvy {

// A constant the format cannot carry (for example a complex with a real part).
struct write_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole file. The table sizes are taken from the highest index the code uses.
std::string write_module(const pv_module_context_t *context, const pv_raw_code_t *rc);

}  // namespace pvy
