// Known answers of the platform's cryptography, whichever backend the build has (OpenSSL on
// Linux, CNG on Windows, run under Wine): PBKDF2-HMAC-SHA1 (RFC 6070), AES (FIPS-197,
// appendix C) and HMAC-SHA1 (RFC 2202).
#include "platform/crypto/Crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The high half of the byte goes first, so 0x4b gives "4b". Digits are lower case because the
// results are compared as text with the expected strings.
std::string Hex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// Bytes 00, 01, 02 and so on, wrapping after ff. At 16, 24 and 32 bytes these are the AES keys
// that the expected ciphertexts belong to.
std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

TEST(Crypto, Pbkdf2HmacSha1KnownAnswers) {
  using namespace std::string_view_literals;
  struct Case {
    // Views carry their length, which together with the sv suffix keeps "pass\0word" at nine
    // bytes; a plain C string would end after "pass".
    std::string_view password, salt;
    uint32_t iterations;
    std::string_view expected;
  };
  const Case cases[] = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      // Zero bytes inside password and salt count as any other byte.
      {"pass\0word"sv, "sa\0lt"sv, 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const Case& c : cases) {
    // Two hex digits stand for one byte, and the size of output sets how much key is derived: 40
    // digits ask for 20 bytes, 50 digits for 25, which is more than one SHA-1 result and so needs
    // a second PBKDF2 block.
    std::vector<uint8_t> output(c.expected.size() / 2);
    const std::vector<uint8_t> salt = Bytes(c.salt);
    Pbkdf2HmacSha1(c.password, salt, c.iterations, output);
    EXPECT_EQ(Hex(output), c.expected) << c.password << " " << c.iterations;
  }
}

TEST(Crypto, AesKnownAnswersOneBlockAndMany) {
  const std::vector<uint8_t> plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  struct Case {
    size_t keySize;
    std::string_view expected;
  };
  for (const Case& c :
       {Case{16, "69c4e0d86a7b0430d8cdb78070b4c55a"}, Case{24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        Case{32, "8ea2b7ca516745bfeafc49904b496089"}}) {
    TAesEncryptor aes(Counting(c.keySize));
    std::vector<uint8_t> out(AbAesBlockSize);
    aes.EncryptBlocks(plain.data(), out.data(), 1);
    EXPECT_EQ(Hex(out), c.expected) << c.keySize;

    // Many blocks in one call, in place, are each block on its own (no chaining).
    std::vector<uint8_t> many;
    for (int i = 0; i < 300; ++i) many.insert(many.end(), plain.begin(), plain.end());
    // One bit of the last block changes, so the call must both reach block 299 and give it a
    // result of its own, while the 299 equal blocks before it must still match the known answer.
    many[299 * AbAesBlockSize] ^= 1;
    aes.EncryptBlocks(many.data(), many.data(), 300);
    // No published answer exists for the changed block, so it is enciphered alone, by the
    // one-block call already checked above.
    std::vector<uint8_t> last(plain);
    last[0] ^= 1;
    aes.EncryptBlocks(last.data(), last.data(), 1);
    for (size_t b = 0; b < 299; ++b)
      ASSERT_EQ(Hex(std::span(many).subspan(b * AbAesBlockSize, AbAesBlockSize)), c.expected);
    EXPECT_EQ(Hex(std::span(many).subspan(299 * AbAesBlockSize)), Hex(last));
  }
  // AES takes keys of 16, 24 or 32 bytes, so 20 must be refused on construction.
  EXPECT_THROW(TAesEncryptor(Counting(20)), ECryptoError);
}

TEST(Crypto, HmacSha1KnownAnswersWholeAndInPieces) {
  struct Case {
    std::vector<uint8_t> key, data;
    std::string_view expected;
  };
  const Case cases[] = {
      {std::vector<uint8_t>(20, 0x0b), Bytes("Hi There"),
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      // A key longer than SHA-1's block is hashed first.
      {std::vector<uint8_t>(80, 0xaa),
       Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const Case& c : cases) {
    THmacSha1 whole(c.key);
    whole.Update(c.data.data(), c.data.size());
    EXPECT_EQ(Hex(whole.Final()), c.expected);

    THmacSha1 pieces(c.key);
    // Pieces grow by one byte and min trims the last: the 8 bytes of "Hi There" go in as 1, 2, 3
    // and 2. The offset must advance by the old step before the step grows, or bytes would be
    // skipped.
    for (size_t at = 0, step = 1; at < c.data.size(); at += step, ++step)
      pieces.Update(c.data.data() + at, std::min(step, c.data.size() - at));
    // An empty update, even with a null pointer, must leave the result unchanged.
    pieces.Update(nullptr, 0);
    EXPECT_EQ(Hex(pieces.Final()), c.expected);
  }
}

TEST(Crypto, ConstantTimeEqualSeesEveryByte) {
  const std::vector<uint8_t> a = Counting(10);
  // Each round changes a single bit at position i, so a comparison that overlooks that byte fails
  // with its index.
  for (size_t i = 0; i < a.size(); ++i) {
    std::vector<uint8_t> b = a;
    b[i] ^= 0x80;
    EXPECT_FALSE(ConstantTimeEqual(a.data(), b.data(), a.size())) << i;
  }
  // The second buffer is a separate one, so the contents and not the address must decide.
  EXPECT_TRUE(ConstantTimeEqual(a.data(), Counting(10).data(), a.size()));
}

}  // namespace
}  // namespace tav
