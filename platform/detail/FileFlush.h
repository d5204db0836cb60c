// The system's own flush of an open file, made by each backend; FileFlush calls it unless a
// test hook stands in for it.
#pragma once

#include <cstdint>

namespace tav {

// 0 on success, else the system error code.
int32_t SystemFileFlush(intptr_t handle);

}  // namespace tav
