// The Windows backend: Cryptography API: Next Generation (bcrypt.dll), present since Windows 7.
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <climits>

#include "platform/crypto/Crypto.h"

namespace tav {

namespace {

[[noreturn]] void Fail(const char* what, NTSTATUS status) {
  throw ECryptoError(Format("cryptography (CNG): %s failed (status 0x%08lX)", what,
                            static_cast<unsigned long>(status)));
}

void Check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) Fail(what, status);
}

// An algorithm provider, opened once for the program: opening one loads and looks up the
// provider, which costs far more than the work of one item.
class TAlgorithm {
 public:
  TAlgorithm(const wchar_t* name, ULONG flags, const wchar_t* chainingMode) {
    Check(BCryptOpenAlgorithmProvider(&Handle, name, nullptr, flags), "opening an algorithm");
    if (chainingMode) {
      const NTSTATUS status =
          BCryptSetProperty(Handle, BCRYPT_CHAINING_MODE,
                            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chainingMode)),
                            static_cast<ULONG>((wcslen(chainingMode) + 1) * sizeof(wchar_t)), 0);
      if (!BCRYPT_SUCCESS(status)) {
        BCryptCloseAlgorithmProvider(Handle, 0);
        Fail("setting the chaining mode", status);
      }
    }
  }
  ~TAlgorithm() { BCryptCloseAlgorithmProvider(Handle, 0); }
  TAlgorithm(const TAlgorithm&) = delete;
  TAlgorithm& operator=(const TAlgorithm&) = delete;

  BCRYPT_ALG_HANDLE Get() const { return Handle; }

 private:
  BCRYPT_ALG_HANDLE Handle = nullptr;
};

// Both are safe to use from several threads at once: objects made from them are not.
const TAlgorithm& HmacSha1() {
  static const TAlgorithm algorithm(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, nullptr);
  return algorithm;
}

const TAlgorithm& AesEcb() {
  static const TAlgorithm algorithm(BCRYPT_AES_ALGORITHM, 0, BCRYPT_CHAIN_MODE_ECB);
  return algorithm;
}

// CNG's lengths are ULONG: larger pieces are passed in parts of this size (whole blocks).
constexpr size_t kLargestPiece = size_t{1} << 30;

// A non-null pointer for an empty buffer: some callers of CNG refuse null with length 0.
PUCHAR Bytes(const void* data) {
  static UCHAR none = 0;
  return data ? static_cast<PUCHAR>(const_cast<void*>(data)) : &none;
}

}  // namespace

void Pbkdf2HmacSha1(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations,
                    std::span<uint8_t> output) {
  if (password.size() > ULONG_MAX || salt.size() > ULONG_MAX || output.size() > ULONG_MAX)
    throw ECryptoError("cryptography (CNG): PBKDF2 sizes too large");
  Check(BCryptDeriveKeyPBKDF2(HmacSha1().Get(), Bytes(password.data()),
                              static_cast<ULONG>(password.size()), Bytes(salt.data()),
                              static_cast<ULONG>(salt.size()), iterations, output.data(),
                              static_cast<ULONG>(output.size()), 0),
        "PBKDF2");
}

struct TAesEncryptor::TState {
  BCRYPT_KEY_HANDLE Key = nullptr;
  ~TState() {
    if (Key) BCryptDestroyKey(Key);
  }
};

TAesEncryptor::TAesEncryptor(std::span<const uint8_t> key) : State(std::make_unique<TState>()) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32)
    throw ECryptoError("cryptography: an AES key has 16, 24 or 32 bytes");
  // CNG keeps the key object itself when it is given no buffer for it.
  Check(BCryptGenerateSymmetricKey(AesEcb().Get(), &State->Key, nullptr, 0, Bytes(key.data()),
                                   static_cast<ULONG>(key.size()), 0),
        "AES key set-up");
}

TAesEncryptor::~TAesEncryptor() = default;

void TAesEncryptor::EncryptBlocks(const uint8_t* input, uint8_t* output, size_t blocks) {
  size_t left = blocks * AbAesBlockSize;
  while (left > 0) {
    const size_t piece = left < kLargestPiece ? left : kLargestPiece;
    ULONG written = 0;
    Check(BCryptEncrypt(State->Key, Bytes(input), static_cast<ULONG>(piece), nullptr, nullptr, 0,
                        output, static_cast<ULONG>(piece), &written, 0),
          "AES encryption");
    if (written != piece) Fail("AES encryption (short)", 0);
    input += piece;
    output += piece;
    left -= piece;
  }
}

struct THmacSha1::TState {
  BCRYPT_HASH_HANDLE Hash = nullptr;
  ~TState() {
    if (Hash) BCryptDestroyHash(Hash);
  }
};

THmacSha1::THmacSha1(std::span<const uint8_t> key) : State(std::make_unique<TState>()) {
  if (key.size() > ULONG_MAX) throw ECryptoError("cryptography (CNG): HMAC key too large");
  Check(BCryptCreateHash(HmacSha1().Get(), &State->Hash, nullptr, 0, Bytes(key.data()),
                         static_cast<ULONG>(key.size()), 0),
        "HMAC-SHA1 set-up");
}

THmacSha1::~THmacSha1() = default;

void THmacSha1::Update(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t piece = size < kLargestPiece ? size : kLargestPiece;
    Check(BCryptHashData(State->Hash, Bytes(data), static_cast<ULONG>(piece), 0), "HMAC-SHA1");
    data += piece;
    size -= piece;
  }
}

std::array<uint8_t, AbSha1Size> THmacSha1::Final() {
  std::array<uint8_t, AbSha1Size> code{};
  Check(BCryptFinishHash(State->Hash, code.data(), static_cast<ULONG>(code.size()), 0),
        "HMAC-SHA1");
  return code;
}

}  // namespace tav
