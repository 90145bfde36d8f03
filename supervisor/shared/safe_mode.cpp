// Safe mode: reason bookkeeping, the saved-word protocol across warm resets, the
// start-up window, and the explanation texts.
#include "supervisor/shared/safe_mode.h"

#include "supervisor/port.h"
#include "supervisor/shared/messages.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"

namespace {

// A safe-mode request in the saved word: 0xAD in bits 24..31, 0xAF in bits 0..7 and
// the reason in bits 8..15, so random RAM contents are not taken for a request.
constexpr uint32_t SAFE_MODE_DATA_GUARD = 0xAD0000AF;
// Bits 16 to 23 lie outside both the mask and the reason, so they don't affect whether a word
// counts as a request.
constexpr uint32_t SAFE_MODE_DATA_GUARD_MASK = 0xFF0000FF;

// The window lasts four blink periods, each lit for its first half.
constexpr uint32_t SAFE_MODE_WINDOW_MS = 1000;
constexpr uint32_t SAFE_MODE_BLINK_PERIOD_MS = 250;
constexpr uint32_t SAFE_MODE_BLINK_ON_MS = 125;
constexpr uint32_t SAFE_MODE_COLOR = 0x303000;

// Reason for the current boot. reset_into_safe_mode compares against it to detect a second fault.
safe_mode_t _safe_mode = SAFE_MODE_NONE;

}  // namespace

safe_mode_t get_safe_mode(void) { return _safe_mode; }

// Changes only the state in RAM. The saved word is untouched, so the reason does not carry over a
// reset by this call.
void set_safe_mode(safe_mode_t reason) { _safe_mode = reason; }

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) { return RESET_REASON_UNKNOWN; }

// Takes a request left by the previous run, or else opens the start-up window. It reads and
// rewrites the saved word, so it has to run before this boot stores a request of its own with
// safe_mode_on_next_reset.
safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t reset_state = port_get_saved_word();
    safe_mode_t reason = static_cast<safe_mode_t>((reset_state >> 8) & 0xFF);
    // Both guard bytes must match and the reason must be nonzero. For example, 0xAD0005AF gives
    // reason 5, while 0xAD0000AF matches the guard but carries no request.
    if ((reset_state & SAFE_MODE_DATA_GUARD_MASK) == SAFE_MODE_DATA_GUARD && reason != SAFE_MODE_NONE) {
        // Consumes the request by storing the guard with reason 0. Without this, every later warm
        // reset would find the same reason and enter safe mode again.
        port_set_saved_word(SAFE_MODE_DATA_GUARD);
        _safe_mode = reason;
        return reason;
    }
    _safe_mode = SAFE_MODE_NONE;

    // No window after resets the user did not cause.
    mcu_reset_reason_t reset_reason = common_hal_mcu_processor_get_reset_reason();
    if (reset_reason == RESET_REASON_BROWNOUT || reset_reason == RESET_REASON_WATCHDOG ||
        reset_reason == RESET_REASON_DEEP_SLEEP_ALARM || reset_reason > RESET_REASON_UNKNOWN) {
        return SAFE_MODE_NONE;
    }

    // A reset pressed during the window then starts the board in user safe mode.
    port_set_saved_word(SAFE_MODE_DATA_GUARD | (static_cast<uint32_t>(SAFE_MODE_USER) << 8));

    uint64_t start = supervisor_ticks_ms64();
    uint64_t diff = 0;
    bool button_pressed = false;
    while (diff < SAFE_MODE_WINDOW_MS) {
        // Lit in the first half of each period: at 300 ms the remainder is 50, so the colour
        // shows; at 400 ms it is 150, so the LED is off.
        new_status_color((diff % SAFE_MODE_BLINK_PERIOD_MS) < SAFE_MODE_BLINK_ON_MS ? SAFE_MODE_COLOR : 0);
        if (port_boot_button_pressed()) {
            button_pressed = true;
            break;
        }
        // Sleep until the next on/off change of the blink.
        uint32_t into = static_cast<uint32_t>(diff % SAFE_MODE_BLINK_PERIOD_MS);
        // With 50 ms into the period the wait is 125 - 50 = 75; with 200 ms it is 250 - 200 = 50.
        uint32_t wait = into < SAFE_MODE_BLINK_ON_MS ? SAFE_MODE_BLINK_ON_MS - into : SAFE_MODE_BLINK_PERIOD_MS - into;
        port_interrupt_after_ticks(wait);
        port_idle_until_interrupt();
        // Elapsed time is measured from the start rather than summed from the waits, so an early
        // wake-up just polls the button again and does not shorten the window.
        diff = supervisor_ticks_ms64() - start;
    }
    new_status_color(0);
    status_led_deinit();
    if (button_pressed) {
        return SAFE_MODE_USER;
    }
    // The window has passed, so the user request is withdrawn; otherwise a later warm reset would
    // be taken for a press during boot. The old word already failed the request check above, so
    // putting it back cannot trigger safe mode.
    port_set_saved_word(reset_state);
    return SAFE_MODE_NONE;
}

