// Each decoding library, linked statically, decodes one small stream back to the text it was
// made from, and the crypto library derives one PBKDF2 key: proof that scripts/setup built or
// installed what the engine's codecs will link, for this target.
//
// The streams were made from kText by the command-line tools:
//   bzip2 -9; xz -9; xz --format=lzma -9; zstd -19;
//   7z a -tzip -mm=PPMd -mo=6 -mmem=1m (the entry's data), and
//   7z a -t7z -m0=PPMd:o=6:mem=1m -mhc=off (the packed stream, from offset 32).
#include <gtest/gtest.h>

#include <bzlib.h>
#include <lzma.h>
#include <ppmd/Ppmd7.h>
#include <ppmd/Ppmd8.h>
#include <zstd.h>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kText =
    "TAV 2.0 reads bzip2, LZMA, XZ, Zstandard and PPMd; TAV 2.0 reads them all.\n";

constexpr std::uint8_t kBzip2Stream[] = {
    0x42, 0x5a, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x0a, 0x55, 0x5e, 0xe9, 0x00, 0x00,
    0x11, 0x5f, 0x80, 0x00, 0x10, 0x40, 0x05, 0x50, 0x08, 0x20, 0x06, 0x45, 0x50, 0x36, 0x67, 0x5c,
    0x10, 0x20, 0x00, 0x54, 0x35, 0x4d, 0x30, 0x98, 0x98, 0x4c, 0x13, 0x06, 0x82, 0x55, 0x3c, 0x50,
    0x64, 0xf5, 0x03, 0x11, 0xa0, 0x0d, 0x91, 0x6c, 0xa0, 0xa5, 0x5b, 0xc8, 0x89, 0x8b, 0xcb, 0x96,
    0x1c, 0xef, 0x42, 0x3b, 0x4c, 0x68, 0x4c, 0x59, 0x23, 0x89, 0x4a, 0x2d, 0x44, 0x3d, 0x75, 0xf3,
    0x6f, 0xef, 0x00, 0xe3, 0x5e, 0x15, 0x52, 0xd3, 0x02, 0x33, 0x47, 0xa2, 0x5f, 0x9c, 0xb8, 0x2e,
    0xe4, 0x8a, 0x70, 0xa1, 0x20, 0x14, 0xaa, 0xbd, 0xd2,
};

constexpr std::uint8_t kXzStream[] = {
    0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00, 0x00, 0x04, 0xe6, 0xd6, 0xb4, 0x46, 0x02, 0x00, 0x21, 0x01,
    0x1c, 0x00, 0x00, 0x00, 0x10, 0xcf, 0x58, 0xcc, 0xe0, 0x00, 0x4a, 0x00, 0x42, 0x5d, 0x00, 0x2a,
    0x10, 0x47, 0x0f, 0x29, 0xb1, 0x66, 0x63, 0xaf, 0x36, 0x16, 0x3b, 0x04, 0xdd, 0x8c, 0x93, 0xb0,
    0xb9, 0x4d, 0x99, 0xcc, 0xcc, 0xc8, 0x9e, 0xc6, 0xe0, 0x79, 0x0d, 0x3f, 0xcd, 0xe0, 0xa3, 0x5e,
    0x8f, 0x19, 0x1d, 0x4d, 0x26, 0xa6, 0x03, 0x51, 0x3a, 0x79, 0xd5, 0x2c, 0xeb, 0x38, 0x56, 0x39,
    0x37, 0x3a, 0xab, 0x9d, 0x06, 0x7e, 0x1d, 0x6d, 0x5f, 0x69, 0xa3, 0x0a, 0xe6, 0xcc, 0xe1, 0x8d,
    0x00, 0x00, 0x00, 0x00, 0x5f, 0x46, 0x66, 0xa0, 0x67, 0x7b, 0xbe, 0x5a, 0x00, 0x01, 0x5e, 0x4b,
    0xe9, 0x5d, 0xb0, 0xe5, 0x1f, 0xb6, 0xf3, 0x7d, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x59, 0x5a,
};

