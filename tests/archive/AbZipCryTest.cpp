/*
 * Runs the ZIP decoder against keys and cipher text worked out apart from it. Entries from
 * EncryptedEntry go through Fill into a memory stream, and ReadEncryptionHeader must accept the
 * password before the data after it can be decoded, because reading the header is what brings the
 * keys to the first data byte. The password handler and its call count show how many attempts a
 * wrong password gets.
 */
#include "archive/AbZipCry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/Abziptyp.h"
#include "archive/ZipBuilder.h"
#include "platform/Classes.h"

using namespace tav;

namespace {

void Fill(TMemoryStream& stream, const std::string& bytes) {
  stream.Clear();
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
}

// Takes the bytes by value because DecodeBuffer overwrites its buffer. The decoder's keys move on
// as well, so a second call continues the keystream instead of starting it again.
std::string Decoded(TAbZDecoder& decoder, std::string bytes) {
  decoder.DecodeBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// Keys after InitKeys, computed independently from the application note's definition (with
// zlib's CRC-32 for the CRC step).
struct KeyCase {
  // A std::string, not a C string, since the last case's password has a zero byte in its middle.
  std::string password;
  uint32_t key0, key1, key2;
  // For the empty password key2 ends in 0x7890; setting bit 1 gives 0x7892, and 0x7892 * 0x7893 =
  // 0x38C9ABD6, whose second lowest byte is the expected 0xAB.
  uint8_t keystream;
};

TEST(AbZipCry, KeySchedule) {
  const KeyCase cases[] = {
      {"", 0x12345678, 0x23456789, 0x34567890, 0xAB},
      {"a", 0x64799C96, 0xB303049C, 0xA253270A, 0x33},
      {"secret", 0xDDA9E469, 0x96212999, 0xF9FC9651, 0xC8},
      {std::string("\xFF\x00\x80", 3), 0xC4978050, 0x684DFF66, 0xB49DEFC3, 0xBE},
  };
  TStream* none = nullptr;
  for (const KeyCase& c : cases) {
    TAbZDecoder decoder(c.password, none, 0, true);
    decoder.InitKeys();
    EXPECT_EQ(decoder.GetKey0(), c.key0) << c.password;
    EXPECT_EQ(decoder.GetKey1(), c.key1) << c.password;
    EXPECT_EQ(decoder.GetKey2(), c.key2) << c.password;
    EXPECT_EQ(decoder.DecryptByte(), c.keystream) << c.password;
    EXPECT_EQ(decoder.DecryptByte(), c.keystream) << "the keystream byte does not move the keys";
  }
}

TEST(AbZipCry, KeystreamDecodesReferenceCipherText) {
  // "The quick brown " enciphered with "secret" by the reference computation.
  const std::vector<uint8_t> cipher = {0x9C, 0x1C, 0x38, 0xD7, 0x8A, 0xEC, 0x80, 0x8A,
                                       0x54, 0x4F, 0xD7, 0x4A, 0x7B, 0x1D, 0x55, 0x9B};
  TStream* none = nullptr;
  TAbZDecoder byByte("secret", none, 0, true);
  byByte.InitKeys();
  std::string plain;
  for (uint8_t c : cipher) plain.push_back(static_cast<char>(byByte.Decode(c)));
  EXPECT_EQ(plain, "The quick brown ");

  // The buffer form, in uneven chunks, gives the same bytes and leaves the same keys.
  TAbZDecoder chunks("secret", none, 0, true);
  chunks.InitKeys();
  std::string buffer(cipher.begin(), cipher.end());
  chunks.DecodeBuffer(buffer.data(), 5);
  // Lengths of zero and below must change neither bytes nor keys: if they did, the remaining 11 of
  // the 16 bytes would decode wrongly.
  chunks.DecodeBuffer(buffer.data() + 5, 0);
  chunks.DecodeBuffer(buffer.data() + 5, -3);
  chunks.DecodeBuffer(buffer.data() + 5, 11);
  EXPECT_EQ(buffer, plain);
  EXPECT_EQ(chunks.GetKey0(), byByte.GetKey0());
  EXPECT_EQ(chunks.GetKey1(), byByte.GetKey1());
  EXPECT_EQ(chunks.GetKey2(), byByte.GetKey2());
}

// An encryption header for a check value's upper two bytes, followed by enciphered data.
std::string EncryptedEntry(const std::string& password, uint8_t byte10, uint8_t byte11,
                           const std::string& data) {
  // One encrypter handles the header and then the data, as the data's keystream carries on from
  // the keys the 12 header bytes leave behind.
  zipbuilder::Encrypter encrypter(password);
  const std::string header = std::string("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA", 10) +
                             static_cast<char>(byte10) + static_cast<char>(byte11);
  std::string out = encrypter.Encrypt(header);
  return out + encrypter.Encrypt(data);
}

// Header byte 11 is compared with the top byte A5 and byte 10 with C3, hence the order 0xC3, 0xA5
// in the calls of EncryptedEntry.
constexpr int32_t kCheckValue = static_cast<int32_t>(0xA5C3F00Du);  // upper bytes A5 C3

// Counts password requests and answers with a scripted list (the last answer repeats).
struct PasswordAnswers {
  std::vector<std::string> answers;
  int calls = 0;
  void Ask(void* sender, std::string& newPassword) {
    EXPECT_NE(sender, nullptr);
    const std::size_t i = static_cast<std::size_t>(calls);
    // An empty list leaves newPassword as it came in, which also keeps size() - 1 from wrapping
    // around.
    if (!answers.empty()) newPassword = answers[std::min(i, answers.size() - 1)];
    ++calls;
  }
};

struct RetryCase {
  const char* what;
  std::string password;
  std::vector<std::string> answers;  // empty with hasHandler: the handler keeps the password
  bool hasHandler;
  // Counts attempts, the first password included. The handler is asked after each failed one, even
  // the last, whose answer goes untried: with 1 retry "wrong" fails, "secret" is supplied, and the
  // header is still refused after one call.
  uint8_t retries;
  bool passes;
  int expectedCalls;
};

TEST(AbZipCry, HeaderCheckAndRetries) {
  const RetryCase cases[] = {
      {"right password at once", "secret", {}, true, 3, true, 0},
      {"handler keeps a wrong password", "wrong", {}, true, 3, false, 3},
      {"handler supplies the right one", "wrong", {"secret"}, true, 3, true, 1},
      {"right one on the last attempt", "wrong", {"bad", "secret"}, true, 3, true, 2},
      {"right one after the last attempt", "wrong", {"bad", "bad", "secret"}, true, 3, false, 3},
      {"no handler", "wrong", {}, false, 3, false, 0},
      {"no retries", "secret", {}, true, 0, false, 0},
      {"one retry", "wrong", {"secret"}, true, 1, false, 1},
  };
  // The entry starts at offset 18, not 0, so a retry has to go back to where the header began, not
  // to the start of the stream.
  const std::string prefix = "local header bytes";
  const std::string data = "plain data of the entry";
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream memory;
    Fill(memory, prefix + EncryptedEntry("secret", 0xC3, 0xA5, data));
    memory.SetPosition(static_cast<int64_t>(prefix.size()));
    TStream* source = &memory;
    TAbZDecoder decoder(c.password, source, kCheckValue, true);
    decoder.SetRetries(c.retries);
    PasswordAnswers answers{c.answers};
    if (c.hasHandler)
      decoder.OnNeedPassword = TAbNeedPasswordEvent(&answers, &PasswordAnswers::Ask);
    if (c.passes) {
      EXPECT_TRUE(decoder.ReadEncryptionHeader());
      EXPECT_EQ(memory.GetPosition(), static_cast<int64_t>(prefix.size() + 12));
      std::string rest(data.size(), '\0');
      memory.ReadBuffer(rest.data(), static_cast<int32_t>(rest.size()));
      EXPECT_EQ(Decoded(decoder, rest), data);
    } else {
      EXPECT_THROW(decoder.ReadEncryptionHeader(), EAbZipInvalidPassword);
    }
    EXPECT_EQ(answers.calls, c.expectedCalls);
    // Without attempts nothing may be read, so the stream stays at offset 18.
    if (c.retries == 0) {
      EXPECT_EQ(memory.GetPosition(), static_cast<int64_t>(prefix.size()));
    }
  }
}

TEST(AbZipCry, CheckBytes) {
  struct Case {
    uint8_t byte10, byte11;
    // True compares header byte 11 alone, so 00 A5 passes; false compares byte 10 too, so 00 A5 is
    // refused.
    bool checkByteOnly;
    bool passes;
  };
  const Case cases[] = {
      {0xC3, 0xA5, true, true},   {0x00, 0xA5, true, true},  {0xC3, 0xA5, false, true},
      {0x00, 0xA5, false, false}, {0xC3, 0xA4, true, false}, {0xC3, 0xF0, false, false},
  };
  for (const Case& c : cases) {
    TMemoryStream memory;
    Fill(memory, EncryptedEntry("pw", c.byte10, c.byte11, "x"));
    TStream* source = &memory;
    TAbZDecoder decoder("pw", source, kCheckValue, c.checkByteOnly);
    if (c.passes)
      EXPECT_TRUE(decoder.ReadEncryptionHeader());
    else
      EXPECT_THROW(decoder.ReadEncryptionHeader(), EAbZipInvalidPassword);
  }
}

TEST(AbZipCry, HeaderCutShortFails) {
  const std::string entry = EncryptedEntry("pw", 0xC3, 0xA5, "");
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{11}}) {
    TMemoryStream memory;
    Fill(memory, entry.substr(0, length));
    TStream* source = &memory;
    TAbZDecoder decoder("pw", source, kCheckValue, true);
    PasswordAnswers answers;
    decoder.OnNeedPassword = TAbNeedPasswordEvent(&answers, &PasswordAnswers::Ask);
    EXPECT_THROW(decoder.ReadEncryptionHeader(), EAbZipInvalidPassword) << length;
    // A short header counts as a failed attempt even with the right password; SetRetries is not
    // called, so these are the default three.
    EXPECT_EQ(answers.calls, 3);
  }
}

