// The ZIP records: local and central headers, the end records, the data descriptor, and the
// extra field's blocks.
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
#include "archive/detail/AbZipDetail.h"
#include "platform/CodePages.h"
#include "platform/SysUtils.h"

namespace tav {

using namespace AbZipDetail;

// The high byte of versionMadeBy picks the case and the low byte plays no part: 0x0B14 gives 11
// and true, 0x0314 gives 3 and false.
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

// ---------------------------------------------------------------------------------------------
// Records

TAbZipCompressionMethod TAbZipFileHeader::GetCompressionMethod() const {
  return MethodOf(CompressionMethod);
}

bool TAbZipFileHeader::GetEncrypted() const {
  return (GeneralPurposeBitFlag & AbZipFlagEncrypted) != 0;
}

// The flag counts for deflated entries alone: a stored entry with the bit set still answers false.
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
  // An empty value is held as no field at all, the same state that loading leaves for an
  // ExtraLength of 0.
  if (value.empty())
    ExtraField.reset();
  else
    ExtraField = value;
  ExtraLength = static_cast<uint16_t>(value.size());
}

TAbZipLocalFileHeader::TAbZipLocalFileHeader() {
  ExpectedSignature = Ab_ZipLocalFileHeaderSignature;
}

// The fixed part tells the lengths of the name and extra field, which follow in that order. The
// 32-bit sizes widen without a sign, so an escaped 0xFFFFFFFF still equals AbZip64Escape32 in the
// tests below.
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
  // With only CompressedSize escaped and a block of 16 bytes, both is true: the first 8 bytes go
  // to UncompressedSize and the next 8 to CompressedSize. With a block of 8 bytes both is false,
  // and those 8 go to CompressedSize alone.
  const bool both = (uncompressedEscaped || compressedEscaped) && block && block->size() >= 16;
  ApplyZip64Extra(ViewOf(ExtraField),
                  {{UncompressedSize, both || uncompressedEscaped},
                   {CompressedSize, both || compressedEscaped}},
                  false);
}

TAbZipDirectoryFileHeader::TAbZipDirectoryFileHeader() {
  ExpectedSignature = Ab_ZipCentralDirectoryFileHeaderSignature;
}

// Needs AbZipDirectoryFileHeaderSize readable bytes at b; the last field is the four bytes from
// 42, so 46 in all. Nothing is checked here: callers ask GetValid afterwards.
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

// Works on the raw values of TakeFixedPart, since the escapes decide which values the block lists.
// With CompressedSize and RelativeOffset escaped and UncompressedSize not, bytes 0 to 7 are the
// compressed size and 8 to 15 the offset. Whatever needs the escapes, such as DiskOfEntry, has to
// run before this.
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
  // An absent part is reset, so that an object loaded a second time does not keep the extra field
  // or comment of the entry before.
  if (ExtraLength > 0)
    ExtraField = ReadVariablePart(stream, ExtraLength);
  else
    ExtraField.reset();
  if (CommentLength > 0)
    FileComment = ReadVariablePart(stream, CommentLength);
  else
    FileComment.reset();
  if (!GetValid()) throw EAbZipInvalid();
  // Comes last because it needs the extra field and replaces the escaped values.
  ApplyZip64(ViewOf(ExtraField));
}

TAbZipDirectoryFileFooter::TAbZipDirectoryFileFooter()
    : ExpectedSignature(Ab_ZipEndCentralDirectorySignature) {}

// Escaped values stay as they stand here; LoadZip64Records looks for them and, where it finds a
// ZIP64 record, puts that record's values in their place. On return the stream stands behind the
// archive comment.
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
  // Judged before the other fields are taken, so a record that is not valid leaves them untouched.
  if (!GetValid()) throw EAbZipInvalid();
  // Each half is widened before the shift, as shifting a 32-bit value by 32 is undefined. A low
  // half of 44 and a high half of 1 give 4,294,967,340.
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

// A wrong signature raises nothing here: the bytes in front of the end record may belong to
// something else, so LoadZip64Records and DisksOfSet ask GetValid themselves.
void TAbZip64Locator::LoadFromStream(TStream& stream) {
  const auto b = ReadFixedPart<AbZip64LocatorSize>(stream);
  FoundSignature = load_le32(&b[0]);
  RecordDisk = load_le32(&b[4]);
  RecordOffset = load_le64s(&b[8]);
  DiskCount = load_le32(&b[16]);
}

// Returns a copy, which outlives the field it came from, or nullopt when no block is found.
std::optional<std::string> AbFindExtraFieldBlock(const std::optional<std::string>& extra,
                                                 uint16_t id) {
  if (const auto block = FindExtraBlock(ViewOf(extra), id)) return std::string(*block);
  return std::nullopt;
}

// The view points into the bytes of extra, so it holds only as long as their owner keeps them.
std::optional<std::string_view> AbFindExtraFieldBlock(std::string_view extra, uint16_t id) {
  return FindExtraBlock(extra, id);
}

}  // namespace tav
