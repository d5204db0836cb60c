// POSIX backend of the program's resources: bytes compiled into the program, registered by
// name before main runs. Names compare without regard to ASCII case, as resource names do.
#include "platform/Resources.h"

#include <vector>

#include "platform/SysUtils.h"

namespace tav {

namespace {

struct Entry {
  std::string name;
  const unsigned char* data;
  std::size_t size;
};

std::vector<Entry>& Registry() {
  static std::vector<Entry> entries;
  return entries;
}

int instanceTag;  // the one module: any non-null value stands for it

}  // namespace

EmbeddedResource::EmbeddedResource(const char* name, const unsigned char* data, std::size_t size) {
  Registry().push_back(Entry{name, data, size});
}

TModuleInstance MainInstance() { return &instanceTag; }

TResourceInfo FindRCDataResource(TModuleInstance instance, const std::string& name) {
  if (instance == nullptr) return nullptr;
  for (Entry& entry : Registry())
    if (SameTextAscii(entry.name, name)) return &entry;
  return nullptr;
}

TResourceHandle LoadResourceData(TModuleInstance, TResourceInfo info) { return info; }

const void* LockResourceData(TResourceHandle handle) {
  return handle ? static_cast<Entry*>(handle)->data : nullptr;
}

std::size_t ResourceDataSize(TModuleInstance, TResourceInfo info) {
  return info ? static_cast<Entry*>(info)->size : 0;
}

void UnlockResourceData(TResourceHandle) {}
void FreeResourceData(TResourceHandle) {}

}  // namespace tav
