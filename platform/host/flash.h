// The simulated board's flash devices, as other parts of the host stand-in see them.
#pragma once

namespace host {

// Absolute path of the open flash file, or "" when none is open.
const char *flash_file_path();

}  // namespace host