// The .lzma ("LZMA alone") header: properties byte, dictionary size, unknown size (all ones),
// so the stream ends with its end marker.
constexpr std::uint8_t kLzmaAloneStream[] = {
    0x5d, 0x00, 0x00, 0x00, 0x04, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x2a, 0x10,
    0x47, 0x0f, 0x29, 0xb1, 0x66, 0x63, 0xaf, 0x36, 0x16, 0x3b, 0x04, 0xdd, 0x8c, 0x93, 0xb0, 0xb9,
    0x4d, 0x99, 0xcc, 0xcc, 0xc8, 0x9e, 0xc6, 0xe0, 0x79, 0x0d, 0x3f, 0xcd, 0xe0, 0xa3, 0x5e, 0x8f,
    0x19, 0x1d, 0x4d, 0x26, 0xa6, 0x03, 0x51, 0x3a, 0x79, 0xd5, 0x2c, 0xeb, 0x38, 0x56, 0x39, 0x37,
    0x3a, 0xab, 0x9d, 0x06, 0x7e, 0x1d, 0x6d, 0x5f, 0x69, 0xa3, 0x0a, 0xe6, 0xce, 0x00, 0x06, 0x96,
    0xff, 0xff, 0x99, 0x07, 0x40, 0x00,
};

constexpr std::uint8_t kZstdStream[] = {
    0x28, 0xb5, 0x2f, 0xfd, 0x24, 0x4b, 0xfd, 0x01, 0x00, 0xd2, 0x83, 0x0d, 0x11, 0xa0, 0x6f, 0x6c,
    0x5d, 0xcd, 0x22, 0xca, 0xb1, 0xef, 0x69, 0xa2, 0x1e, 0x0c, 0x2e, 0x54, 0x31, 0x78, 0x40, 0x48,
    0xe9, 0x3d, 0x1f, 0xc4, 0x5d, 0x1e, 0xa5, 0xd4, 0x4f, 0xbd, 0xdf, 0xfa, 0x53, 0xc7, 0xb7, 0x75,
    0x68, 0xac, 0x83, 0x41, 0xed, 0x74, 0x20, 0x35, 0x66, 0xd7, 0xf7, 0xfd, 0xd9, 0x1e, 0x82, 0xf4,
    0x32, 0x2a, 0x01, 0x00, 0x63, 0x65, 0x05, 0x05, 0x1f, 0xc0, 0x48, 0x43,
};

// A ZIP method 98 entry's data: a 16-bit header (order - 1 in bits 0-3, megabytes of model
// memory - 1 in bits 4-11, restore method in bits 12-15), then PPMd variant I rev. 1.
constexpr std::uint8_t kPpmd8ZipStream[] = {
    0x05, 0x00, 0x53, 0xec, 0x2e, 0x1f, 0x4d, 0xd9, 0xf3, 0xaa, 0x47, 0xbb, 0xa3, 0x1c, 0xa0, 0x55,
    0xe8, 0x27, 0xa9, 0xd8, 0x4c, 0x9a, 0x37, 0x60, 0x7d, 0x73, 0x4b, 0xac, 0x8f, 0xd8, 0x53, 0x2f,
    0xc1, 0x28, 0x54, 0x13, 0x3d, 0x92, 0x18, 0x8a, 0x95, 0x02, 0xa5, 0xd7, 0x6f, 0xec, 0xf6, 0xe9,
    0xd4, 0x51, 0x44, 0xc7, 0x9c, 0xa2, 0x3f, 0xba, 0x78, 0x65, 0x95, 0x31, 0x00,
};

// 7z's PPMd variant H stream; its order (6) and memory (1 MiB) are kept in the 7z header.
constexpr std::uint8_t kPpmd7Stream[] = {
    0x00, 0x53, 0xec, 0x2e, 0x39, 0x7d, 0x03, 0xbe, 0x06, 0xa9, 0xb6, 0x2a, 0x2f, 0x42, 0x64, 0xda,
    0x00, 0x1e, 0x41, 0x09, 0x8f, 0xbe, 0x6f, 0x26, 0x6d, 0xbf, 0xfc, 0x13, 0xce, 0x3f, 0x08, 0xba,
    0xb9, 0xc9, 0xdc, 0x89, 0xfa, 0x8f, 0xe2, 0xfb, 0x98, 0xe6, 0xea, 0x5e, 0xed, 0x36, 0x5e, 0x2f,
    0x6e, 0xd9, 0xf1, 0x48, 0x79, 0x24, 0x4a, 0x38, 0x7f, 0x50, 0x00,
};
constexpr unsigned kPpmd7Order = 6;
constexpr UInt32 kPpmd7Memory = 1u << 20;

