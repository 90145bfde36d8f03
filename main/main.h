// The run loop's interface for the rest of the firmware.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "supervisor/shared/safe_mode.h"

// What to run next instead of the default files (supervisor.set_next_code_file). The
// record and both texts are one port-heap block: the record, the file name and its
// NUL, then the directory and its NUL.
struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory;  // may be null
    const char *filename;           // may be empty
};

extern supervisor_next_code_info_t *next_code_configuration;
// Printed form of the exception that ended the last program run, in the port heap.
extern char *prev_traceback_string;

int tessaly_main(void);
void start_pv(safe_mode_t safe_mode);
void cleanup_after_vm(pv_obj_t exception);
bool maybe_run_list(const char *const *filenames, size_t n);
void run_boot_py(safe_mode_t safe_mode);
bool run_code_py(safe_mode_t safe_mode);
bool vm_is_running(void);
