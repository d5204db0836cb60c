// The decompression engine's primitives and the unzip driver.
#include "archive/AbUnZPrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UnZPrcSupport.h"
#include "archive/AbCodecBlockInput.h"
#include "archive/AbCodecByteOutput.h"
#include "archive/AbCipherLayer.h"
#include "archive/AbExcept.h"
#include "archive/AbLegacyBitReader.h"
#include "archive/AbThreadSpares.h"
#include "archive/AbUtils.h"
#include "archive/AbZipCry.h"
#include "archive/Abziptyp.h"
#include "archive/ZipBuilder.h"
#include "platform/Classes.h"

using namespace tav;

namespace {

using unzprc::Contents;
using zipbuilder::Entry;

// ---- Input, bit reader and output

// A memory stream that records the sizes of the reads and writes made on it.
class TRecordingStream : public TMemoryStream {
 public:
  int32_t Read(void* buffer, int32_t count) override {
    reads.push_back(count);
    return TMemoryStream::Read(buffer, count);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    writes.push_back(count);
    return TMemoryStream::Write(buffer, count);
  }
  std::vector<int32_t> reads, writes;
};

void Fill(TMemoryStream& stream, const std::string& bytes) {
  stream.Clear();
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
}

TEST(CodecPieces, LegacyBitReader) {
  TMemoryStream input;
  Fill(input, "\xB5\x01");
  TStream* source = &input;
  TAbStreamInput codecInput(*source);
  TAbCodecBlockInput blocks(codecInput, 2);
  TAbLegacyBitReader bits(blocks);
  EXPECT_EQ(bits.Read(3), 5u);
  EXPECT_EQ(bits.Read(7), 0x36u);
  EXPECT_FALSE(bits.Ended());
  bits.Read(8);
  EXPECT_TRUE(bits.Ended());
}

// Both ways through the blocks, inflate's (Refill keeps what is unread) and the legacy
// methods' and stored data's (NextBlock): the same reads, the same end.
TEST(CodecPieces, InputBlocksAndTheirEnd) {
  // Reads the next block, whole; false at the item's end.
  using TNext = bool (*)(TAbCodecBlockInput&);
  const struct {
    const char* way;
    TNext next;
  } ways[] = {
      {"Refill",
       [](TAbCodecBlockInput& blocks) {
         if (!blocks.Refill()) return false;
         blocks.SetIndex(blocks.Count());
         return true;
       }},
      {"NextBlock", [](TAbCodecBlockInput& blocks) { return blocks.NextBlock() > 0; }},
  };
  const std::string data(10000, 'q');
  for (const auto& way : ways) {
    TRecordingStream input;
    Fill(input, data);
    TStream* source = &input;
    TAbStreamInput codecInput(*source);
    TAbCodecBlockInput blocks(codecInput, 10000);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(way.next(blocks)) << way.way;
    EXPECT_EQ(input.reads, (std::vector<int32_t>{4096, 4096, 1808})) << way.way;
    EXPECT_FALSE(way.next(blocks)) << way.way;
    EXPECT_EQ(input.reads.size(), 3u) << way.way;

    // An item that claims 100 bytes more than the stream holds: the last block is cut to what
    // is left, and the next read fails.
    TRecordingStream shortInput;
    Fill(shortInput, data);
    TStream* shortSource = &shortInput;
    TAbStreamInput shortCodecInput(*shortSource);
    TAbCodecBlockInput cut(shortCodecInput, 10100);
    for (int i = 0; i < 3; ++i) way.next(cut);
    EXPECT_EQ(shortInput.reads.back(), 1808) << way.way;
    EXPECT_THROW(way.next(cut), EAbReadError) << way.way;

    // No compressed bytes: the first request ends the input without reading.
    TRecordingStream empty;
    TStream* emptySource = &empty;
    TAbStreamInput emptyCodecInput(*emptySource);
    TAbCodecBlockInput none(emptyCodecInput, 0);
    EXPECT_FALSE(way.next(none)) << way.way;
    EXPECT_TRUE(empty.reads.empty()) << way.way;
  }
}

// The bytes behind a block that inflate's word loads may reach are zeros, never what an
// earlier block or item left in the buffer: the first item here fills the thread's spare
// buffer, the second reads five bytes into it.
TEST(CodecPieces, InputSlackIsCleared) {
  TAbThreadSparesScope spares;
  const std::string earlier(TAbCodecBlockInput::BlockSize, '\xEE');
  for (const size_t size : {earlier.size(), size_t{5}}) {
    TMemoryStream input;
    Fill(input, earlier.substr(0, size));
    TStream* source = &input;
    TAbStreamInput codecInput(*source);
    TAbCodecBlockInput blocks(codecInput, static_cast<int64_t>(size));
    ASSERT_TRUE(blocks.Refill());
    const uint8_t* behind = blocks.Data() + blocks.Count();
    const int32_t slack = std::min<int32_t>(
        TAbCodecBlockInput::Slack,
        TAbCodecBlockInput::BlockSize + TAbCodecBlockInput::Slack - blocks.Count());
    EXPECT_TRUE(std::all_of(behind, behind + slack, [](uint8_t b) { return b == 0; })) << size;
  }
}

// A codec output that records the sizes of its writes and counts the offers of progress.
class TRecordingOutput final : public TAbCodecOutput {
 public:
  void Write(const uint8_t*, int32_t count) override { writes.push_back(count); }
  void Progress() override { ++progress; }
  std::vector<int32_t> writes;
  int progress = 0;
};

TEST(CodecPieces, OutputFlushPoints) {
  TRecordingOutput unknown;
  TAbCodecByteOutput bytes(unknown, 0);
  for (int i = 0; i < 70000; ++i) bytes.WriteByte(static_cast<uint8_t>(i));
  EXPECT_EQ(unknown.writes, (std::vector<int32_t>{32768, 32768}));
  EXPECT_EQ(unknown.progress, 2);
  EXPECT_EQ(bytes.Filled(), 4464);

  TRecordingOutput known;
  TAbCodecByteOutput exact(known, 100);
  for (int i = 0; i < 100; ++i) exact.WriteByte(static_cast<uint8_t>(i));
  EXPECT_EQ(known.writes, (std::vector<int32_t>{100}));
  // A string that would reach the item's end goes byte by byte, so that the end still flushes.
  TRecordingOutput strings;
  TAbCodecByteOutput pieces(strings, 10);
  EXPECT_TRUE(pieces.WritesWithoutFlush(9));
  EXPECT_FALSE(pieces.WritesWithoutFlush(10));
}

// Stored data goes in blocks of 4096 with progress offered after each; an abort stops after
// the block whose percentage first differs from 0.
TEST(UnzipHelper, StoredBlocksProgressAndAbort) {
  const std::string data(10000, 's');
  for (const bool abort : {false, true}) {
    TRecordingStream input;
    Fill(input, data);
    TStream* source = &input;
    TRecordingStream output;
    TAbUnzipHelper helper(source, &output);
    helper.Method = cmStored;
    helper.ExpectedSize = 10000;
    std::vector<int> seen;
    const TAbProgressEvent progress([&](uint8_t percent, bool& stop) {
      seen.push_back(percent);
      stop = abort;
    });
    helper.ProgressEvent = &progress;
    if (abort) {
      EXPECT_THROW(helper.Execute(), EAbUserAbort);
      EXPECT_EQ(seen, (std::vector<int>{40}));
      EXPECT_EQ(output.writes, (std::vector<int32_t>{4096}));
    } else {
      EXPECT_EQ(helper.Execute(), zipbuilder::Crc32(data));
      EXPECT_EQ(input.reads, (std::vector<int32_t>{4096, 4096, 1808}));
      EXPECT_EQ(output.writes, (std::vector<int32_t>{4096, 4096, 1808}));
      EXPECT_EQ(seen, (std::vector<int>{40, 81, 100}));
    }
  }
}

// ---- The driver

void PutU32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A one-entry archive whose data are the given packed bytes, and the plain bytes they hold.
struct OneItemZip {
  OneItemZip(Entry entry, const std::string& plain, uint32_t crc) : archive(&stream, "memory.zip") {
    entry.crcGiven = true;
    entry.crc = crc;
    zipbuilder::Archive a;
    a.entries.push_back(entry);
    bytes = a.Build();
    // The builder writes the packed size for both sizes.
    const size_t central = 30 + entry.name.size() + entry.extra.size() + entry.data.size();
    PutU32(bytes, 22, static_cast<uint32_t>(plain.size()));
    PutU32(bytes, central + 24, static_cast<uint32_t>(plain.size()));
    Reload();
  }
  void Reload() {
    Fill(stream, bytes);
    archive.Load();
  }
  TAbZipItem* Item() { return archive.GetItem(0); }
  std::string bytes;
  TMemoryStream stream;
  TAbZipArchive archive;
};

Entry Deflated(const std::string& plain) {
  Entry e;
  e.name = "file.bin";
  e.method = cmDeflated;
  e.data = unzprc::DeflateLiterals(plain);
  return e;
}

TEST(UnzipDriver, VersionAndMethodChecks) {
  const std::string plain = "version twenty";
  const struct {
    uint16_t version;
    uint16_t method;
    bool extracts;
  } cases[] = {{20, 8, true},   {0x0B14, 8, true}, {0x0B15, 8, true}, {21, 8, true},
               {45, 8, true},   {0x0B2D, 8, true}, {46, 8, true},     {0x0B2E, 8, true},
               {63, 8, true},   {0xFF, 8, true},   {20, 7, false},    {21, 9, true},
               {20, 10, false}, {20, 11, false},   {63, 10, false}};
  for (const auto& c : cases) {
    Entry e = Deflated(plain);
    e.versionNeeded = c.version;
    e.method = c.method;
    OneItemZip zip(e, plain, zipbuilder::Crc32(plain));
    TMemoryStream out;
    zip.stream.SetPosition(7);
    if (c.extracts) {
      AbUnzipToStream(&zip.archive, zip.Item(), &out);
      EXPECT_EQ(Contents(out), plain) << c.version;
    } else {
      EXPECT_THROW(AbUnzipToStream(&zip.archive, zip.Item(), &out), EAbZipInvalidMethod)
          << c.method;
    }
  }
  OneItemZip zip(Deflated(plain), plain, zipbuilder::Crc32(plain));
  EXPECT_THROW(AbUnzipToStream(&zip.archive, zip.Item(), nullptr), EAbBadStream);
  // Patched data (flag bit 5) and strong encryption (flag bit 6) are refused whatever version
  // the entry claims: decoded as their method they would give other bytes than the file's.
  for (const uint16_t flags : {0x0020, 0x0041}) {
    Entry marked = Deflated(plain);
    marked.flags = flags;
    OneItemZip markedZip(marked, plain, zipbuilder::Crc32(plain));
    TMemoryStream out;
    markedZip.stream.SetPosition(7);
    try {
      AbUnzipToStream(&markedZip.archive, markedZip.Item(), &out);
      ADD_FAILURE() << flags;
    } catch (const EAbZipVersion& e) {
      EXPECT_STREQ(e.what(), flags == 0x0020
                                 ? "Cannot extract file - patched data is not supported"
                                 : "Cannot extract file - strong encryption is not supported");
    }
    EXPECT_EQ(markedZip.stream.GetPosition(), 7);  // refused before the archive is touched
  }
}

TEST(UnzipDriver, BadCrcComesAfterTheWholeOutput) {
  std::string plain;
  for (int i = 0; i < 50000; ++i) plain += static_cast<char>('0' + i % 10);
  OneItemZip zip(Deflated(plain), plain, zipbuilder::Crc32(plain) ^ 1);
  TMemoryStream out;
  EXPECT_THROW(AbUnzipToStream(&zip.archive, zip.Item(), &out), EAbZipBadCRC);
  EXPECT_TRUE(Contents(out) == plain);
  EXPECT_THROW(AbTestZipItem(&zip.archive, zip.Item()), EAbZipBadCRC);
}

TEST(UnzipDriver, EncryptedItems) {
  const std::string plain = "enciphered content, stored and deflated";
  const uint32_t crc = zipbuilder::Crc32(plain);
  for (const uint16_t method : {uint16_t{0}, uint16_t{8}}) {
    Entry e = method == 0 ? Entry{} : Deflated(plain);
    if (method == 0) e.data = plain;
    e.flags = AbZipFlagEncrypted;
    std::string header = "0123456789A";
    header += static_cast<char>(crc >> 24);
    e.data = zipbuilder::Encrypter("right").Encrypt(header + e.data);
    for (const char* password : {"right", "wrong"}) {
      OneItemZip zip(e, plain, crc);
      zip.archive.SetPassword(password);
      TMemoryStream out;
      if (std::string(password) == "right") {
        AbUnzipToStream(&zip.archive, zip.Item(), &out);
        EXPECT_EQ(Contents(out), plain) << method;
        EXPECT_NO_THROW(AbTestZipItem(&zip.archive, zip.Item())) << method;
      } else {
        EXPECT_THROW(AbUnzipToStream(&zip.archive, zip.Item(), &out), EAbZipInvalidPassword)
            << method;
      }
    }
  }
}

// Info-ZIP writes encrypted entries with flag bit 3 and ends their header with the upper byte
// of the DOS time, not of the CRC.
TEST(UnzipDriver, EncryptedByInfoZipWithTheTimeAsCheckByte) {
  const char* root = std::getenv("TAV_TESTDATA");
  ASSERT_NE(root, nullptr);
  for (const char* password : {"secret", "wrong"}) {
    TAbZipArchive archive(std::string(root) + "/zip/encrypted.zip", fmOpenRead | fmShareDenyNone);
    archive.Load();
    archive.SetPassword(password);
    auto* item = static_cast<TAbZipItem*>(archive.GetItem(0));
    ASSERT_NE(item->GetGeneralPurposeBitFlag() & 0x0008, 0);
    TMemoryStream out;
    if (std::string(password) == "secret") {
      AbUnzipToStream(&archive, item, &out);
      EXPECT_EQ(Contents(out), "The quick brown fox jumps over the lazy dog.\n");
    } else {
      EXPECT_THROW(AbUnzipToStream(&archive, item, &out), EAbZipInvalidPassword);
    }
  }
}

TEST(UnzipDriver, TestComparesTheLocalHeader) {
  const std::string plain(100000, 'T');
  Entry stored;
  stored.data = plain;
  // Local header offsets of the fields that must agree.
  const struct {
    const char* what;
    size_t offset;
    int width;
  } changes[] = {{"version", 4, 2}, {"flags", 6, 2},        {"time", 10, 2}, {"date", 12, 2},
                 {"crc", 14, 4},    {"packed size", 18, 4}, {"size", 22, 4}, {"name", 30, 1}};
  {
    OneItemZip zip(stored, plain, zipbuilder::Crc32(plain));
    // 100 000 bytes pass through the 33 792-byte bucket.
    EXPECT_NO_THROW(AbTestZipItem(&zip.archive, zip.Item()));
  }
  for (const auto& c : changes) {
    OneItemZip zip(stored, plain, zipbuilder::Crc32(plain));
    zip.bytes[c.offset] = static_cast<char>(zip.bytes[c.offset] ^ (c.width == 1 ? 0x20 : 0x01));
    zip.Reload();
    EXPECT_THROW(AbTestZipItem(&zip.archive, zip.Item()), EAbZipInvalidLFH) << c.what;
  }

  // With a data descriptor (bit 3) the local CRC and sizes are 0; extra fields may differ.
  Entry described = Deflated("described");
  described.flags = AbZipFlagDataDescriptor;
  described.extra = "UT\x05\x00\x01\x00\x00\x00\x00";
  OneItemZip zip(described, "described", zipbuilder::Crc32("described"));
  PutU32(zip.bytes, 14, 0);
  PutU32(zip.bytes, 18, 0);
  PutU32(zip.bytes, 22, 0);
  zip.bytes[30 + described.name.size() + 2] = 9;  // the local extra field's own content
  zip.Reload();
  EXPECT_NO_THROW(AbTestZipItem(&zip.archive, zip.Item()));
}

// The driver takes everything from its context: another stream holding the same bytes serves
// as well as the archive's own, which is not touched, and progress goes to the context's event.
TEST(UnzipDriver, ContextGivesTheStreamAndTheEvents) {
  std::string plain;
  for (int i = 0; i < 100000; ++i) plain += static_cast<char>('a' + i % 7);
  OneItemZip zip(Deflated(plain), plain, zipbuilder::Crc32(plain));
  TMemoryStream own;
  Fill(own, zip.bytes);
  zip.stream.SetPosition(3);
  std::vector<int> seen;
  const TAbProgressEvent progress([&](uint8_t percent, bool&) { seen.push_back(percent); });
  TAbExtractContext context;
  context.Source = &own;
  context.OnProgress = &progress;
  TMemoryStream out;
  AbUnzipToStream(context, *zip.Item(), &out);
  EXPECT_TRUE(Contents(out) == plain);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_NO_THROW(AbTestZipItem(context, *zip.Item()));
  EXPECT_EQ(zip.stream.GetPosition(), 3);

  // An abort from the context's event stops the item.
  const TAbProgressEvent stop([](uint8_t, bool& abort) { abort = true; });
  context.OnProgress = &stop;
  TMemoryStream cut;
  EXPECT_THROW(AbUnzipToStream(context, *zip.Item(), &cut), EAbUserAbort);
}

// A method is read by the codec registered for it; one without a codec is refused by number.
TEST(UnzipDriver, MethodsComeFromTheCodecRegistry) {
  // Method 97 (WavPack) has no codec here.
  const std::string plain = "codec input";
  Entry e;
  e.name = "file.bin";
  e.method = 97;
  e.data = plain;
  OneItemZip unknown(e, plain, zipbuilder::Crc32(plain));
  TMemoryStream out;
  try {
    AbUnzipToStream(&unknown.archive, unknown.Item(), &out);
    ADD_FAILURE() << "method 97 extracted";
  } catch (const EAbZipUnsupportedMethod& failure) {
    EXPECT_EQ(failure.Method, 97);
    EXPECT_EQ(failure.ErrorCode, AbUnsupportedMethod);
    EXPECT_EQ(failure.Message(), "Cannot extract file - unsupported compression method 97");
  }

  // A registered codec sees the item's settings and writes through the checked output: its
  // bytes are CRC-checked as any method's. This one writes its input reversed.
  constexpr uint16_t kReversing = 0x7A7A;
  static TAbCodecItem seenItem;
  AbRegisterCodec(kReversing, {"Rev", [](const TAbCodecItem& item, TAbCodecInput& input,
                                         TAbCodecOutput& output) {
                                 seenItem = item;
                                 std::string bytes(static_cast<size_t>(item.PackedSize), '\0');
                                 int32_t got = 0;
                                 while (got < item.PackedSize)
                                   got += input.Read(reinterpret_cast<uint8_t*>(&bytes[got]),
                                                     static_cast<int32_t>(bytes.size()) - got);
                                 std::reverse(bytes.begin(), bytes.end());
                                 output.Write(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              static_cast<int32_t>(bytes.size()));
                                 output.Progress();
                               }});
  ASSERT_NE(AbFindCodec(kReversing), nullptr);
  EXPECT_STREQ(AbFindCodec(kReversing)->Name, "Rev");
  e.method = kReversing;
  e.flags = AbZipFlagOption2;
  e.data = std::string(plain.rbegin(), plain.rend());
  OneItemZip reversed(e, plain, zipbuilder::Crc32(plain));
  TMemoryStream decoded;
  AbUnzipToStream(&reversed.archive, reversed.Item(), &decoded);
  EXPECT_EQ(Contents(decoded), plain);
  EXPECT_EQ(seenItem.Method, kReversing);
  EXPECT_EQ(seenItem.Options, AbZipFlagOption2);
  EXPECT_EQ(seenItem.ExpectedSize, static_cast<int64_t>(plain.size()));
  OneItemZip wrongCrc(e, plain, zipbuilder::Crc32(plain) ^ 1);
  EXPECT_THROW(AbTestZipItem(&wrongCrc.archive, wrongCrc.Item()), EAbZipBadCRC);
}

// A toy cipher layer, to show what the driver does with one: a header byte that must be the
// password's first byte, data XORed with 0x5A, and a trailer byte that must be the sum of the
// enciphered data. The extra field's first byte says whether the CRC is kept (1) or not (0).
class TToyLayer final : public TAbCipherLayer {
 public:
  TToyLayer(const TAbCipherItem& item, TAbCodecInput& stored)
      : Stored(stored),
        KeepsCrc(!item.ExtraField.empty() && item.ExtraField[0] == 1),
        DataLeft(item.PackedSize - 2) {
    if (item.ExtraField.empty()) throw EAbZipBadEncryptionField();
    if (DataLeft < 0 || Stored.Read(&Check, 1) != 1) throw EAbReadError();
  }
  bool TryPassword(const std::string& password) override {
    ++Attempts;
    return !password.empty() && static_cast<uint8_t>(password[0]) == Check;
  }
  uint16_t Method() const override { return 0; }
  int64_t PackedSize() const override { return DataLeft; }
  bool ChecksCrc() const override { return KeepsCrc; }
  int32_t Read(uint8_t* buffer, int32_t count) override {
    const int32_t got =
        Stored.Read(buffer, static_cast<int32_t>(std::min<int64_t>(count, DataLeft)));
    for (int32_t i = 0; i < got; ++i) {
      Sum = static_cast<uint8_t>(Sum + buffer[i]);
      buffer[i] ^= 0x5A;
    }
    DataLeft -= got;
    return got;
  }
  int64_t Available() override { return DataLeft; }
  void Finish() override {
    uint8_t trailer = 0;
    if (DataLeft != 0 || Stored.Read(&trailer, 1) != 1) throw EAbReadError();
    if (trailer != Sum) throw EAbZipBadAuthentication();
  }
  static inline int Attempts = 0;

