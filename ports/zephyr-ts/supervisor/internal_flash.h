// This board's internal drive flash: the region found on the platform's flash devices
// and its one-page write-back cache (the supervisor_flash_* operations declared in
// supervisor/shared/flash.h). What is here besides them is for start-up and tests.
#pragma once

#include <stdint.h>

// Writes the cache back, frees it and the row flags, and forgets the region, so the
// next supervisor_flash_init looks for it again (a test that swaps the flash device).
void port_internal_flash_deinit(void);

// Where the region lies: its device offset is 0; its size covers N blocks plus the
// scratch page (0 when there is no region), and its pages are `page_size` bytes.
uint32_t port_internal_flash_region_size(void);
uint32_t port_internal_flash_page_size(void);
// Whether the cache currently lives in the scratch page because RAM ran out.
bool port_internal_flash_using_scratch_page(void);
