// Test seams of the runtime layer: the tests make writes and flushes fail as a full disk would,
// without filling one. Not part of what the library installs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Classes.h"

namespace tav {

// While a hook is set, every write of a handle stream asks it first; a non-zero answer is a
// system error code (ENOSPC, ERROR_DISK_FULL...) the write then fails with, having written
// nothing. An empty hook restores the plain writes.
using TFileWriteHook = std::function<int32_t(THandleStream::Handle handle, int32_t count)>;
void SetFileWriteHook(TFileWriteHook hook);

// While a hook is set, FileFlush returns what the hook returns and flushes nothing. An empty
// hook restores the system's flush.
using TFileFlushHook = std::function<int32_t(intptr_t handle)>;
void SetFileFlushHook(TFileFlushHook hook);

// While a hook is set, MakeFoldersBelow calls it with its base and folders once it holds the
// deepest folder open and before it hands that folder back: there a test changes the paths, as
// another program could between the check of a path and its use. An empty hook removes it.
using TFoldersOpenedHook = std::function<void(const std::string& base, const std::string& folders)>;
void SetFoldersOpenedHook(TFoldersOpenedHook hook);

}  // namespace tav
