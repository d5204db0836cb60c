// The write seam's question, asked by each backend's handle stream before it writes.
#pragma once

#include <cstdint>

namespace tav {

// 0: write as usual; otherwise the system error code the write fails with (see
// SetFileWriteHook).
int32_t FileWriteFault(intptr_t handle, int32_t count);

}  // namespace tav
