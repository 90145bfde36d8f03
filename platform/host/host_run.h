// The simulator's single-program mode (`tessaly run PATH`) as the simulator's entry
// sets it up.
#pragma once

// Asks the firmware to run the program at `path` instead of booting (before the main
// thread starts). `path` must stay valid while the simulator runs.
void platform_host_set_run_path(const char *path);
