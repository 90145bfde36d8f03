// The port's side of `tessaly run FILE` on the host simulator: instead of booting the
// board, the firmware runs one program from the host's files and the process ends
// with the program's result. On the board none of this is ever asked for.
#pragma once

#include <stddef.h>

#include "py/reader.h"

// The program to run, or null for a normal boot.
const char *port_host_run_path(void);

// The host's files, for reading the program: a handle (>= 0) or a negative errno;
// bytes read (0 at the end) or a negative errno.
int port_host_file_open(const char *path);
int port_host_file_read(int handle, void *buf, size_t len);
void port_host_file_close(int handle);

// A byte reader over the host file `filename` (OSError with the host's errno).
void pv_reader_new_host_file(pv_reader_t *reader, qstr filename);

// Ends the run: the console is flushed and the process exits with `status`.
[[noreturn]] void port_host_exit(int status);
