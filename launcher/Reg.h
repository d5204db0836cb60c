// A small wrapper over the registry functions: at most one open key under a chosen root,
// 32-bit and text values. It never raises and never shows anything: failures come back as
// results or fixed defaults.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace tav {

class TRegistryRaw {
 public:
  TRegistryRaw() = default;
  ~TRegistryRaw() { CloseKey(); }
  TRegistryRaw(const TRegistryRaw&) = delete;
  TRegistryRaw& operator=(const TRegistryRaw&) = delete;

  // create false: opens for reading; true: opens for all access, creating the key if needed.
  bool OpenKey(const std::string& name, bool create);
  // Whether the key can be opened for reading; leaves no key open either way.
  bool KeyExists(const std::string& name);
  void CloseKey();
  bool ValueExists(const std::string& name);
  // -1 without an open key; -2 when the value cannot be read into 4 bytes.
  int32_t ReadInteger(const std::string& name);
  void WriteInteger(const std::string& name, int32_t value);
  // "0" without an open key or when the value cannot be read into 256 bytes.
  std::string ReadString(const std::string& name);
  void WriteString(const std::string& name, const std::string& text);

  bool IsOpen = false;
  HKEY Key = nullptr;
  HKEY RootKey = HKEY_CURRENT_USER;

 private:
  bool OpenKeyReadOnly(const std::string& name);
  bool CreateKey(const std::string& name);
};

}  // namespace tav
