// Status LED colour bookkeeping. The LED pin is driven through the port.
#include "supervisor/shared/status_leds.h"

#include "supervisor/port.h"

namespace {

// Marks the current colour as unknown, so the next request is always applied.
constexpr uint32_t STATUS_COLOR_UNKNOWN = 0x1000000;

// Keeps the last requested colour across a deinit, so a later init can show it again. The unknown
// marker lies above 0xFFFFFF and so never equals an 0xRRGGBB value.
uint32_t current_status_color = STATUS_COLOR_UNKNOWN;
uint8_t rgb_status_brightness = 255;
bool status_led_init_in_progress;
bool status_led_inited;

bool color_is_lit(uint32_t rgb) {
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t channel = (rgb >> shift) & 0xFF;
        // Integer division drops faint channels: at brightness 10, a channel of 25 gives 250 / 255
        // = 0 (dark), while 26 gives 1 (lit).
        if (channel * rgb_status_brightness / 255 != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void status_led_init(void) {
    if (status_led_init_in_progress) {
        return;
    }
    status_led_init_in_progress = true;
    // Set before the colour is reapplied, otherwise new_status_color would call back into this
    // function.
    status_led_inited = true;
    uint32_t color = current_status_color;
    // Forgetting the colour gets the reapplied one past the equality check in new_status_color.
    current_status_color = STATUS_COLOR_UNKNOWN;
    if (color != STATUS_COLOR_UNKNOWN) {
        new_status_color(color);
    } else {
        port_status_led_write(false);
    }
    status_led_init_in_progress = false;
}

void status_led_deinit(void) {
    // The pin keeps its level.
    status_led_inited = false;
}

void new_status_color(uint32_t rgb) {
    if (rgb == current_status_color) {
        return;
    }
    if (!status_led_inited) {
        status_led_init();
    }
    current_status_color = rgb;
    port_status_led_write(color_is_lit(rgb));
}

void set_status_brightness(uint8_t level) {
    rgb_status_brightness = level;
    uint32_t color = current_status_color;
    // The colour is unchanged but its lit state may not be: 0x000040 is lit at level 255, yet at
    // level 3 it scales to 192 / 255 = 0.
    current_status_color = STATUS_COLOR_UNKNOWN;
    if (color != STATUS_COLOR_UNKNOWN) {
        new_status_color(color);
    }
}

uint8_t get_status_brightness(void) { return rgb_status_brightness; }

void init_rxtx_leds(void) {}
void toggle_rx_led(void) {}
void toggle_tx_led(void) {}
