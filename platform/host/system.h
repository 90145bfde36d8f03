// Power of the simulated board, as other parts of the host stand-in see it.
#pragma once

namespace host {

// The supply is being switched off (end of the console's input, a termination signal):
// runs the firmware's power-off handler in interrupt context and powers off on its own
// if the firmware has not done so within the grace period. Only the first call counts.
void request_power_off(const char *reason);

}  // namespace host
