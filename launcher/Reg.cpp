#include "launcher/Reg.h"

#include <algorithm>
#include <array>

namespace tav {

bool TRegistryRaw::OpenKey(const std::string& name, bool create) {
  return create ? CreateKey(name) : OpenKeyReadOnly(name);
}

bool TRegistryRaw::KeyExists(const std::string& name) {
  bool exists = OpenKeyReadOnly(name);
  CloseKey();
  return exists;
}

void TRegistryRaw::CloseKey() {
  if (!IsOpen) return;
  RegCloseKey(Key);
  IsOpen = false;
}

bool TRegistryRaw::ValueExists(const std::string& name) {
  if (!IsOpen) return false;
  return RegQueryValueExA(Key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

int32_t TRegistryRaw::ReadInteger(const std::string& name) {
  if (!IsOpen) return -1;
  // A value shorter than 4 bytes fills the low bytes; the rest stay zero.
  std::array<BYTE, 4> data{};
  DWORD size = data.size();
  if (RegQueryValueExA(Key, name.c_str(), nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS)
    return -2;
  return static_cast<int32_t>(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                              static_cast<uint32_t>(data[2]) << 16 |
                              static_cast<uint32_t>(data[3]) << 24);
}

void TRegistryRaw::WriteInteger(const std::string& name, int32_t value) {
  if (!IsOpen) return;
  auto bits = static_cast<uint32_t>(value);
  const BYTE data[4] = {static_cast<BYTE>(bits), static_cast<BYTE>(bits >> 8),
                        static_cast<BYTE>(bits >> 16), static_cast<BYTE>(bits >> 24)};
  RegSetValueExA(Key, name.c_str(), 0, REG_DWORD, data, sizeof data);
}

std::string TRegistryRaw::ReadString(const std::string& name) {
  if (!IsOpen) return "0";
  std::array<BYTE, 256> data{};
  DWORD size = data.size();
  if (RegQueryValueExA(Key, name.c_str(), nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS)
    return "0";
  auto zero = std::find(data.begin(), data.end(), BYTE{0});
  return std::string(data.begin(), zero);
}

void TRegistryRaw::WriteString(const std::string& name, const std::string& text) {
  if (!IsOpen) return;
  RegSetValueExA(Key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
}

// The program's installer is a 32-bit program: on 64-bit Windows its keys live in the 32-bit
// view of the registry (HKLM\SOFTWARE\WOW6432Node\...). Both builds open that view, so the
// x86_64 launcher finds the installation where the installer and the installed program keep it;
// 32-bit Windows ignores the flag.
constexpr REGSAM InstallerView = KEY_WOW64_32KEY;

bool TRegistryRaw::OpenKeyReadOnly(const std::string& name) {
  CloseKey();
  IsOpen = RegOpenKeyExA(RootKey, name.c_str(), 0, KEY_READ | InstallerView, &Key) == ERROR_SUCCESS;
  return IsOpen;
}

bool TRegistryRaw::CreateKey(const std::string& name) {
  CloseKey();
  char keyClass[] = "Key";
  IsOpen = RegCreateKeyExA(RootKey, name.c_str(), 0, keyClass, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS | InstallerView, nullptr, &Key, nullptr) == ERROR_SUCCESS;
  return IsOpen;
}

}  // namespace tav