// Only stores the request; the caller decides when to reset. A later call replaces an earlier
// reason.
void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_DATA_GUARD | (static_cast<uint32_t>(reason) << 8));
}

void reset_into_safe_mode(safe_mode_t reason) {
    // The test relies on enum order: reasons up to SAFE_MODE_BROWNOUT do not count as faults here,
    // so they still reset, even from safe mode.
    if (_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        // A real fault while already in safe mode: stop instead of resetting in a loop.
        port_log("Already in safe mode\n");
        port_log("Reason: %d\n", reason);
        port_log("Current safe mode: %d\n", _safe_mode);
        for (;;) {
            port_idle_until_interrupt();
        }
    }
    // The reason must be stored before the reset, because the next boot learns it only from the
    // saved word.
    safe_mode_on_next_reset(reason);
    reset_cpu();
}

namespace {

// Serves the reasons that print_safe_mode_message has no case for. The default matters because a
// reason read from the saved word can be any nonzero byte.
pv_rom_error_text_t safe_mode_crash_text(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_FLASH_WRITE_FAIL:
            return PV_ERROR_TEXT("Failed to write internal flash.");
        case SAFE_MODE_GC_ALLOC_OUTSIDE_VM:
            return PV_ERROR_TEXT("Heap allocation when VM not running.");
        case SAFE_MODE_HARD_FAULT:
            return PV_ERROR_TEXT("Hard fault: memory access or instruction error.");
        case SAFE_MODE_INTERRUPT_ERROR:
            return PV_ERROR_TEXT("Interrupt error.");
        case SAFE_MODE_NLR_JUMP_FAIL:
            return PV_ERROR_TEXT("NLR jump failed. Likely memory corruption.");
        case SAFE_MODE_NO_HEAP:
            return PV_ERROR_TEXT("Unable to allocate to the heap.");
        case SAFE_MODE_SDK_FATAL_ERROR:
            return PV_ERROR_TEXT("Third-party firmware fatal error.");
        default:
            return PV_ERROR_TEXT("Unknown reason.");
    }
}

}  // namespace

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(PV_ERROR_TEXT("\r\nYou are in safe mode because:\r\n"));
    // Staying null through the switch marks the reason as a crash and selects the longer report
    // below.
    pv_rom_error_text_t message = nullptr;
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            message = PV_ERROR_TEXT("Power dipped. Make sure you are providing enough power.");
            break;
        case SAFE_MODE_NO_TESSALY:
            message = PV_ERROR_TEXT("TESSALY drive could not be found or created.");
            break;
        case SAFE_MODE_PROGRAMMATIC:
            message = PV_ERROR_TEXT("The `microcontroller` module was used to boot into safe mode.");
            break;
        case SAFE_MODE_STACK_OVERFLOW:
            message = PV_ERROR_TEXT("Stack overflow. Increase stack size.");
            break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            message = PV_ERROR_TEXT("Boot device must be first (interface #0).");
            break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            message = PV_ERROR_TEXT("USB devices need more endpoints than are available.");
            break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            message = PV_ERROR_TEXT("USB devices specify too many interface names.");
            break;
        case SAFE_MODE_USER:
            message = PV_ERROR_TEXT("You pressed the reset button during boot.");
            break;
        case SAFE_MODE_WATCHDOG:
            message = PV_ERROR_TEXT("Internal watchdog timer expired.");
            break;
        default:
            break;
    }
    if (message != nullptr) {
        serial_write_compressed(message);
    } else {
        serial_write_compressed(PV_ERROR_TEXT("Tessaly core code crashed hard. Whoops!\r\n"));
        serial_write_compressed(safe_mode_crash_text(reason));
        serial_write_compressed(PV_ERROR_TEXT("\r\nPlease file an issue with your program at "));
        // Sent as plain text because PV_ERROR_TEXT accepts only literals written directly inside
        // its parentheses, not text that comes from a macro. The full stop is joined on by literal
        // concatenation, so the macro must expand to a string literal.
        pv_hal_stdout_tx_str(TESSALY_ISSUE_TRACKER ".");
    }
    serial_write_compressed(PV_ERROR_TEXT("\r\nPress reset to exit safe mode.\r\n"));
}
