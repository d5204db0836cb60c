#include "archive/Abziptyp.h"


#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/AbCrc32.h"
#include "archive/AbExcept.h"
#include "archive/AbUtf8.h"
#include "archive/AbUtils.h"
#include "platform/CodePages.h"
#include "platform/SysUtils.h"

namespace tav {

namespace {

uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int32_t load_le32s(const uint8_t* p) { return static_cast<int32_t>(load_le32(p)); }

// A 32-bit size or offset: unsigned.
int64_t load_le32u(const uint8_t* p) { return int64_t{load_le32(p)}; }

// A ZIP64 size, offset or count. Streams and items end below 2^63: a larger value is refused.
int64_t load_le64s(const uint8_t* p) {
  const uint64_t value = uint64_t{load_le32(p)} | (uint64_t{load_le32(p + 4)} << 32);
  if (value > static_cast<uint64_t>(INT64_MAX)) throw EAbZipInvalid();
  return static_cast<int64_t>(value);
}

// As AbFindExtraFieldBlock, over the field's bytes (empty when there is none).
std::optional<std::string_view> FindExtraBlock(std::string_view extra, uint16_t id) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(extra.data());
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const uint16_t blockId = load_le16(bytes + at);
    const std::size_t length = load_le16(bytes + at + 2);
    if (at + 4 + length > extra.size()) break;
    if (blockId == id) return extra.substr(at + 4, length);
    at += 4 + length;
  }
  return std::nullopt;
}

std::string_view ViewOf(const std::optional<std::string>& bytes) {
  return bytes ? std::string_view(*bytes) : std::string_view();
}

// One header field the ZIP64 extra field may stand for.
struct TZip64Value {
  int64_t& field;
  bool present;  // whether the extra field lists it
};

// Takes the values the ZIP64 extra field lists for the present fields, 8 bytes each in the
// given order; then passes over a 4-byte disk number when that is present too. Without the
// field nothing changes; a field too short for what it must list raises EAbZipInvalid.
void ApplyZip64Extra(std::string_view extra, std::initializer_list<TZip64Value> values,
                     bool diskPresent) {
  std::size_t needed = diskPresent ? 4 : 0;
  for (const TZip64Value& v : values) needed += v.present ? 8 : 0;
  if (needed == 0) return;
  const auto block = FindExtraBlock(extra, AbZip64ExtraFieldId);
  if (!block) return;
  if (block->size() < needed) throw EAbZipInvalid();
  const auto* p = reinterpret_cast<const uint8_t*>(block->data());
  for (const TZip64Value& v : values) {
    if (!v.present) continue;
    v.field = load_le64s(p);
    p += 8;
  }
}

// Reads a record's fixed part; a stream that ends first raises its read error.
template <std::size_t N>
std::array<uint8_t, N> ReadFixedPart(TStream& stream) {
  std::array<uint8_t, N> bytes{};
  stream.ReadBuffer(bytes.data(), static_cast<int32_t>(N));
  return bytes;
}

// Reads a variable part of `length` bytes.
std::string ReadVariablePart(TStream& stream, uint16_t length) {
  std::string bytes(length, '\0');
  if (length > 0) stream.ReadBuffer(bytes.data(), length);
  return bytes;
}

// A stored buffer as text: up to its first zero byte.
std::string AsText(std::string_view bytes) { return std::string(bytes.substr(0, bytes.find('\0'))); }

}  // namespace

bool AbStoresOemNames(uint16_t versionMadeBy) {
  switch (versionMadeBy >> 8) {
    case 0:
    case 6:
    case 11:
    case 14:
      return true;
    default:
      return false;
  }
}