 private:
  TAbCodecInput& Stored;
  const bool KeepsCrc;
  int64_t DataLeft;
  uint8_t Check = 0;
  uint8_t Sum = 0;
};

Entry ToyItem(uint16_t method, const std::string& plain, char keepsCrc, uint8_t trailerChange) {
  Entry e;
  e.name = "toy.bin";
  e.method = method;
  e.versionNeeded = 51;
  e.flags = AbZipFlagEncrypted;
  e.extra = std::string(1, keepsCrc);
  e.data = "k";
  uint8_t sum = 0;
  for (const char c : plain) {
    e.data += static_cast<char>(c ^ 0x5A);
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c ^ 0x5A));
  }
  e.data += static_cast<char>(sum + trailerChange);
  return e;
}

TEST(UnzipDriver, CipherLayersFromTheirRegistry) {
  const std::string plain = "under a cipher layer";
  const uint32_t crc = zipbuilder::Crc32(plain);
  // No layer is registered for WinZip's AES in the engine alone: its items are refused by
  // their method, which no codec reads.
  {
    OneItemZip aes(ToyItem(99, plain, 0, 0), plain, 0);
    TMemoryStream out;
    EXPECT_THROW(AbUnzipToStream(&aes.archive, aes.Item(), &out), EAbZipUnsupportedMethod);
  }
  constexpr uint16_t kToy = 0x7A7B;
  AbRegisterCipherLayer(kToy, [](const TAbCipherItem& item, TAbCodecInput& stored) {
    return std::unique_ptr<TAbCipherLayer>(std::make_unique<TToyLayer>(item, stored));
  });
  const struct {
    const char* name;
    const char* password;
    bool answers;  // a handler answers "kind" when asked
    char keepsCrc;
    uint32_t storedCrc;
    uint8_t trailerChange;
    int attempts;
    const char* failure;  // null: extracts
  } cases[] = {
      {"right password, CRC kept", "key", false, 1, crc, 0, 1, nullptr},
      {"CRC stored as 0, not checked", "key", false, 0, 0, 0, 1, nullptr},
      {"wrong CRC where it is kept", "key", false, 1, crc ^ 1, 0, 1, "crc"},
      {"trailer differs", "key", false, 0, 0, 1, 1, "authentication"},
      {"trailer differs, CRC wrong too", "key", false, 1, crc ^ 1, 1, 1, "authentication"},
      {"wrong password, nobody asked", "bad", false, 0, 0, 0, 1, "password"},
      {"wrong password, the next one asked for", "bad", true, 0, 0, 0, 2, nullptr},
      {"no field", "key", false, 2, 0, 0, 0, "field"},
  };
  for (const auto& c : cases) {
    Entry e = ToyItem(kToy, plain, c.keepsCrc, c.trailerChange);
    if (c.keepsCrc == 2) e.extra.clear();
    OneItemZip zip(e, plain, c.storedCrc);
    zip.archive.SetPassword(c.password);
    int asked = 0;
    if (c.answers)
      zip.archive.OnNeedPassword = [&asked](void*, std::string& next) {
        ++asked;
        next = "kind";
      };
    TToyLayer::Attempts = 0;
    TMemoryStream out;
    const std::string failure = [&]() -> std::string {
      try {
        AbUnzipToStream(&zip.archive, zip.Item(), &out);
      } catch (const EAbZipBadCRC&) {
        return "crc";
      } catch (const EAbZipBadAuthentication&) {
        return "authentication";
      } catch (const EAbZipInvalidPassword&) {
        return "password";
      } catch (const EAbZipBadEncryptionField&) {
        return "field";
      }
      return "";
    }();
    EXPECT_EQ(failure, c.failure ? c.failure : "") << c.name;
    if (!c.failure) {
      EXPECT_EQ(Contents(out), plain) << c.name;
    }
    EXPECT_EQ(TToyLayer::Attempts, c.attempts) << c.name;
    EXPECT_EQ(asked, c.answers ? 1 : 0) << c.name;
  }
}

TEST(UnzipDriver, InflateStreamReadsFromThePosition) {
  const std::string plain = "raw deflate from the middle of a stream";
  TMemoryStream source;
  Fill(source, "prefix" + unzprc::DeflateLiterals(plain));
  source.SetPosition(6);
  TMemoryStream destination;
  InflateStream(&source, &destination);
  EXPECT_EQ(Contents(destination), plain);
}

}  // namespace