using Bytes = std::span<const std::uint8_t>;

// Each decoder returns the decoded text, or an empty string after reporting the library's error.

std::string decodeBzip2(Bytes stream) {
  std::string text(kText.size() + 1, '\0');
  auto textSize = static_cast<unsigned>(text.size());
  int result = BZ2_bzBuffToBuffDecompress(
      text.data(), &textSize, const_cast<char*>(reinterpret_cast<const char*>(stream.data())),
      static_cast<unsigned>(stream.size()), 0, 0);
  if (result != BZ_OK) {
    ADD_FAILURE() << "bzip2 error " << result;
    return {};
  }
  text.resize(textSize);
  return text;
}

// liblzma through its streaming interface, as the engine will drive it.
std::string decodeLzma(lzma_stream& decoder, lzma_ret initResult, Bytes stream) {
  if (initResult != LZMA_OK) {
    ADD_FAILURE() << "liblzma initialisation error " << initResult;
    return {};
  }
  std::string text(kText.size() + 1, '\0');
  decoder.next_in = stream.data();
  decoder.avail_in = stream.size();
  decoder.next_out = reinterpret_cast<std::uint8_t*>(text.data());
  decoder.avail_out = text.size();
  lzma_ret result = lzma_code(&decoder, LZMA_FINISH);
  text.resize(text.size() - decoder.avail_out);
  lzma_end(&decoder);
  if (result != LZMA_STREAM_END) {
    ADD_FAILURE() << "liblzma error " << result;
    return {};
  }
  return text;
}

std::string decodeXz(Bytes stream) {
  lzma_stream decoder = LZMA_STREAM_INIT;
  lzma_ret initResult = lzma_stream_decoder(&decoder, UINT64_MAX, 0);
  return decodeLzma(decoder, initResult, stream);
}

std::string decodeLzmaAlone(Bytes stream) {
  lzma_stream decoder = LZMA_STREAM_INIT;
  lzma_ret initResult = lzma_alone_decoder(&decoder, UINT64_MAX);
  return decodeLzma(decoder, initResult, stream);
}

std::string decodeZstd(Bytes stream) {
  std::string text(kText.size() + 1, '\0');
  std::size_t result = ZSTD_decompress(text.data(), text.size(), stream.data(), stream.size());
  if (ZSTD_isError(result)) {
    ADD_FAILURE() << "zstd error " << ZSTD_getErrorName(result);
    return {};
  }
  text.resize(result);
  return text;
}

// PPMd's byte source and allocator, in 7-Zip's C interfaces. Reading past the end gives 0, as
// the interface asks, and is counted: a decoder that wanted more than the stream is a failure.
struct ByteSource {
  IByteIn vtable{&readByte};
  Bytes stream;
  std::size_t position = 0;

  explicit ByteSource(Bytes bytes) : stream(bytes) {}
  static Byte readByte(IByteInPtr self) {
    auto& source = *reinterpret_cast<ByteSource*>(const_cast<IByteIn*>(self));
    std::size_t at = source.position++;
    return at < source.stream.size() ? source.stream[at] : 0;
  }
  bool consumedExactly() const { return position == stream.size(); }
};
static_assert(offsetof(ByteSource, vtable) == 0);

const ISzAlloc kPpmdAllocator{
    [](ISzAllocPtr, std::size_t size) -> void* { return ::operator new(size, std::nothrow); },
    [](ISzAllocPtr, void* address) { ::operator delete(address); }};

