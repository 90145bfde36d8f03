// Starting and stopping the runtime of one VM phase.
#pragma once

// Initialises the VM state of a fresh phase (after gc_init).
void pv_init(void);
// Releases what pv_init set up.
void pv_deinit(void);
