// Builds ZIP bytes field by field for tests: single records with any field value (wrong
// signatures, lengths past the end) and whole archives of stored entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tav {

namespace zipbuilder {

// Appends little-endian fields to a byte string.
class Bytes {
 public:
  Bytes& U8(uint8_t v) {
    data_.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  Bytes& U32(uint32_t v) {
    return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
  }
  Bytes& Raw(const std::string& bytes) {
    data_ += bytes;
    return *this;
  }
  const std::string& Str() const { return data_; }
  uint32_t Size() const { return static_cast<uint32_t>(data_.size()); }

 private:
  std::string data_;
};

// CRC-32 (reflected, polynomial 0xEDB88320), bit by bit.
inline uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : data) {
    crc ^= static_cast<uint8_t>(ch);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
  }
  return ~crc;
}

// One entry; the defaults describe a stored file made on DOS.
struct Entry {
  std::string name = "a.txt";
  std::string data;  // stored as it stands
  uint16_t versionMadeBy = 20;
  uint16_t versionNeeded = 20;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0x6000;  // 12:00:00
  uint16_t date = 0x5021;  // 2020-01-01
  std::string extra;
  std::string comment;
  uint16_t diskNumberStart = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0x20;
  // Filled in by the builder unless set.
  bool crcGiven = false;
  uint32_t crc = 0;
};

inline uint32_t EntryCrc(const Entry& e) { return e.crcGiven ? e.crc : Crc32(e.data); }

inline std::string LocalHeader(const Entry& e, uint32_t signature = 0x04034B50) {
  Bytes b;
  b.U32(signature).U16(e.versionNeeded).U16(e.flags).U16(e.method).U16(e.time).U16(e.date);
  b.U32(EntryCrc(e)).U32(static_cast<uint32_t>(e.data.size()));
  b.U32(static_cast<uint32_t>(e.data.size()));
  b.U16(static_cast<uint16_t>(e.name.size())).U16(static_cast<uint16_t>(e.extra.size()));
  b.Raw(e.name).Raw(e.extra);
  return b.Str();
}

inline std::string CentralHeader(const Entry& e, uint32_t localOffset,
                                 uint32_t signature = 0x02014B50) {
  Bytes b;
  b.U32(signature).U16(e.versionMadeBy).U16(e.versionNeeded).U16(e.flags).U16(e.method);
  b.U16(e.time).U16(e.date).U32(EntryCrc(e)).U32(static_cast<uint32_t>(e.data.size()));
  b.U32(static_cast<uint32_t>(e.data.size()));
  b.U16(static_cast<uint16_t>(e.name.size())).U16(static_cast<uint16_t>(e.extra.size()));
  b.U16(static_cast<uint16_t>(e.comment.size())).U16(e.diskNumberStart);
  b.U16(e.internalAttributes).U32(e.externalAttributes).U32(localOffset);
  b.Raw(e.name).Raw(e.extra).Raw(e.comment);
  return b.Str();
}

struct EndFields {
  uint16_t thisDisk = 0;
  uint16_t directoryStartDisk = 0;
  uint16_t entriesThisDisk = 0;
  uint16_t entryCount = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  std::string comment;
  bool commentLengthGiven = false;
  uint16_t commentLength = 0;  // used when commentLengthGiven
};

inline std::string EndRecord(const EndFields& f) {
  Bytes b;
  b.U32(0x06054B50).U16(f.thisDisk).U16(f.directoryStartDisk).U16(f.entriesThisDisk);
  b.U16(f.entryCount).U32(f.directorySize).U32(f.directoryOffset);
  b.U16(f.commentLengthGiven ? f.commentLength : static_cast<uint16_t>(f.comment.size()));
  b.Raw(f.comment);
  return b.Str();
}

// A whole archive: optional bytes in front (offsets counted from the file's start), the local
// headers with their data, the central directory, optional bytes between the directory and
// the end record, and the end record. `end` supplies the fields that are not derived; the
// entry count and the directory offset are derived unless their *Given flag is set.
struct Archive {
  std::string prefix;
  std::vector<Entry> entries;
  std::string beforeEnd;
  EndFields end;
  bool entryCountGiven = false;
  bool directoryOffsetGiven = false;

  std::string Build() const {
    std::string out = prefix;
    std::vector<uint32_t> offsets;
    for (const Entry& e : entries) {
      offsets.push_back(static_cast<uint32_t>(out.size()));
      out += LocalHeader(e) + e.data;
    }
    const auto directoryStart = static_cast<uint32_t>(out.size());
    for (std::size_t i = 0; i < entries.size(); ++i) out += CentralHeader(entries[i], offsets[i]);
    EndFields f = end;
    if (!entryCountGiven) {
      f.entryCount = static_cast<uint16_t>(entries.size());
      f.entriesThisDisk = f.entryCount;
    }
    f.directorySize = static_cast<uint32_t>(out.size()) - directoryStart;
    if (!directoryOffsetGiven) f.directoryOffset = directoryStart;
    out += beforeEnd;
    return out + EndRecord(f);
  }
};

// ---- ZIP64 (ZIP application note 4.3.14, 4.3.15, 4.5.3)

inline std::string U64(uint64_t v) {
  Bytes b;
  b.U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32));
  return b.Str();
}

// The ZIP64 extended information extra field holding the given 8-byte values, then a 4-byte
// disk number when one is given.
inline std::string Zip64Extra(const std::vector<uint64_t>& values, bool withDisk = false) {
  std::string data;
  for (const uint64_t v : values) data += U64(v);
  if (withDisk) data += std::string(4, '\0');
  Bytes b;
  b.U16(0x0001).U16(static_cast<uint16_t>(data.size())).Raw(data);
  return b.Str();
}