std::string decodePpmd8Zip(Bytes stream) {
  const unsigned header = stream[0] | stream[1] << 8;
  const unsigned order = (header & 0xF) + 1;
  const UInt32 memory = (((header >> 4) & 0xFF) + 1) << 20;
  const unsigned restoreMethod = header >> 12;
  ByteSource source(stream.subspan(2));
  CPpmd8 model;
  Ppmd8_Construct(&model);
  if (!Ppmd8_Alloc(&model, memory, &kPpmdAllocator)) {
    ADD_FAILURE() << "PPMd8: no memory for the model";
    return {};
  }
  model.Stream.In = &source.vtable;
  std::string text;
  bool rangeOk = Ppmd8_Init_RangeDec(&model);
  Ppmd8_Init(&model, order, restoreMethod);
  for (std::size_t i = 0; rangeOk && i < kText.size(); ++i) {
    int symbol = Ppmd8_DecodeSymbol(&model);
    if (symbol < 0) break;
    text += static_cast<char>(symbol);
  }
  // ZIP's PPMd streams end with the end mark (-1) after the last symbol.
  bool endMarked = rangeOk && Ppmd8_DecodeSymbol(&model) == -1 && Ppmd8_RangeDec_IsFinishedOK(&model);
  Ppmd8_Free(&model, &kPpmdAllocator);
  EXPECT_TRUE(endMarked);
  EXPECT_TRUE(source.consumedExactly());
  return text;
}

std::string decodePpmd7(Bytes stream) {
  ByteSource source(stream);
  CPpmd7 model;
  Ppmd7_Construct(&model);
  if (!Ppmd7_Alloc(&model, kPpmd7Memory, &kPpmdAllocator)) {
    ADD_FAILURE() << "PPMd7: no memory for the model";
    return {};
  }
  model.rc.dec.Stream = &source.vtable;
  std::string text;
  bool rangeOk = Ppmd7z_RangeDec_Init(&model.rc.dec);
  Ppmd7_Init(&model, kPpmd7Order);
  for (std::size_t i = 0; rangeOk && i < kText.size(); ++i) {
    int symbol = Ppmd7z_DecodeSymbol(&model);
    if (symbol < 0) break;
    text += static_cast<char>(symbol);
  }
  bool finished = rangeOk && Ppmd7z_RangeDec_IsFinishedOK(&model.rc.dec);
  Ppmd7_Free(&model, &kPpmdAllocator);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(source.consumedExactly());
  return text;
}

TEST(CodecDeps, EachLibraryDecodesItsStream) {
  struct Case {
    const char* name;
    std::string (*decode)(Bytes);
    Bytes stream;
  };
  const Case cases[] = {
      {"bzip2", decodeBzip2, kBzip2Stream},
      {"xz", decodeXz, kXzStream},
      {"lzma alone", decodeLzmaAlone, kLzmaAloneStream},
      {"zstd", decodeZstd, kZstdStream},
      {"ppmd8 (zip)", decodePpmd8Zip, kPpmd8ZipStream},
      {"ppmd7 (7z)", decodePpmd7, kPpmd7Stream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.decode(c.stream), kText);
  }
}

// PBKDF2-HMAC-SHA1, as WinZip AES derives its keys; the expected key is RFC 6070's for
// "password", "salt", 4096 iterations.
TEST(CodecDeps, CryptoDerivesPbkdf2HmacSha1) {
  constexpr std::string_view password = "password";
  constexpr std::string_view salt = "salt";
  constexpr unsigned iterations = 4096;
  constexpr std::uint8_t expected[20] = {0x4b, 0x00, 0x79, 0x01, 0xb7, 0x65, 0x48,
                                         0x9a, 0xbe, 0xad, 0x49, 0xd9, 0x26, 0xf7,
                                         0x21, 0xd0, 0x65, 0xa4, 0x29, 0xc1};
  std::uint8_t key[sizeof expected] = {};
#ifdef _WIN32
  BCRYPT_ALG_HANDLE hmacSha1 = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&hmacSha1, BCRYPT_SHA1_ALGORITHM, nullptr,
                                                BCRYPT_ALG_HANDLE_HMAC_FLAG);
  ASSERT_TRUE(BCRYPT_SUCCESS(status)) << std::hex << status;
  status = BCryptDeriveKeyPBKDF2(
      hmacSha1, reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())),
      static_cast<ULONG>(password.size()), reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data())),
      static_cast<ULONG>(salt.size()), iterations, key, sizeof key, 0);
  BCryptCloseAlgorithmProvider(hmacSha1, 0);
  ASSERT_TRUE(BCRYPT_SUCCESS(status)) << std::hex << status;
#else
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                              reinterpret_cast<const unsigned char*>(salt.data()),
                              static_cast<int>(salt.size()), iterations, EVP_sha1(), sizeof key,
                              key),
            1);
#endif
  EXPECT_TRUE(std::equal(std::begin(key), std::end(key), std::begin(expected)));
}

}  // namespace
