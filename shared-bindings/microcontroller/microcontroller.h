// The microcontroller layer the supervisor and the microcontroller module share:
// interrupt masking, the processor's unique id, and resetting every pin.
#pragma once

#include <stdint.h>

// Nestable; enabling more often than disabling is a fatal error (safe mode).
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
// The 8 bytes of the processor's unique id.
void common_hal_mcu_processor_get_uid(uint8_t raw_id[8]);
// Returns every pin the program used to its reset state.
void reset_all_pins(void);
