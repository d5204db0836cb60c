// Building hostile ZIP archives byte by byte, and running one through everything a user of
// the engine does with an archive: open and load it, test every item, extract every item to
// files. The run records what happened and checks what must hold whatever the bytes were.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tav {

namespace hostile {

// CRC-32 of the ZIP format, computed here independently of the engine.
uint32_t Crc32(const std::string& data);

// Little-endian bits, as ZIP's compressed formats pack them.
class BitWriter {
 public:
  // The low n bits of value, least significant first.
  void Bits(uint32_t value, int n);
  // A Huffman code of n bits, most significant bit first.
  void Code(uint32_t code, int n);
  // The bytes, the last one padded with zero bits.
  std::string Bytes() const;

 private:
  std::string bytes_;
  int used_ = 8;  // bits used in the last byte
};

// A deflate stream of one fixed-Huffman block: each literal, then `repeats` matches of
// length 258 at distance 1 (each repeats the last byte 258 times).
std::string DeflateFixed(const std::string& literals, uint32_t repeats = 0);

// One entry. The data is written as given (already compressed); the sizes, CRC and local
// header offset are derived unless set.
struct Entry {
  std::string name = "a.txt";
  std::string data;
  std::string plain;  // the decoded content; empty: the data itself
  uint16_t method = 0;
  uint16_t flags = 0;
  uint16_t versionNeeded = 20;
  std::optional<uint32_t> crc;
  std::optional<uint32_t> compressedSize;
  std::optional<uint32_t> uncompressedSize;
  // The central entry points at another entry's local header (by index), or at an offset.
  std::optional<size_t> localHeaderOf;
  std::optional<uint32_t> localOffset;
  bool writeLocal = true;  // false: the entry has only its central directory record
  const std::string& Content() const { return plain.empty() ? data : plain; }
};

struct Archive {
  std::vector<Entry> entries;
  std::optional<uint16_t> entryCount;  // both counts of the end record
  std::optional<uint32_t> directorySize;
  std::optional<uint32_t> directoryOffset;
  std::string beforeEnd;  // bytes between the central directory and the end record
  // The order of the central records, by entry index; empty: the entries' own order.
  std::vector<size_t> directoryOrder;
  std::string Build() const;
};

// An entry enciphered with the traditional ZIP cipher (stored): the 12-byte header, whose
// last byte is the CRC's upper byte, then the enciphered data.
Entry EncryptedStored(const std::string& name, const std::string& content,
                      const std::string& password);

struct Failure {
  std::string name;
  uint8_t errorClass;
  int32_t errorCode;
};

struct RunOptions {
  bool restorePath = true;
  // True: BaseDirectory is the output folder. False: BaseDirectory is empty and the output
  // folder is the current directory (how the launcher extracts).
  bool baseDirectory = true;
  std::string password;
};

struct Outcome {
  bool loaded = false;        // the archive opened and loaded without an exception
  std::string loadError;      // the exception's message otherwise
  int32_t loadErrorCode = 0;  // its ErrorCode when it is an engine kind
  int32_t items = 0;
  int32_t testsPassed = 0;
  std::vector<int32_t> testErrorCodes;  // one per failed test (0: not an engine kind)
  std::vector<Failure> failures;        // extraction failures, as reported
  // Files written below the output folder, by "/"-separated relative path.
  std::map<std::string, std::string> files;
  // Anything that appeared in the test's folder outside the output folder.
  std::vector<std::string> strays;
};

// Opens the archive's bytes from a file, tests every item, extracts every item ("*") into a
// fresh output folder, closes it and reports. Absolute names the archive might reach are
// given in `outsideNames` (engine form, e.g. "\\tav-x.txt"): finding one of them counts as a
// stray, and it is removed.
Outcome Run(const std::string& archiveBytes, const RunOptions& options = {},
            const std::vector<std::string>& outsideNames = {});

}  // namespace hostile

}  // namespace tav
