// The simulated board's devices: every driver's operations begin with a common
// header, so a device can be checked for its kind before its driver is used.
#pragma once

#include "platform/platform.h"

#include <stdint.h>

namespace host {

enum class device_kind : uint8_t { uart, flash };

struct driver_api {
    device_kind kind;
    bool (*is_ready)(const device *dev);
};

// The driver operations of `dev` if it is a device of `kind`, else null.
const driver_api *driver_of(const device *dev, device_kind kind);

// The board's devices, defined by their drivers.
extern const device console_uart_device;
extern const device mram_flash_device;
extern const device nor_flash_device;

}  // namespace host