struct Zip64EndFields {
  uint64_t entries = 0;
  uint64_t directorySize = 0;
  uint64_t directoryOffset = 0;
  uint32_t thisDisk = 0;
  uint32_t directoryStartDisk = 0;
};

inline std::string Zip64EndRecord(const Zip64EndFields& f) {
  Bytes b;
  b.U32(0x06064B50).Raw(U64(44)).U16(45).U16(45).U32(f.thisDisk).U32(f.directoryStartDisk);
  b.Raw(U64(f.entries)).Raw(U64(f.entries)).Raw(U64(f.directorySize)).Raw(U64(f.directoryOffset));
  return b.Str();
}

inline std::string Zip64Locator(uint64_t recordOffset, uint32_t diskCount = 1) {
  Bytes b;
  b.U32(0x07064B50).U32(0).Raw(U64(recordOffset)).U32(diskCount);
  return b.Str();
}

// An archive of one stored entry with ZIP64 records: the central header's fields named in
// `escape` hold 0xFFFFFFFF and their values stand in its ZIP64 extra field (`extra`, when
// given, replaces that field); the local header escapes both sizes when `localZip64`. With
// `endRecords` the ZIP64 end record and locator come before the end record, whose counts,
// size and offset are escaped when `escapeEnd`.
struct Zip64Archive {
  Entry entry;
  uint64_t offset = 0;  // where the local header lies (a hole or prefix in front)
  bool escapeUncompressed = false;
  bool escapeCompressed = false;
  bool escapeOffset = false;
  bool escapeDisk = false;
  bool localZip64 = false;
  std::optional<std::string> extra;
  bool endRecords = true;
  bool escapeEnd = false;
  std::optional<uint64_t> locatorTarget;  // where the locator points; else at the record
  Zip64EndFields zip64End;                // entries, size and offset derived unless set
  bool zip64EndGiven = false;

  // The bytes from `offset` on.
  std::string Build() const {
    const uint64_t size = entry.data.size();
    Bytes local;
    std::string localExtra = localZip64 ? Zip64Extra({size, size}) : std::string();
    local.U32(0x04034B50).U16(45).U16(entry.flags).U16(entry.method).U16(entry.time);
    local.U16(entry.date).U32(EntryCrc(entry));
    local.U32(localZip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
    local.U32(localZip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
    local.U16(static_cast<uint16_t>(entry.name.size()))
        .U16(static_cast<uint16_t>(localExtra.size()));
    local.Raw(entry.name).Raw(localExtra).Raw(entry.data);

    std::vector<uint64_t> values;
    if (escapeUncompressed) values.push_back(size);
    if (escapeCompressed) values.push_back(size);
    if (escapeOffset) values.push_back(offset);
    const std::string centralExtra = extra ? *extra
                                     : values.empty() && !escapeDisk
                                         ? ""
                                         : Zip64Extra(values, escapeDisk);
    Bytes central;
    central.U32(0x02014B50).U16(45).U16(45).U16(entry.flags).U16(entry.method).U16(entry.time);
    central.U16(entry.date).U32(EntryCrc(entry));
    central.U32(escapeCompressed ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
    central.U32(escapeUncompressed ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
    central.U16(static_cast<uint16_t>(entry.name.size()));
    central.U16(static_cast<uint16_t>(centralExtra.size())).U16(0);
    central.U16(escapeDisk ? 0xFFFF : 0).U16(0).U32(0x20);
    central.U32(escapeOffset ? 0xFFFFFFFFu : static_cast<uint32_t>(offset));
    central.Raw(entry.name).Raw(centralExtra);

    const uint64_t directoryOffset = offset + local.Size();
    std::string out = local.Str() + central.Str();
    if (endRecords) {
      const uint64_t recordOffset = offset + out.size();
      Zip64EndFields f = zip64End;
      if (!zip64EndGiven) f = {1, central.Size(), directoryOffset, 0, 0};
      out += Zip64EndRecord(f) + Zip64Locator(locatorTarget ? *locatorTarget : recordOffset);
    }
    EndFields end;
    end.entriesThisDisk = end.entryCount = escapeEnd ? 0xFFFF : 1;
    end.directorySize = escapeEnd ? 0xFFFFFFFFu : central.Size();
    end.directoryOffset = escapeEnd ? 0xFFFFFFFFu : static_cast<uint32_t>(directoryOffset);
    return out + EndRecord(end);
  }
};

// Traditional ZIP encryption, enciphering side, straight from the application note: the
// tests make encrypted data with it.
class Encrypter {
 public:
  explicit Encrypter(const std::string& password) {
    for (const char c : password) Update(static_cast<uint8_t>(c));
  }
  std::string Encrypt(const std::string& plain) {
    std::string out;
    for (const char c : plain) {
      const auto p = static_cast<uint8_t>(c);
      const uint32_t t = (key2_ | 2u) & 0xFFFFu;
      out.push_back(static_cast<char>(p ^ static_cast<uint8_t>((t * (t ^ 1u)) >> 8)));
      Update(p);
    }
    return out;
  }

 private:
  static uint32_t CrcStep(uint32_t crc, uint8_t b) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    return crc;
  }
  void Update(uint8_t p) {
    key0_ = CrcStep(key0_, p);
    key1_ = (key1_ + (key0_ & 0xFFu)) * 134775813u + 1u;
    key2_ = CrcStep(key2_, static_cast<uint8_t>(key1_ >> 24));
  }
  uint32_t key0_ = 0x12345678u;
  uint32_t key1_ = 0x23456789u;
  uint32_t key2_ = 0x34567890u;
};

}  // namespace zipbuilder

}  // namespace tav
