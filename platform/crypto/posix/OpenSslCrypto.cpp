// The POSIX backend: OpenSSL's libcrypto (EVP for AES and HMAC, PKCS5_PBKDF2_HMAC_SHA1).
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>

#include "platform/crypto/Crypto.h"

namespace tav {

namespace {

[[noreturn]] void Fail(const char* what) {
  throw ECryptoError(std::string("cryptography (OpenSSL): ") + what + " failed");
}

// OpenSSL's lengths are int: larger pieces are passed in parts of this size.
constexpr size_t kLargestPiece = size_t{1} << 30;

// Picks the cipher by key length in bytes; another length throws here, before the key is read.
const EVP_CIPHER* AesEcbOfKeySize(size_t keySize) {
  switch (keySize) {
    case 16:
      return EVP_aes_128_ecb();
    case 24:
      return EVP_aes_192_ecb();
    case 32:
      return EVP_aes_256_ecb();
    default:
      throw ECryptoError("cryptography: an AES key has 16, 24 or 32 bytes");
  }
}

}  // namespace

void Pbkdf2HmacSha1(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations,
                    std::span<uint8_t> output) {
  // These values are narrowed to int below, where one above INT_MAX would not survive the cast, so
  // it is refused first.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || output.size() > INT_MAX ||
      iterations > INT_MAX)
    Fail("PBKDF2 (sizes)");
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations),
                             static_cast<int>(output.size()), output.data()) != 1)
    Fail("PBKDF2");
}

// Owns the cipher context. State is complete before the encryptor's constructor body runs, so the
// context is freed even when key set-up throws; freeing null is allowed.
struct TAesEncryptor::TState {
  EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
  ~TState() { EVP_CIPHER_CTX_free(Context); }
};

TAesEncryptor::TAesEncryptor(std::span<const uint8_t> key) : State(std::make_unique<TState>()) {
  const EVP_CIPHER* cipher = AesEcbOfKeySize(key.size());
  // A failed allocation shows up as a null context, so it is tested before the calls that use it.
  // With padding off, whole blocks come out at the length they went in, and no finishing call is
  // needed.
  if (!State->Context ||
      EVP_EncryptInit_ex(State->Context, cipher, nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(State->Context, 0) != 1)
    Fail("AES key set-up");
}

TAesEncryptor::~TAesEncryptor() = default;

void TAesEncryptor::EncryptBlocks(const uint8_t* input, uint8_t* output, size_t blocks) {
  size_t left = blocks * AbAesBlockSize;
  while (left > 0) {
    // The limit is a multiple of 16, so each piece ends on a block boundary: 2^26 + 1 blocks go as
    // 2^30 bytes, then 16. Blocks do not depend on each other in ECB, so the split leaves the
    // result unchanged.
    const size_t piece = left < kLargestPiece ? left : kLargestPiece;
    int written = 0;
    if (EVP_EncryptUpdate(State->Context, output, &written, input, static_cast<int>(piece)) != 1 ||
        static_cast<size_t>(written) != piece)
      Fail("AES encryption");
    input += piece;
    output += piece;
    left -= piece;
  }
}

struct THmacSha1::TState {
  // Must stay declared ahead of Context, whose initialiser reads it; a failed fetch leaves both
  // null, which the constructor reports.
  EVP_MAC* Mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* Context = Mac ? EVP_MAC_CTX_new(Mac) : nullptr;
  ~TState() {
    EVP_MAC_CTX_free(Context);
    EVP_MAC_free(Mac);
  }
};

THmacSha1::THmacSha1(std::span<const uint8_t> key) : State(std::make_unique<TState>()) {
  char digest[] = "SHA1";
  // The parameter points at digest rather than copying it, so the array must last until
  // EVP_MAC_init; length 0 lets OpenSSL measure the string.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
  if (!State->Context || EVP_MAC_init(State->Context, key.data(), key.size(), params) != 1)
    Fail("HMAC-SHA1 set-up");
}

THmacSha1::~THmacSha1() = default;

void THmacSha1::Update(const uint8_t* data, size_t size) {
  // An empty piece leaves the code unchanged and skips the library call.
  if (size > 0 && EVP_MAC_update(State->Context, data, size) != 1) Fail("HMAC-SHA1");
}

std::array<uint8_t, AbSha1Size> THmacSha1::Final() {
  std::array<uint8_t, AbSha1Size> code{};
  size_t written = 0;
  // A code of any length but 20 bytes counts as failure, so a partly filled array is never
  // returned.
  if (EVP_MAC_final(State->Context, code.data(), &written, code.size()) != 1 ||
      written != code.size())
    Fail("HMAC-SHA1");
  return code;
}

}  // namespace tav
