// The cryptography the engine's methods borrow from the platform: PBKDF2-HMAC-SHA1, AES block
// encryption and HMAC-SHA1. Nothing here is our own primitive: the Windows backend calls CNG
// (bcrypt.dll), the POSIX backend OpenSSL's libcrypto. Its own library (tavcrypto), apart from
// the runtime layer, so that a program that does not decrypt (the launcher) imports neither.
//
// A failure of the platform's library (an algorithm it does not offer, memory) raises
// ECryptoError; a key of a size the algorithm does not take is the caller's error and raises
// the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "../SysUtils.h"

namespace tav {

class ECryptoError : public Exception {
 public:
  using Exception::Exception;
};

constexpr size_t AbAesBlockSize = 16;
constexpr size_t AbSha1Size = 20;

// Derives output.size() bytes from the password and salt with PBKDF2 over HMAC-SHA1.
void Pbkdf2HmacSha1(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations,
                    std::span<uint8_t> output);

// AES under one key (16, 24 or 32 bytes), each block encrypted on its own (ECB): the caller
// builds its counter blocks itself. Not copyable; one object per thread.
class TAesEncryptor {
 public:
  explicit TAesEncryptor(std::span<const uint8_t> key);
  ~TAesEncryptor();
  TAesEncryptor(const TAesEncryptor&) = delete;
  TAesEncryptor& operator=(const TAesEncryptor&) = delete;

  // Encrypts blocks whole blocks of AbAesBlockSize bytes from input into output, which may be
  // the same buffer. The platform's call costs more than a block: pass many at once.
  void EncryptBlocks(const uint8_t* input, uint8_t* output, size_t blocks);

 private:
  struct TState;
  std::unique_ptr<TState> State;
};

// HMAC-SHA1 over data given in pieces. Not copyable; one object per thread.
class THmacSha1 {
 public:
  explicit THmacSha1(std::span<const uint8_t> key);
  ~THmacSha1();
  THmacSha1(const THmacSha1&) = delete;
  THmacSha1& operator=(const THmacSha1&) = delete;

  void Update(const uint8_t* data, size_t size);
  // The code of everything given; the object takes no more data afterwards.
  std::array<uint8_t, AbSha1Size> Final();

 private:
  struct TState;
  std::unique_ptr<TState> State;
};

// Whether a and b hold the same size bytes, in a time that does not depend on where they
// differ (an authentication code compared byte by byte tells an attacker how much was right).
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t size);

}  // namespace tav
