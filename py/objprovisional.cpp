// Provisional records of the built-in types and runtime entry points that the object
// layer refers to but whose own subsystems are not in the tree yet: sys.stdout's
// printer.
//
// Each definition here is the minimum the object layer and its tests need. When the
// subsystem that owns a name lands, its definition replaces the one here, which is
// then deleted from this file.
#include <string.h>

#include "py/malloc.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

// ---- sys.stdout ------------------------------------------------------------------------------

// Until sys.stdout exists as a stream object, its printer is the console.
const pv_print_t pv_sys_stdout_print = {nullptr, plat_print_strn};
