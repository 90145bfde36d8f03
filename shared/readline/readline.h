// The line editor used by the REPL and input().
#pragma once

// Resets the editor's state for a new VM phase.
void readline_init0(void);
