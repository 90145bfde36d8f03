// The line editor of the friendly REPL: a small VT100 editor over a caller-owned string
// builder. Earlier lines of the same statement may already be in the builder; only the
// part after them, the current line, is edited. Input arrives one byte at a time,
// output goes to the console.
#pragma once

#include <stddef.h>

struct vstr_t;

// What readline_process_char returns while the line is still being edited.
#define READLINE_CONTINUE (-1)

// Resets the editor for a new VM phase: the history is emptied.
void readline_init0(void);

// Edits one line into `line` (appending to what it already holds) after printing
// `prompt`: 0 when Enter ended the line, 1 to 5 for Ctrl-A to Ctrl-E typed on an empty
// current line, 3 for Ctrl-C at any time. Raises what the console input raises.
int readline(vstr_t *line, const char *prompt);

// The two halves of readline, for callers that supply the bytes themselves.
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);

// Stores a copy of `text` as the newest history entry (unless it is empty or equals
// the newest entry, or the heap has no room).
void readline_push_history(const char *text);

// Moves the terminal cursor `n` columns to the left.
void pv_hal_move_cursor_back(size_t n);
