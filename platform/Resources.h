// Raw-data (RT_RCDATA) resources of the program's own module. Windows: FindResourceA,
// LoadResource, LockResource. POSIX: the same bytes compiled into the program and registered
// under their names before main runs (see EmbeddedResource).
#pragma once

#include <cstddef>
#include <string>

namespace tav {

using TModuleInstance = void*;
using TResourceInfo = void*;    // a found resource (FindResourceA), or null
using TResourceHandle = void*;  // a loaded resource (LoadResource), or null

// The instance whose resources the program reads (its own module).
TModuleInstance MainInstance();
TResourceInfo FindRCDataResource(TModuleInstance instance, const std::string& name);
TResourceHandle LoadResourceData(TModuleInstance instance, TResourceInfo info);
const void* LockResourceData(TResourceHandle handle);
std::size_t ResourceDataSize(TModuleInstance instance, TResourceInfo info);
void UnlockResourceData(TResourceHandle handle);
void FreeResourceData(TResourceHandle handle);

// Registers compiled-in bytes under a resource name (POSIX backend; a no-op on Windows,
// where the bytes come from the module's resource section).
struct EmbeddedResource {
  EmbeddedResource(const char* name, const unsigned char* data, std::size_t size);
};

}  // namespace tav
