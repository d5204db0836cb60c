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
  } else if (unicodePath && unicodePath->size() > 5 && (*unicodePath)[0] == 1 && [&] {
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

// A loaded archive holds one item per entry: on a 64-bit system 96 bytes, to which the list
// adds a pointer, its index about 8 bytes and the arena the entry's name and other parts.
static_assert(sizeof(void*) != 8 || sizeof(TAbZipItem) <= 96, "a loaded entry grew");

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
  const std::optional<std::string> converted = ConvertedName(
      name, tail.substr(0, entry.ExtraLength), GeneralPurposeBitFlag, VersionMadeBy, codePages);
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

void TAbZipItem::Relayout(std::string_view name, std::string_view extra, std::string_view comment) {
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
    : TAbArchive(fileName, mode), EndRecord(std::make_unique<TAbZipDirectoryFileFooter>()) {}

TAbZipArchive::TAbZipArchive(TStream* stream, const std::string& archiveName)
    : TAbArchive(stream, archiveName), EndRecord(std::make_unique<TAbZipDirectoryFileFooter>()) {}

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

}  // namespace tav
