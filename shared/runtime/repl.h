// What the friendly REPL asks of the language: whether a statement typed so far needs
// more lines, and the completions of a name being typed.
#pragma once

#include <stddef.h>

struct pv_print_t;

// Whether `text` (NUL-terminated, the lines typed so far joined by "\n") needs more
// input: an open bracket or triple quote, a trailing backslash, or a compound statement
// that no empty line has ended yet.
bool pv_repl_continue_with_input(const char *text);

// Completes the name at the end of text[0, len): returns the number of bytes to add
// and points *completion at them; -1 after printing the candidates to `print` when
// there are several with nothing more in common; 0 when there is nothing to add.
int pv_repl_autocomplete(const char *text, size_t len, const pv_print_t *print, const char **completion);

// The raw paste window: the host may send this many bytes before it waits for the
// next 0x01. The console's receive queue must hold two windows (a host may count the
// 0x01 sent with the window size as a second one) plus the end-of-stream byte.
#define PV_REPL_RAW_PASTE_WINDOW (128)
