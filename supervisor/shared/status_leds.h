// The status LED: the run loop's colour codes on the board's single-colour LED.
#pragma once

#include <stdint.h>

void status_led_init(void);
void status_led_deinit(void);
// Remembers `rgb` (0xRRGGBB) and lights the LED when, scaled by the brightness, any
// channel is non-zero.
void new_status_color(uint32_t rgb);
void set_status_brightness(uint8_t level);
uint8_t get_status_brightness(void);

// No activity LEDs on this board.
void init_rxtx_leds(void);
void toggle_rx_led(void);
void toggle_tx_led(void);