namespace {

// The MS-DOS directory attribute, in the low byte of the external attributes.
constexpr uint32_t kDosDirectoryAttribute = 0x10;

// Whether the host of "version made by" keeps MS-DOS attributes in the external attributes'
// low byte: MS-DOS, OS/2, and Windows (NTFS as the application note numbers it, and as
// Info-ZIP does; VFAT).
bool KeepsDosAttributes(uint16_t versionMadeBy) {
  return AbStoresOemNames(versionMadeBy) || (versionMadeBy >> 8) == 10;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

namespace {

// What a header's method number and flag bits say; a header and an item answer alike.
TAbZipCompressionMethod MethodOf(uint16_t method) {
  return static_cast<TAbZipCompressionMethod>(method & 0xFF);
}

TAbZipDeflationOption DeflationOptionOf(uint16_t method, uint16_t flag) {
  if (MethodOf(method) != cmDeflated) return doInvalid;
  const bool bit1 = (flag & AbZipFlagOption1) != 0;
  const bool bit2 = (flag & AbZipFlagOption2) != 0;
  if (bit1 && bit2) return doSuperFast;
  if (bit1) return doMaximum;
  if (bit2) return doFast;
  return doNormal;
}

TAbZipDictionarySize DictionarySizeOf(uint16_t method, uint16_t flag) {
  if (MethodOf(method) != cmImploded) return dsInvalid;
  return (flag & AbZipFlagOption1) != 0 ? ds8K : ds4K;
}

uint8_t TreeCountOf(uint16_t method, uint16_t flag) {
  if (MethodOf(method) != cmImploded) return 0;
  return (flag & AbZipFlagOption2) != 0 ? 3 : 2;
}

double CompressionRatioOf(int64_t compressedSize, int64_t uncompressedSize, bool encrypted) {
  double packed = static_cast<double>(compressedSize);
  if (encrypted) packed -= AbZipEncryptionHeaderSize;
  const auto unpacked = static_cast<double>(uncompressedSize);
  if (uncompressedSize <= 0) return 0.0;
  return 100.0 * (1.0 - packed / unpacked);
}

}  // namespace

TAbZipCompressionMethod TAbZipFileHeader::GetCompressionMethod() const {
  return MethodOf(CompressionMethod);
}

bool TAbZipFileHeader::GetEncrypted() const {
  return (GeneralPurposeBitFlag & AbZipFlagEncrypted) != 0;
}

bool TAbZipFileHeader::GetDataDescriptor() const {
  return GetCompressionMethod() == cmDeflated &&
         (GeneralPurposeBitFlag & AbZipFlagDataDescriptor) != 0;
}

TAbZipDeflationOption TAbZipFileHeader::GetDeflationOption() const {
  return DeflationOptionOf(CompressionMethod, GeneralPurposeBitFlag);
}

TAbZipDictionarySize TAbZipFileHeader::GetDictionarySize() const {
  return DictionarySizeOf(CompressionMethod, GeneralPurposeBitFlag);
}

uint8_t TAbZipFileHeader::GetShannonFanoTreeCount() const {
  return TreeCountOf(CompressionMethod, GeneralPurposeBitFlag);
}

double TAbZipFileHeader::GetCompressionRatio() const {
  return CompressionRatioOf(CompressedSize, UncompressedSize, GetEncrypted());
}

void TAbZipFileHeader::SetCompressionMethod(TAbZipCompressionMethod value) {
  CompressionMethod = static_cast<uint16_t>(value & 0x7F);
}

void TAbZipFileHeader::SetFileName(const std::string& value) {
  FileName = value;
  NameLength = static_cast<uint16_t>(value.size());
}

void TAbZipFileHeader::SetExtraField(const std::string& value) {
  if (value.empty())
    ExtraField.reset();
  else
    ExtraField = value;
  ExtraLength = static_cast<uint16_t>(value.size());
}

TAbZipLocalFileHeader::TAbZipLocalFileHeader() {
  ExpectedSignature = Ab_ZipLocalFileHeaderSignature;
}

void TAbZipLocalFileHeader::LoadFromStream(TStream& stream) {
  const auto b = ReadFixedPart<AbZipLocalFileHeaderSize>(stream);
  FoundSignature = load_le32(&b[0]);
  VersionNeededToExtract = load_le16(&b[4]);
  GeneralPurposeBitFlag = load_le16(&b[6]);
  CompressionMethod = load_le16(&b[8]);
  LastModFileTime = load_le16(&b[10]);
  LastModFileDate = load_le16(&b[12]);
  CRC32 = load_le32s(&b[14]);
  CompressedSize = load_le32u(&b[18]);
  UncompressedSize = load_le32u(&b[22]);
  NameLength = load_le16(&b[26]);
  ExtraLength = load_le16(&b[28]);
  FileName = ReadVariablePart(stream, NameLength);
  if (ExtraLength > 0)
    ExtraField = ReadVariablePart(stream, ExtraLength);
  else
    ExtraField.reset();
  if (!GetValid()) throw EAbZipInvalid();
  // A local header's ZIP64 field holds both sizes when either is escaped; writers that list
  // only the escaped one are read as the central header is.
  const bool uncompressedEscaped = UncompressedSize == AbZip64Escape32;
  const bool compressedEscaped = CompressedSize == AbZip64Escape32;
  const auto block = FindExtraBlock(ViewOf(ExtraField), AbZip64ExtraFieldId);
  const bool both = (uncompressedEscaped || compressedEscaped) && block && block->size() >= 16;
  ApplyZip64Extra(ViewOf(ExtraField),
                  {{UncompressedSize, both || uncompressedEscaped},
                   {CompressedSize, both || compressedEscaped}},
                  false);
}

TAbZipDirectoryFileHeader::TAbZipDirectoryFileHeader() {
  ExpectedSignature = Ab_ZipCentralDirectoryFileHeaderSignature;
}

void TAbZipDirectoryFileHeader::TakeFixedPart(const uint8_t* b) {
  FoundSignature = load_le32(&b[0]);
  VersionMadeBy = load_le16(&b[4]);
  VersionNeededToExtract = load_le16(&b[6]);
  GeneralPurposeBitFlag = load_le16(&b[8]);
  CompressionMethod = load_le16(&b[10]);
  LastModFileTime = load_le16(&b[12]);
  LastModFileDate = load_le16(&b[14]);
  CRC32 = load_le32s(&b[16]);
  CompressedSize = load_le32u(&b[20]);
  UncompressedSize = load_le32u(&b[24]);
  NameLength = load_le16(&b[28]);
  ExtraLength = load_le16(&b[30]);
  CommentLength = load_le16(&b[32]);
  DiskNumberStart = load_le16(&b[34]);
  InternalFileAttributes = load_le16(&b[36]);
  ExternalFileAttributes = load_le32s(&b[38]);
  RelativeOffset = load_le32u(&b[42]);
}

void TAbZipDirectoryFileHeader::ApplyZip64(std::string_view extra) {
  ApplyZip64Extra(extra,
                  {{UncompressedSize, UncompressedSize == AbZip64Escape32},
                   {CompressedSize, CompressedSize == AbZip64Escape32},
                   {RelativeOffset, RelativeOffset == AbZip64Escape32}},
                  DiskNumberStart == AbZip64Escape16);
}

void TAbZipDirectoryFileHeader::LoadFromStream(TStream& stream) {
  TakeFixedPart(ReadFixedPart<AbZipDirectoryFileHeaderSize>(stream).data());
  FileName = ReadVariablePart(stream, NameLength);
  if (ExtraLength > 0)
    ExtraField = ReadVariablePart(stream, ExtraLength);
  else
    ExtraField.reset();
  if (CommentLength > 0)
    FileComment = ReadVariablePart(stream, CommentLength);
  else
    FileComment.reset();
  if (!GetValid()) throw EAbZipInvalid();
  ApplyZip64(ViewOf(ExtraField));
}

TAbZipDirectoryFileFooter::TAbZipDirectoryFileFooter()
    : ExpectedSignature(Ab_ZipEndCentralDirectorySignature) {}

void TAbZipDirectoryFileFooter::LoadFromStream(TStream& stream) {
  const auto b = ReadFixedPart<AbZipDirectoryFileFooterSize>(stream);
  FoundSignature = load_le32(&b[0]);
  ThisDiskNumber = load_le16(&b[4]);
  DirectoryStartDisk = load_le16(&b[6]);
  EntriesThisDisk = load_le16(&b[8]);
  EntryCount = load_le16(&b[10]);
  CentralDirectorySize = load_le32u(&b[12]);
  CentralDirectoryOffset = load_le32u(&b[16]);
  CommentLength = load_le16(&b[20]);
  Comment = ReadVariablePart(stream, CommentLength);
  if (!GetValid()) throw EAbZipInvalid();
}

void TAbZipDataDescriptor::LoadFromStream(TStream& stream) {
  const auto b = ReadFixedPart<AbZipDataDescriptorSize>(stream);
  CRC32 = load_le32s(&b[0]);
  CompressedSize = load_le32u(&b[4]);
  UncompressedSize = load_le32u(&b[8]);
}

void TAbZipDataDescriptor::LoadFromStream(TStream& stream, bool zip64) {
  if (!zip64) {
    LoadFromStream(stream);
    return;
  }
  auto b = ReadFixedPart<24>(stream);
  if (load_le32(&b[0]) == Ab_ZipDataDescriptorSignature) {
    std::array<uint8_t, 4> more{};
    stream.ReadBuffer(more.data(), 4);
    std::memmove(&b[0], &b[4], 20);
    std::memcpy(&b[20], more.data(), 4);
  }
  CRC32 = load_le32s(&b[0]);
  CompressedSize = load_le64s(&b[4]);
  UncompressedSize = load_le64s(&b[12]);
}

void TAbZip64DirectoryFileFooter::LoadFromStream(TStream& stream) {
  const auto b = ReadFixedPart<AbZip64DirectoryFileFooterSize>(stream);
  FoundSignature = load_le32(&b[0]);
  if (!GetValid()) throw EAbZipInvalid();
  RecordSize = uint64_t{load_le32(&b[4])} | (uint64_t{load_le32(&b[8])} << 32);
  VersionMadeBy = load_le16(&b[12]);
  VersionNeededToExtract = load_le16(&b[14]);
  ThisDiskNumber = load_le32(&b[16]);
  DirectoryStartDisk = load_le32(&b[20]);
  EntriesThisDisk = load_le64s(&b[24]);
  EntryCount = load_le64s(&b[32]);
  CentralDirectorySize = load_le64s(&b[40]);
  CentralDirectoryOffset = load_le64s(&b[48]);
}

void TAbZip64Locator::LoadFromStream(TStream& stream) {
  const auto b = ReadFixedPart<AbZip64LocatorSize>(stream);
  FoundSignature = load_le32(&b[0]);
  RecordDisk = load_le32(&b[4]);
  RecordOffset = load_le64s(&b[8]);
  DiskCount = load_le32(&b[16]);
}

std::optional<std::string> AbFindExtraFieldBlock(const std::optional<std::string>& extra,
                                                 uint16_t id) {
  if (const auto block = FindExtraBlock(ViewOf(extra), id)) return std::string(*block);
  return std::nullopt;
}

std::optional<std::string_view> AbFindExtraFieldBlock(std::string_view extra, uint16_t id) {
  return FindExtraBlock(extra, id);
}

// ---------------------------------------------------------------------------------------------
// TAbZipItem

namespace {

// The stored name converted to the system's 8-bit code page, or nothing when it reads as it
// is stored.
//
// Stored names are OEM text unless flag bit 11 marks them as UTF-8 (ZIP application note,
// appendix D); converting UTF-8 from the OEM code page would garble every non-ASCII letter.
// Info-ZIP's zip on Unix sets no flag: it stores the name's bytes and adds a Unicode Path
// extra field (0x7075: version 1, the CRC-32 of the stored name, the name in UTF-8), which
// counts only while that CRC matches, i.e. while no other tool renamed the entry. Names of
// any length are converted whole.
std::optional<std::string> ConvertedName(std::string_view stored, std::string_view extra,
                                         uint16_t flag, uint16_t versionMadeBy,
                                         const TAbNameCodePages& codePages = {}) {
  const std::string_view raw = stored.substr(0, stored.find('\0'));
  const auto unicodePath = FindExtraBlock(extra, AbZipUnicodePathId);
  // The usual name, printable ASCII with no Unicode Path field that could stand in for it,
  // reads the same from every code page and from UTF-8: it needs no conversion (loading an
  // archive of many small files spent a tenth of its time converting such names). The test
  // covers the stored bytes whole: a zero byte in them is not printable.
  if (!unicodePath &&
      std::all_of(stored.begin(), stored.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
    return std::nullopt;
  if (raw.empty()) return std::nullopt;
  const std::string rawText(raw);
  std::string converted;
  if ((flag & AbZipFlagUtf8Name) != 0) {
    converted = Utf8ToAnsi(rawText);
  } else if (unicodePath && unicodePath->size() > 5 && (*unicodePath)[0] == 1 &&
             [&] {
               uint32_t crc = 0xFFFFFFFF;
               AbUpdateCRC(crc, raw.data(), static_cast<uint32_t>(raw.size()));
               const auto* bytes = reinterpret_cast<const uint8_t*>(unicodePath->data());
               const std::string name = AsText(unicodePath->substr(5));
               return ~crc == load_le32(bytes + 1) && !name.empty() && IsValidUtf8(name);
             }()) {
    converted = Utf8ToAnsi(AsText(unicodePath->substr(5)));
  } else if (const bool oemHost = AbStoresOemNames(versionMadeBy);
             const std::optional<uint32_t> codePage = oemHost ? codePages.Oem : codePages.Other) {
    converted = CodePageToAnsiText(*codePage, rawText);
  } else if (!oemHost && IsValidUtf8(rawText)) {
    converted = Utf8ToAnsi(rawText);
  } else {
    // What is no UTF-8 was most likely written by a DOS or Windows program, whatever the host.
    converted =
        codePages.Oem ? CodePageToAnsiText(*codePages.Oem, rawText) : OemToAnsiText(rawText);
  }
  // A name that reads as it is stored is not held twice. A stored name that is not empty
  // never converts to an empty one.
  if (converted == raw) return std::nullopt;
  return converted;
}

}  // namespace

// A loaded archive holds one item per entry: on a 64-bit system 104 bytes, to which the list
// adds a pointer, its index about 8 bytes and the arena the entry's name and other parts.
static_assert(sizeof(void*) != 8 || sizeof(TAbZipItem) <= 104, "a loaded entry grew");

TAbZipItem::TAbZipItem() = default;

TAbZipItem::~TAbZipItem() = default;

void TAbZipItem::LoadFromStream(TStream& stream) {
  TAbZipDirectoryFileHeader entry;
  entry.TakeFixedPart(ReadFixedPart<AbZipDirectoryFileHeaderSize>(stream).data());
  std::string variable(std::size_t{entry.NameLength} + entry.ExtraLength + entry.CommentLength,
                       '\0');
  if (!variable.empty()) stream.ReadBuffer(variable.data(), static_cast<int32_t>(variable.size()));
  if (!entry.GetValid()) throw EAbZipInvalid();
  entry.ApplyZip64(std::string_view(variable).substr(entry.NameLength, entry.ExtraLength));
  Assign(entry, variable, nullptr, {});
}

void TAbZipItem::Assign(const TAbZipDirectoryFileHeader& entry, std::string_view variable,
                        TAbArchiveList* arena, const TAbNameCodePages& codePages) {
  CompressedSize = entry.CompressedSize;
  UncompressedSize = entry.UncompressedSize;
  CRC32 = entry.CRC32;
  ExternalFileAttributes = entry.ExternalFileAttributes;
  LastModFileTime = entry.LastModFileTime;
  LastModFileDate = entry.LastModFileDate;
  RelativeOffset = entry.RelativeOffset;
  VersionMadeBy = entry.VersionMadeBy;
  VersionNeededToExtract = entry.VersionNeededToExtract;
  GeneralPurposeBitFlag = entry.GeneralPurposeBitFlag;
  CompressionMethod = entry.CompressionMethod;
  DiskNumberStart = entry.DiskNumberStart;
  InternalFileAttributes = entry.InternalFileAttributes;
  ExtraLength = entry.ExtraLength;
  CommentLength = entry.CommentLength;
  Action = aaNone;
  Tagged = false;
  const std::string_view name = variable.substr(0, entry.NameLength);
  const std::string_view tail = variable.substr(entry.NameLength);
  const std::optional<std::string> converted =
      ConvertedName(name, tail.substr(0, entry.ExtraLength), GeneralPurposeBitFlag, VersionMadeBy,
                    codePages);
  const std::string_view convertedName = converted ? std::string_view(*converted) : "";
  if (arena == nullptr) {
    KeepVariableBytes(std::string(name).append(convertedName).append(tail), entry.NameLength,
                      static_cast<uint32_t>(convertedName.size()));
    return;
  }
  char* const bytes = arena->AllocateBytes(variable.size() + convertedName.size());
  char* end = std::copy(name.begin(), name.end(), bytes);
  end = std::copy(convertedName.begin(), convertedName.end(), end);
  std::copy(tail.begin(), tail.end(), end);
  UseVariableBytes(bytes, entry.NameLength, static_cast<uint32_t>(convertedName.size()));
}

void TAbZipItem::Relayout(std::string_view name, std::string_view extra,
                          std::string_view comment) {
  // Each part's length is a 16-bit field wherever it is stored.
  const auto cut = [](std::string_view part) { return part.substr(0, UINT16_MAX); };
  name = cut(name);
  extra = cut(extra);
  comment = cut(comment);
  ExtraLength = static_cast<uint16_t>(extra.size());
  CommentLength = static_cast<uint16_t>(comment.size());
  const std::optional<std::string> converted =
      ConvertedName(name, extra, GeneralPurposeBitFlag, VersionMadeBy);
  const std::string_view convertedName = converted ? std::string_view(*converted) : "";
  std::string variable;
  variable.reserve(name.size() + convertedName.size() + extra.size() + comment.size());
  variable.append(name).append(convertedName).append(extra).append(comment);
  KeepVariableBytes(std::move(variable), static_cast<uint16_t>(name.size()),
                    static_cast<uint32_t>(convertedName.size()));
}

std::string_view TAbZipItem::ExtraFieldBytes() const { return {VariableTail(), ExtraLength}; }

std::string_view TAbZipItem::CommentBytes() const {
  return {VariableTail() + ExtraLength, CommentLength};
}

std::string TAbZipItem::GetFileName() const { return std::string(FileNameView()); }

bool TAbZipItem::GetIsFolder() const {
  const std::string_view name = FileNameView();
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  return KeepsDosAttributes(VersionMadeBy) &&
         (static_cast<uint32_t>(GetExternalFileAttributes()) & kDosDirectoryAttribute) != 0 &&
         GetUncompressedSize() == 0;
}

bool TAbZipItem::GetIsEncrypted() const {
  return (GeneralPurposeBitFlag & AbZipFlagEncrypted) != 0;
}

void TAbZipItem::SetFileName(const std::string& value) {
  Relayout(value, std::string(ExtraFieldBytes()), std::string(CommentBytes()));
}

TAbZipCompressionMethod TAbZipItem::GetCompressionMethod() const {
  return MethodOf(CompressionMethod);
}
void TAbZipItem::SetCompressionMethod(TAbZipCompressionMethod value) {
  CompressionMethod = static_cast<uint16_t>(value & 0x7F);
}
double TAbZipItem::GetCompressionRatio() const {
  return CompressionRatioOf(CompressedSize, UncompressedSize, GetIsEncrypted());
}
TAbZipDeflationOption TAbZipItem::GetDeflationOption() const {
  return DeflationOptionOf(CompressionMethod, GeneralPurposeBitFlag);
}
TAbZipDictionarySize TAbZipItem::GetDictionarySize() const {
  return DictionarySizeOf(CompressionMethod, GeneralPurposeBitFlag);
}
uint8_t TAbZipItem::GetShannonFanoTreeCount() const {
  return TreeCountOf(CompressionMethod, GeneralPurposeBitFlag);
}

void TAbZipItem::SetGeneralPurposeBitFlag(uint16_t value) {
  GeneralPurposeBitFlag = value;
  Relayout(std::string(StoredBytes()), std::string(ExtraFieldBytes()), std::string(CommentBytes()));
}

void TAbZipItem::SetVersionMadeBy(uint16_t value) {
  VersionMadeBy = value;
  Relayout(std::string(StoredBytes()), std::string(ExtraFieldBytes()), std::string(CommentBytes()));
}

std::string TAbZipItem::GetExtraField() const { return AsText(ExtraFieldBytes()); }

void TAbZipItem::SetExtraField(const std::string& value) {
  Relayout(std::string(StoredBytes()), value, std::string(CommentBytes()));
}

std::string TAbZipItem::GetFileComment() const { return AsText(CommentBytes()); }

void TAbZipItem::SetFileComment(const std::string& value) {
  Relayout(std::string(StoredBytes()), std::string(ExtraFieldBytes()), value);
}

TAbZipDirectoryFileHeader TAbZipItem::GetDirectoryEntry() const {
  TAbZipDirectoryFileHeader entry;
  entry.FoundSignature = entry.ExpectedSignature;
  entry.VersionMadeBy = VersionMadeBy;
  entry.VersionNeededToExtract = VersionNeededToExtract;
  entry.GeneralPurposeBitFlag = GeneralPurposeBitFlag;
  entry.CompressionMethod = CompressionMethod;
  entry.LastModFileTime = LastModFileTime;
  entry.LastModFileDate = LastModFileDate;
  entry.CRC32 = CRC32;
  entry.CompressedSize = CompressedSize;
  entry.UncompressedSize = UncompressedSize;
  entry.NameLength = GetStoredLength();
  entry.ExtraLength = ExtraLength;
  entry.CommentLength = CommentLength;
  entry.DiskNumberStart = DiskNumberStart;
  entry.InternalFileAttributes = InternalFileAttributes;
  entry.ExternalFileAttributes = ExternalFileAttributes;
  entry.RelativeOffset = RelativeOffset;
  entry.FileName = StoredBytes();
  if (ExtraLength > 0) entry.ExtraField = std::string(ExtraFieldBytes());
  if (CommentLength > 0) entry.FileComment = std::string(CommentBytes());
  return entry;
}

// ---------------------------------------------------------------------------------------------
// TAbZipArchive

TAbZipArchive::TAbZipArchive(const std::string& fileName, uint16_t mode)
    : TAbArchive(fileName, mode), EndRecord(std::make_unique<TAbZipDirectoryFileFooter>()) {
  PasswordRetries = 3;
}

TAbZipArchive::TAbZipArchive(TStream* stream, const std::string& archiveName)
    : TAbArchive(stream, archiveName), EndRecord(std::make_unique<TAbZipDirectoryFileFooter>()) {
  PasswordRetries = 3;
}

TAbZipArchive::~TAbZipArchive() { EndRecord.reset(); }

void TAbZipArchive::ExtractItemAt(int32_t index, const std::string& newName) {
  DoExtractHelper(index, newName);
}

void TAbZipArchive::ExtractItemToStreamAt(int32_t index, TStream* stream) {
  if (!StreamExtractor) throw EAbZipNoExtraction();
  StreamExtractor(this, GetItem(index), stream);
}

void TAbZipArchive::TestItemAt(int32_t index) { DoTestHelper(index); }

TAbZipItem* TAbZipArchive::GetItem(int32_t index) const {
  // Every item of a ZIP archive is a TAbZipItem: LoadArchive creates them.
  return static_cast<TAbZipItem*>(TAbArchive::GetItem(index));
}

void TAbZipArchive::DoExtractHelper(int32_t index, const std::string& newName) {
  if (!ExtractHelper) throw EAbZipNoExtraction();
  ExtractHelper(this, GetItem(index), newName);
}

void TAbZipArchive::DoTestHelper(int32_t index) {
  if (!TestHelper) throw EAbZipNoExtraction();
  TestHelper(this, GetItem(index));
}

std::string TAbZipArchive::GetZipFileComment() const { return AsText(EndRecord->Comment); }

int64_t TAbZipArchive::FindCDTail() {
  // Windows from the end backwards: the last 28 bytes first, then 32-byte windows that start
  // 28 bytes further back each time, so neighbours share 4 bytes and a signature across a
  // border is still seen. The search ends at the start of the stream or once a window would
  // start more than 2048 bytes before the end: the last window starts 2044 bytes before it,
  // which admits an archive comment of up to 2022 bytes.
  constexpr int64_t kStep = 28;
  constexpr int64_t kLimit = 2048;
  TStream& stream = *GetStream();
  const int64_t size = stream.GetSize();
  std::array<uint8_t, 32> window{};
  int64_t distance = 0;
  int64_t wanted = kStep;
  for (;;) {
    if (distance == size) return -1;
    distance = std::min(distance + kStep, size);
    if (distance > kLimit) return -1;
    const int64_t start = size - distance;
    stream.Seek(start, soFromBeginning);
    const int32_t got =
        stream.Read(window.data(), static_cast<int32_t>(std::min<int64_t>(wanted, size)));
    for (int32_t i = 0; i + 4 <= got; ++i) {
      if (load_le32(&window[static_cast<std::size_t>(i)]) == Ab_ZipEndCentralDirectorySignature) {
        stream.Seek(start + i, soFromBeginning);
        return start + i;
      }
    }
    wanted = static_cast<int64_t>(window.size());
  }
}

int64_t TAbZipArchive::FindLongCommentTail() {
  constexpr int64_t kLongestTail = AbZipDirectoryFileFooterSize + 65535;
  TStream& stream = *GetStream();
  const int64_t size = stream.GetSize();
  const int64_t start = size - std::min(size, kLongestTail);
  std::vector<uint8_t> tail(static_cast<std::size_t>(size - start));
  stream.Seek(start, soFromBeginning);
  stream.ReadBuffer(tail.data(), static_cast<int32_t>(tail.size()));
  int64_t fitting = -1;
  for (std::size_t at = tail.size() >= AbZipDirectoryFileFooterSize
                            ? tail.size() - AbZipDirectoryFileFooterSize + 1
                            : 0;
       at-- > 0;) {
    if (load_le32(&tail[at]) != Ab_ZipEndCentralDirectorySignature) continue;
    const std::size_t end = at + AbZipDirectoryFileFooterSize + load_le16(&tail[at + 20]);
    if (end == tail.size()) {
      fitting = start + static_cast<int64_t>(at);
      break;
    }
    if (end < tail.size() && fitting == -1) fitting = start + static_cast<int64_t>(at);
  }
  if (fitting != -1) stream.Seek(fitting, soFromBeginning);
  return fitting;
}

int64_t TAbZipArchive::LoadZip64Records(int64_t tail) {
  // A field that holds its largest value may stand for a ZIP64 one. Where none does, a
  // locator that does not check out may be bytes of the last entry (its comment, say): the
  // archive is read as it stands. Where one does, it is an error.
  TAbZipDirectoryFileFooter& end = *EndRecord;
  const bool escaped =
      end.ThisDiskNumber == AbZip64Escape16 || end.DirectoryStartDisk == AbZip64Escape16 ||
      end.EntriesThisDisk == AbZip64Escape16 || end.EntryCount == AbZip64Escape16 ||
      end.CentralDirectorySize == AbZip64Escape32 || end.CentralDirectoryOffset == AbZip64Escape32;
  if (tail < AbZip64LocatorSize) return tail;
  TStream& stream = *GetStream();
  const int64_t locatorStart = tail - AbZip64LocatorSize;
  stream.Seek(locatorStart, soFromBeginning);
  TAbZip64Locator locator;
  try {
    locator.LoadFromStream(stream);
  } catch (const EAbZipInvalid&) {
    if (escaped) throw;
    return tail;
  }
  if (!locator.GetValid()) return tail;
  // The ZIP64 end record lies wholly in front of the locator.
  const bool placed = locator.RecordOffset <= locatorStart - AbZip64DirectoryFileFooterSize;
  TAbZip64DirectoryFileFooter record;
  try {
    if (!placed) throw EAbZipInvalid();
    stream.Seek(locator.RecordOffset, soFromBeginning);
    record.LoadFromStream(stream);
  } catch (const EAbZipInvalid&) {
    if (escaped) throw;
    return tail;
  }
  IsZip64 = true;
  if (locator.RecordDisk != 0 || locator.DiskCount > 1 || record.ThisDiskNumber != 0 ||
      record.DirectoryStartDisk != 0)
    throw EAbZipSplitSet(AbZipSplitPart);
  // Escaped disk numbers are the ZIP64 record's 0; others are checked as they stand.
  if (end.ThisDiskNumber == AbZip64Escape16) end.ThisDiskNumber = 0;
  if (end.DirectoryStartDisk == AbZip64Escape16) end.DirectoryStartDisk = 0;
  end.EntriesThisDisk = record.EntriesThisDisk;
  end.EntryCount = record.EntryCount;
  end.CentralDirectorySize = record.CentralDirectorySize;
  end.CentralDirectoryOffset = record.CentralDirectoryOffset;
  return locator.RecordOffset;
}

namespace {

// The bytes an entry surely occupies, from its local header on: the header's fixed part and
// the data read after it (the central compressed size, which counts an enciphered entry's
// cipher header). The local name and extra field are left out, since only a read of the
// local header tells their lengths: the span is a lower bound, so an overlap found with it
// is an overlap of the entries as they are read. Offsets and sizes lie below 2^63, so the
// end cannot wrap in 64 unsigned bits.
struct TAbEntrySpan {
  uint64_t start;
  uint64_t end;
};

TAbEntrySpan LeastSpanOf(const TAbZipItem& item) {
  const auto start = static_cast<uint64_t>(item.GetRelativeOffset());
  return {start, start + AbZipLocalFileHeaderSize + static_cast<uint64_t>(item.GetCompressedSize())};
}

// Follows entry spans given in order of their starts: each must start at or after the end of
// the one before it (the spans before it being disjoint and in order, that end is the
// furthest any of them reaches), and the last must end by the start of the central
// directory, behind which lie the ZIP64 end records and the end record. A span that starts
// past the end of the archive overlaps nothing (reading its entry fails as it does for any
// offset out of reach) and is passed over.
class TAbSpanWalk {
 public:
  TAbSpanWalk(uint64_t directoryStart, uint64_t archiveSize)
      : directoryStart_(directoryStart), archiveSize_(archiveSize) {}

  void Take(const TAbEntrySpan& span) {
    if (!ordered_ || span.start >= archiveSize_) return;
    if (span.start < lastStart_) {
      ordered_ = false;
      return;
    }
    overlapping_ = overlapping_ || span.start < reached_;
    lastStart_ = span.start;
    reached_ = std::max(reached_, span.end);
  }
  // False once a span started before the one taken before it: the walk then tells nothing.
  bool Ordered() const { return ordered_; }
  bool Overlapping() const { return overlapping_ || reached_ > directoryStart_; }

 private:
  uint64_t directoryStart_;
  uint64_t archiveSize_;
  uint64_t lastStart_ = 0;
  uint64_t reached_ = 0;
  bool ordered_ = true;
  bool overlapping_ = false;
};

// Reads the central directory front to back through a buffer of its own, so that each entry
// is read from the stream once, in large pieces, and its parts are taken where they lie.
class TAbDirectoryReader {
 public:
  TAbDirectoryReader(TStream& stream, int64_t start) : stream_(stream), position_(start) {
    stream_.Seek(start, soFromBeginning);
  }

  // The next `size` bytes, valid until the next call. A stream that ends first raises its
  // read error.
  const uint8_t* Take(std::size_t size) {
    if (end_ - begin_ < size) {
      // (Nothing to move the first time, when the buffer has no storage yet.)
      if (end_ > begin_) std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      if (buffer_.size() < std::max(size, kBlock)) buffer_.resize(std::max(size, kBlock));
      end_ += static_cast<std::size_t>(
          stream_.Read(buffer_.data() + end_, static_cast<int32_t>(buffer_.size() - end_)));
      if (end_ < size) {
        stream_.ReadBuffer(buffer_.data() + end_, static_cast<int32_t>(size - end_));
        end_ = size;
      }
    }
    const uint8_t* const at = buffer_.data() + begin_;
    begin_ += size;
    position_ += static_cast<int64_t>(size);
    return at;
  }
  // The stream position of the next byte to take.
  int64_t GetPosition() const { return position_; }

 private:
  // Holds a few hundred usual entries, and any one entry (at most 46 + 3 * 65,535 bytes) when
  // it has to.
  static constexpr std::size_t kBlock = 64 << 10;
  TStream& stream_;
  std::vector<uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  int64_t position_;
};

}  // namespace

int64_t TAbZipArchive::PrependedBytesBefore(int64_t directoryStart, int64_t directoryEnd) {
  // The directory ends where the end records start, so it starts its size before them. Where
  // the end record places it earlier, and a central header stands where it should, the bytes
  // in between were put in front of the archive (a stub whose writer did not move the
  // offsets). A directory placed later than it can be is
  // not moved: the front of that archive is missing, and loading says so.
  const auto size = static_cast<int64_t>(EndRecord->CentralDirectorySize);
  if (EndRecord->EntryCount == 0 || size < AbZipDirectoryFileHeaderSize || size > directoryEnd)
    return 0;
  const int64_t expected = directoryEnd - size;
  if (directoryStart < 0 || directoryStart >= expected) return 0;
  TStream& stream = *GetStream();
  std::array<uint8_t, 4> signature{};
  stream.Seek(expected, soFromBeginning);
  if (stream.Read(signature.data(), 4) != 4 ||
      load_le32(signature.data()) != Ab_ZipCentralDirectoryFileHeaderSignature)
    return 0;
  // And the first entry's local header stands where its offset, moved as much, places it: an
  // end record whose offset is merely wrong moves nothing.
  std::array<uint8_t, AbZipDirectoryFileHeaderSize> first{};
  stream.Seek(expected, soFromBeginning);
  if (stream.Read(first.data(), AbZipDirectoryFileHeaderSize) != AbZipDirectoryFileHeaderSize)
    return 0;
  const int64_t firstOffset = load_le32u(&first[42]);
  const int64_t shift = expected - directoryStart;
  if (firstOffset == AbZip64Escape32 || firstOffset + shift > expected)
    return 0;
  stream.Seek(firstOffset + shift, soFromBeginning);
  if (stream.Read(signature.data(), 4) != 4 ||
      load_le32(signature.data()) != Ab_ZipLocalFileHeaderSignature)
    return 0;
  return shift;
}

void TAbZipArchive::LoadArchive() {
  TStream& stream = *GetStream();
  const int64_t archiveSize = stream.GetSize();
  if (archiveSize == 0) return;

  std::array<uint8_t, 4> head{};
  stream.Seek(0, soFromBeginning);
  const int32_t got = stream.Read(head.data(), 4);
  StartsWithExe = got >= 2 && head[0] == 0x4D && head[1] == 0x5A;
  // The first piece of a split or spanned set starts with the spanning signature. (What else
  // starts with a central header or an end record is a single archive: one of no entries is
  // its end record alone.)
  if (got == 4 && load_le32(head.data()) == Ab_ZipSpannedSetSignature)
    throw EAbZipSplitSet(AbZipSplitFirstPart);

  int64_t tail = FindCDTail();
  if (tail == -1) tail = FindLongCommentTail();
  if (tail == -1) {
    SetStatus(asInvalid);
    // What starts as an archive and has no end: cut short, or the front piece of a split set.
    if (got == 4 && load_le32(head.data()) == Ab_ZipLocalFileHeaderSignature)
      throw EAbZipEndMissing();
    throw EAbZipNoEndRecord();
  }
  EndRecord->LoadFromStream(stream);
  // Where the central directory ends: at the end record, or at the ZIP64 end record.
  const int64_t directoryEnd = LoadZip64Records(tail);
  CurrentDisk = EndRecord->ThisDiskNumber;
  // The last piece of a spanned or split set: its end record lies on a later disk than the
  // first, or the directory starts on another disk.
  if (EndRecord->ThisDiskNumber != 0 || EndRecord->DirectoryStartDisk != 0)
    throw EAbZipSplitSet(AbZipSplitPart);

  // The central directory lies before the end record and ends exactly where it starts. A
  // directory that cannot be read where the end record places it is told apart by what the
  // record says: no entries at all, or a directory that would reach past the record (the
  // front of the archive is missing).
  int64_t directoryStart = EndRecord->CentralDirectoryOffset;
  PrependedBytes = PrependedBytesBefore(directoryStart, directoryEnd);
  directoryStart += PrependedBytes;
  const auto refuseDirectory = [&] {
    if (EndRecord->EntryCount == 0) throw EAbZipEmpty();
    if (static_cast<uint64_t>(directoryStart) +
            static_cast<uint64_t>(EndRecord->CentralDirectorySize) >
        static_cast<uint64_t>(directoryEnd))
      throw EAbZipDirectoryMissing();
    throw EAbZipInvalid();
  };
  // An offset past the end record can never reach it, so it is refused before anything is
  // read from it.
  if (directoryStart < 0 || directoryStart > directoryEnd) refuseDirectory();

  // Room for the entries the end record counts, as far as the directory can hold them (it
  // should not be trusted): each takes at least a fixed part.
  const int64_t roomFor = std::min<int64_t>(
      {EndRecord->EntryCount, (directoryEnd - directoryStart) / AbZipDirectoryFileHeaderSize,
       INT32_MAX});
  // Their storage: an item each, and their variable parts, which is what the directory holds
  // beyond the fixed parts (converted names, where there are any, go to further blocks).
  TAbArchiveList& items = GetItemList();
  const auto directorySize = static_cast<std::size_t>(directoryEnd - directoryStart);
  const auto entries = static_cast<std::size_t>(roomFor);
  items.Reserve(static_cast<int32_t>(roomFor), entries * sizeof(TAbZipItem),
                directorySize - entries * AbZipDirectoryFileHeaderSize);

  // As the stub size has always been: INT32_MAX when no entry lies lower.
  int64_t lowest = INT32_MAX;
  int64_t count = 0;
  // Writers list the entries in the order they wrote them, so the spans are checked as they
  // come, with the items' fields at hand; only a directory in another order is sorted.
  TAbSpanWalk spans(static_cast<uint64_t>(directoryStart), static_cast<uint64_t>(archiveSize));
  TAbDirectoryReader reader(stream, directoryStart);
  TAbZipDirectoryFileHeader entry;
  while (reader.GetPosition() != directoryEnd) {
    // An entry that ran into the end record: the directory overlaps it.
    if (reader.GetPosition() > directoryEnd) refuseDirectory();
    entry.TakeFixedPart(reader.Take(AbZipDirectoryFileHeaderSize));
    const std::size_t variableSize =
        std::size_t{entry.NameLength} + entry.ExtraLength + entry.CommentLength;
    const std::string_view variable(reinterpret_cast<const char*>(reader.Take(variableSize)),
                                    variableSize);
    if (!entry.GetValid()) refuseDirectory();
    entry.ApplyZip64(variable.substr(entry.NameLength, entry.ExtraLength));
    // (An offset beyond any archive stays beyond it, below 2^63.)
    if (PrependedBytes != 0)
      entry.RelativeOffset = entry.RelativeOffset > INT64_MAX - PrependedBytes
                                 ? INT64_MAX
                                 : entry.RelativeOffset + PrependedBytes;
    TAbZipItem& item = items.Emplace<TAbZipItem>();
    item.Assign(entry, variable, &items, NameCodePages);
    items.IndexLast();
    spans.Take(LeastSpanOf(item));
    if (StartsWithExe && item.GetRelativeOffset() < lowest) lowest = item.GetRelativeOffset();
    ++count;
    // The entry count does not bound the loop; with a count of 0 the quotient has no divisor
    // and the progress reads 100.
    const uint8_t progress =
        EndRecord->EntryCount == 0
            ? uint8_t{100}
            : static_cast<uint8_t>((count * 100 / EndRecord->EntryCount) & 0xFF);
    bool abort = false;
    DoArchiveProgress(progress, abort);
    if (abort) {
      SetStatus(asInvalid);
      throw EAbUserAbort();
    }
  }
  if (!spans.Ordered()) {
    std::vector<TAbEntrySpan> sorted;
    sorted.reserve(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < GetItemCount(); ++i) sorted.push_back(LeastSpanOf(*GetItem(i)));
    std::sort(sorted.begin(), sorted.end(),
              [](const TAbEntrySpan& a, const TAbEntrySpan& b) { return a.start < b.start; });
    spans = TAbSpanWalk(static_cast<uint64_t>(directoryStart), static_cast<uint64_t>(archiveSize));
    for (const TAbEntrySpan& span : sorted) spans.Take(span);
  }
  // Entries that share bytes give them out more than once, which is how a few megabytes of
  // archive expand to terabytes: the archive is refused before anything is read from it.
  if (spans.Overlapping()) {
    SetStatus(asInvalid);
    throw EAbZipOverlapped();
  }
  bool ignored = false;
  DoArchiveProgress(100, ignored);
  if (StartsWithExe) ExeStubSize = lowest;
  SetModified(false);
}

}  // namespace tav
