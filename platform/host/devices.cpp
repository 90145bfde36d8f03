// The device table of the simulated board: lookup by devicetree label and readiness.
#include "platform/host/devices.h"

#include <cstring>

namespace host {
namespace {

// Matches names exactly against a fixed table, and reaches a device's driver through the header
// its operations begin with.
constexpr const device *board_devices[] = {
    &console_uart_device,
    &mram_flash_device,
    &nor_flash_device,
};

}  // namespace

const driver_api *driver_of(const device *dev, device_kind kind) {
    if (dev == nullptr || dev->api == nullptr) return nullptr;
    auto *api = static_cast<const driver_api *>(dev->api);
    // The kind match is what lets flash_driver_of cast the result to flash_driver, whose first
    // member is this header.
    return api->kind == kind ? api : nullptr;
}

}  // namespace host

const device *device_get_binding(const char *name) {
    if (name == nullptr) return nullptr;
    for (const device *dev : host::board_devices) {
        if (std::strcmp(dev->name, name) == 0) return dev;
    }
    return nullptr;
}

bool device_is_ready(const device *dev) {
    if (dev == nullptr || dev->api == nullptr) return false;
    // Asked afresh on each call, since NOR flash stops being ready after
    // platform_host_flash_close.
    return static_cast<const host::driver_api *>(dev->api)->is_ready(dev);
}
