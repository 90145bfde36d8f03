// Byte readers over files of the virtual filesystem.
// (Interim: no filesystem is mounted yet, so there is no such file.)
#include "py/objexcept.h"
#include "py/reader.h"

void pv_reader_new_file(pv_reader_t *, qstr) { pv_raise_OSError(2); }
