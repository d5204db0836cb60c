// Win32 backend of the program's resources: RT_RCDATA of the module.
#include "platform/Resources.h"

#include <windows.h>

namespace tav {

TModuleInstance MainInstance() { return GetModuleHandleA(nullptr); }

TResourceInfo FindRCDataResource(TModuleInstance instance, const std::string& name) {
  return FindResourceA(static_cast<HMODULE>(instance), name.c_str(), MAKEINTRESOURCEA(10));
}

TResourceHandle LoadResourceData(TModuleInstance instance, TResourceInfo info) {
  return LoadResource(static_cast<HMODULE>(instance), static_cast<HRSRC>(info));
}

const void* LockResourceData(TResourceHandle handle) { return LockResource(static_cast<HGLOBAL>(handle)); }

std::size_t ResourceDataSize(TModuleInstance instance, TResourceInfo info) {
  return SizeofResource(static_cast<HMODULE>(instance), static_cast<HRSRC>(info));
}

// Resources of a module stay mapped as long as the module: nothing to unlock or free.
void UnlockResourceData(TResourceHandle) {}
void FreeResourceData(TResourceHandle handle) { FreeResource(static_cast<HGLOBAL>(handle)); }

EmbeddedResource::EmbeddedResource(const char*, const unsigned char*, std::size_t) {}

}  // namespace tav
