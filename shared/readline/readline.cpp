// The line editor. Only its per-phase reset exists so far; the editing itself comes
// with the interactive console.
#include "shared/readline/readline.h"

void readline_init0(void) {}
