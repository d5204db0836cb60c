#include "platform/crypto/Crypto.h"

namespace tav {

bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t size) {
  // Every byte is looked at, and the only branch is on the sum of all differences.
  uint8_t difference = 0;
  for (size_t i = 0; i < size; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace tav
