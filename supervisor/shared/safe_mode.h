// Safe mode: the reason the board does not run the user's program, the one-second
// window at start-up, and the explanation shown in the wait loop.
#pragma once

#include <stdint.h>

enum safe_mode_t : uint8_t {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT = 1,
    SAFE_MODE_FLASH_WRITE_FAIL = 2,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_HARD_FAULT = 4,
    SAFE_MODE_INTERRUPT_ERROR = 5,
    SAFE_MODE_MANUAL = 6,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
    SAFE_MODE_NO_TESSALY = 8,
    SAFE_MODE_NO_HEAP = 9,
    SAFE_MODE_PROGRAMMATIC = 10,
    SAFE_MODE_SAFEMODE_PY_ERROR = 11,
    SAFE_MODE_SDK_FATAL_ERROR = 12,
    SAFE_MODE_STACK_OVERFLOW = 13,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO = 14,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS = 15,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES = 16,
    SAFE_MODE_USER = 17,
    SAFE_MODE_WATCHDOG = 18,
};

// Why the processor last reset.
enum mcu_reset_reason_t : uint8_t {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
};

safe_mode_t get_safe_mode(void);
void set_safe_mode(safe_mode_t reason);

// The start-up window: blinks yellow for one second; returns the reason to use.
safe_mode_t wait_for_safe_mode_reset(void);
// Asks for safe mode with `reason` at the next start (through the saved word).
void safe_mode_on_next_reset(safe_mode_t reason);
// Resets into safe mode; a fault while already in safe mode stops the board instead.
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);
// Writes the explanation of `reason` to the console (nothing for SAFE_MODE_NONE).
void print_safe_mode_message(safe_mode_t reason);

// The reset reason this board reports.
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);