// An entry enciphered by Info-ZIP (zip -P secret). Info-ZIP writes a data descriptor for
// encrypted entries and ends the header with the upper byte of the DOS time, not of the CRC.
TEST(AbZipCry, DecipheringInfoZipEntry) {
  const char* root = std::getenv("TAV_TESTDATA");
  ASSERT_NE(root, nullptr);
  TMemoryStream archive;
  archive.LoadFromFile(std::string(root) + "/zip/encrypted.zip");
  TStream* source = &archive;
  TAbZipLocalFileHeader header;
  header.LoadFromStream(archive);
  ASSERT_TRUE(header.GetEncrypted());
  const int64_t dataStart = archive.GetPosition();
  const std::string plain = "The quick brown fox jumps over the lazy dog.\n";
  ASSERT_EQ(header.CompressedSize, static_cast<int32_t>(plain.size()) + 12);

  // The shift puts the time's upper byte where the decoder looks for the check byte: 0x6000
  // becomes 0x60000000. Going through uint32_t avoids overflowing a signed value.
  const auto timeCheck = static_cast<int32_t>(static_cast<uint32_t>(header.LastModFileTime) << 16);
  TAbZDecoder decoder("secret", source, timeCheck, true);
  ASSERT_TRUE(decoder.ReadEncryptionHeader());
  std::string data(plain.size(), '\0');
  archive.ReadBuffer(data.data(), static_cast<int32_t>(data.size()));
  EXPECT_EQ(Decoded(decoder, data), plain);

  // Checked against the CRC's upper byte, the same header is refused.
  archive.SetPosition(dataStart);
  // A new decoder, because the first one's keys have already moved through the whole entry.
  TAbZDecoder byCrc("secret", source, header.CRC32, true);
  EXPECT_THROW(byCrc.ReadEncryptionHeader(), EAbZipInvalidPassword);
}

}  // namespace
