// The ZIP format: its fixed records, its enumerations, the ZIP item and the ZIP archive that
// reads an archive's end record and central directory into items.
//
// All integers in the file are little-endian. Sizes and offsets are held as 64-bit values and
// their 32-bit fields are read unsigned, so an archive or entry of 2 to 4 GiB needs no ZIP64
// records. CRC values and attributes are held as the 32-bit words they are. Every record field
// comes from the file and should not be trusted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "AbArcTyp.h"
#include "../platform/Classes.h"

namespace tav {

class TAbArchiveParts;
class TAbSegmentedStream;

constexpr uint32_t Ab_ZipLocalFileHeaderSignature = 0x04034B50;
constexpr uint32_t Ab_ZipCentralDirectoryFileHeaderSignature = 0x02014B50;
constexpr uint32_t Ab_ZipEndCentralDirectorySignature = 0x06054B50;
constexpr uint32_t Ab_ZipSpannedSetSignature = 0x08074B50;
constexpr uint32_t Ab_ZipPossiblySpannedSignature = 0x30304B50;
constexpr uint32_t Ab_Zip64EndCentralDirectorySignature = 0x06064B50;
constexpr uint32_t Ab_Zip64EndCentralDirectoryLocatorSignature = 0x07064B50;
// The data descriptor's optional signature is the spanning signature.
constexpr uint32_t Ab_ZipDataDescriptorSignature = Ab_ZipSpannedSetSignature;

// Fixed sizes of the records, before their variable parts.
constexpr int32_t AbZipLocalFileHeaderSize = 30;
constexpr int32_t AbZipDirectoryFileHeaderSize = 46;
constexpr int32_t AbZipDirectoryFileFooterSize = 22;
constexpr int32_t AbZipDataDescriptorSize = 12;
constexpr int32_t AbZip64DirectoryFileFooterSize = 56;  // before its extensible data
constexpr int32_t AbZip64LocatorSize = 20;

// The ZIP64 extended information extra field, and the values a header field holds when the
// real value stands there instead.
constexpr uint16_t AbZip64ExtraFieldId = 0x0001;
constexpr uint32_t AbZip64Escape32 = 0xFFFFFFFF;
constexpr uint16_t AbZip64Escape16 = 0xFFFF;

// General purpose bit flag.
constexpr uint16_t AbZipFlagEncrypted = 0x0001;
constexpr uint16_t AbZipFlagOption1 = 0x0002;  // deflate: option bit; implode: 8 KiB dictionary
constexpr uint16_t AbZipFlagOption2 = 0x0004;  // deflate: option bit; implode: three trees
constexpr uint16_t AbZipFlagDataDescriptor = 0x0008;
constexpr uint16_t AbZipFlagPatchedData = 0x0020;
constexpr uint16_t AbZipFlagStrongEncryption = 0x0040;
constexpr uint16_t AbZipFlagUtf8Name = 0x0800;  // name and comment are UTF-8
// Header ID of Info-ZIP's Unicode Path extra field: the entry's name in UTF-8.
constexpr uint16_t AbZipUnicodePathId = 0x7075;
// Header ID of the extended timestamp extra field: flags, then Unix times (modification first).
constexpr uint16_t AbZipExtendedTimestampId = 0x5455;

// Size of the traditional encryption header in front of an encrypted entry's data.
constexpr int32_t AbZipEncryptionHeaderSize = 12;

enum TAbZipCompressionMethod : uint8_t {
  cmStored,
  cmShrunk,
  cmReduced1,
  cmReduced2,
  cmReduced3,
  cmReduced4,
  cmImploded,
  cmTokenized,
  cmDeflated,
  cmEnhancedDeflated,
  cmDCLImploded
};
enum TAbZipHostOS : uint8_t {
  hosDOS,
  hosAmiga,
  hosVAX,
  hosUnix,
  hosVMCMS,
  hosAtari,
  hosOS2,
  hosMacintosh,
  hosZSystem,
  hosCPM,
  hosNTFS
};
enum TAbZipDictionarySize : uint8_t { dsInvalid, ds4K, ds8K };
enum TAbZipDeflationOption : uint8_t { doInvalid, doNormal, doMaximum, doFast, doSuperFast };

// Asks for another password: Sender is the object that asks (a decoder); the handler may
// replace NewPassword.
using TAbNeedPasswordEvent = TEvent<void* /*Sender*/, std::string& /*NewPassword*/>;

// What a local and a central directory header share. FileName holds the stored bytes (the
// std::string keeps its terminating zero); ExtraField is absent when its length is 0. Turned
// into text, a buffer ends at its first zero byte.
class TAbZipFileHeader {
 public:
  TAbZipFileHeader() = default;
  TAbZipFileHeader(const TAbZipFileHeader&) = delete;
  TAbZipFileHeader& operator=(const TAbZipFileHeader&) = delete;
  TAbZipFileHeader(TAbZipFileHeader&&) = default;
  virtual ~TAbZipFileHeader() = default;

  // The low byte of CompressionMethod.
  TAbZipCompressionMethod GetCompressionMethod() const;
  bool GetEncrypted() const;
  // Only deflated entries report a data descriptor.
  bool GetDataDescriptor() const;
  TAbZipDeflationOption GetDeflationOption() const;
  TAbZipDictionarySize GetDictionarySize() const;
  uint8_t GetShannonFanoTreeCount() const;
  // Percentage of space saved; the encryption header is not counted; 0 when nothing was stored.
  double GetCompressionRatio() const;
  bool GetValid() const { return FoundSignature == ExpectedSignature; }
  // Stores the method's number with its top bit cleared.
  void SetCompressionMethod(TAbZipCompressionMethod value);
  void SetFileName(const std::string& value);
  void SetExtraField(const std::string& value);

  uint32_t ExpectedSignature = 0;
  uint32_t FoundSignature = 0;
  uint16_t VersionNeededToExtract = 0;
  uint16_t GeneralPurposeBitFlag = 0;
  uint16_t CompressionMethod = 0;
  uint16_t LastModFileTime = 0;
  uint16_t LastModFileDate = 0;
  int32_t CRC32 = 0;
  int64_t CompressedSize = 0;
  int64_t UncompressedSize = 0;
  uint16_t NameLength = 0;
  uint16_t ExtraLength = 0;
  std::string FileName;
  std::optional<std::string> ExtraField;
};

class TAbZipLocalFileHeader : public TAbZipFileHeader {
 public:
  TAbZipLocalFileHeader();
  // Reads the header at the stream's position and leaves the stream after it, variable parts
  // included. A stream that ends inside the record raises the stream's read error; a wrong
  // signature raises EAbZipInvalid after the whole record was read.
  //
  // Sizes that hold 0xFFFFFFFF take their values from the ZIP64 extra field (ZIP application
  // note 4.5.3), where a local header lists both sizes when either is escaped. Without that
  // field they stay as read; a field too short for what is escaped, or a value of 2^63 or
  // more, raises EAbZipInvalid.
  void LoadFromStream(TStream& stream);
};

class TAbZipDirectoryFileHeader : public TAbZipFileHeader {
 public:
  TAbZipDirectoryFileHeader();
  // As TAbZipLocalFileHeader::LoadFromStream, for a central directory entry: the sizes and
  // RelativeOffset that hold 0xFFFFFFFF take their values from the ZIP64 extra field, which
  // lists only the escaped ones, in that order. A disk number of 0xFFFF is followed there by
  // its 4-byte value, which is passed over here (loading a split set reads it).
  void LoadFromStream(TStream& stream);
  // Takes the fields of the fixed part (46 bytes; the lengths of the variable parts included)
  // and nothing else.
  void TakeFixedPart(const uint8_t* bytes);
  // Takes the values the ZIP64 extra field holds for the fields escaped with 0xFFFFFFFF (and
  // 0xFFFF for the disk number), as LoadFromStream does.
  void ApplyZip64(std::string_view extra);

  uint16_t VersionMadeBy = 0;
  uint16_t CommentLength = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalFileAttributes = 0;
  int32_t ExternalFileAttributes = 0;
  int64_t RelativeOffset = 0;
  std::optional<std::string> FileComment;
};

// The end of central directory record. When the archive carries ZIP64 records, loading the
// archive replaces the counts, the directory's size and its offset by the ZIP64 end record's.
class TAbZipDirectoryFileFooter {
 public:
  TAbZipDirectoryFileFooter();
  TAbZipDirectoryFileFooter(const TAbZipDirectoryFileFooter&) = delete;
  TAbZipDirectoryFileFooter& operator=(const TAbZipDirectoryFileFooter&) = delete;

  bool GetValid() const { return FoundSignature == ExpectedSignature; }
  // As TAbZipLocalFileHeader::LoadFromStream, for the end record and its comment.
  void LoadFromStream(TStream& stream);

  uint32_t ExpectedSignature;
  uint32_t FoundSignature = 0;
  uint16_t ThisDiskNumber = 0;
  uint16_t DirectoryStartDisk = 0;
  int64_t EntriesThisDisk = 0;
  int64_t EntryCount = 0;
  int64_t CentralDirectorySize = 0;
  int64_t CentralDirectoryOffset = 0;
  uint16_t CommentLength = 0;
  std::string Comment;
};

// The ZIP64 end of central directory record: 56 bytes, then extensible data that is not read.
class TAbZip64DirectoryFileFooter {
 public:
  // Reads the fixed part at the stream's position; a wrong signature, or a count, size or
  // offset of 2^63 or more, raises EAbZipInvalid.
  void LoadFromStream(TStream& stream);
  bool GetValid() const { return FoundSignature == Ab_Zip64EndCentralDirectorySignature; }

  uint32_t FoundSignature = 0;
  uint64_t RecordSize = 0;  // of the record after this field
  uint16_t VersionMadeBy = 0;
  uint16_t VersionNeededToExtract = 0;
  uint32_t ThisDiskNumber = 0;
  uint32_t DirectoryStartDisk = 0;
  int64_t EntriesThisDisk = 0;
  int64_t EntryCount = 0;
  int64_t CentralDirectorySize = 0;
  int64_t CentralDirectoryOffset = 0;
};

// The ZIP64 end of central directory locator: 20 bytes right in front of the end record.
class TAbZip64Locator {
 public:
  // Reads the record at the stream's position; the signature is left to GetValid. An offset
  // of 2^63 or more raises EAbZipInvalid.
  void LoadFromStream(TStream& stream);
  bool GetValid() const { return FoundSignature == Ab_Zip64EndCentralDirectoryLocatorSignature; }

  uint32_t FoundSignature = 0;
  uint32_t RecordDisk = 0;  // the disk holding the ZIP64 end record
  int64_t RecordOffset = 0;
  uint32_t DiskCount = 0;
};

// Sizes and CRC after an entry's data (12 bytes, no signature expected).
class TAbZipDataDescriptor {
 public:
  void LoadFromStream(TStream& stream);
  // The descriptor of an entry whose local header carries the ZIP64 extra field: its sizes
  // take 8 bytes each (24 bytes in all, 28 with the optional signature 50 4B 07 08 in front,
  // which is passed over). Sizes of 2^63 or more raise EAbZipInvalid.
  void LoadFromStream(TStream& stream, bool zip64);

  int32_t CRC32 = 0;
  int64_t CompressedSize = 0;
  int64_t UncompressedSize = 0;
};

// The data of the first block with this header ID in an extra field read from an archive
// (not to be trusted), or nothing. Blocks are an ID and a data size (16 bits each) and the
// data; a block that claims more than is left ends the search.
std::optional<std::string> AbFindExtraFieldBlock(const std::optional<std::string>& extra,
                                                 uint16_t id);
// The same over the field's bytes, without a copy: the block lies in extra.
std::optional<std::string_view> AbFindExtraFieldBlock(std::string_view extra, uint16_t id);

// Whether the host of "version made by" (its high byte) stores its text in the OEM code page:
// MS-DOS, OS/2, NTFS and VFAT. Other hosts, Unix among them, store the bytes the name has on
// disk, which today is UTF-8.
bool AbStoresOemNames(uint16_t versionMadeBy);

// The code pages of stored names that carry no UTF-8 mark (neither flag bit 11 nor a Unicode
// Path field that matches): Oem for the hosts that AbStoresOemNames, Other for the rest (Unix
// among them). Unset, as by default, the OEM hosts' names read from the system's OEM code page
// (OemToAnsiText) and the others' as they are stored when that is UTF-8, else as OEM text.
// Set, the names read from that code page (CodePageToAnsiText, Windows numbers: 852, 65001).
struct TAbNameCodePages {
  std::optional<uint32_t> Oem;
  std::optional<uint32_t> Other;
};

// One entry of a ZIP archive, answered from its central directory entry.
//
// Names: TAbArchiveItem::GetFileName() answers the raw stored bytes; GetFileName() is the
// stored name converted to the system's 8-bit code page ("/" kept): from the OEM code page,
// or from UTF-8 when the entry's flag bit 11 says so; DiskName is GetFileName() with "\" for
// "/". The conversion is made once, when the entry is read, and only for a name that needs it;
// the archive's name code pages (TAbNameCodePages) choose it, the default ones for an item
// read on its own or changed by a setter.
//
// What an item keeps is its central entry's fields (the sizes and offset after ZIP64) in a
// fixed record, and its name (and the converted name where it differs), extra field and
// comment as they are stored, in the variable bytes of TAbArchiveItem.
class TAbZipItem : public TAbArchiveItem {
 public:
  TAbZipItem();
  ~TAbZipItem() override;

  // Reads the item from the central directory entry at the stream's position, as
  // TAbZipDirectoryFileHeader::LoadFromStream reads it.
  void LoadFromStream(TStream& stream);

  std::string GetFileName() const override;
  bool GetIsEncrypted() const override;
  void SetFileName(const std::string& value) override;

  // Whether the entry is a folder: its name ends with "/" (or "\\"), or, made on MS-DOS, OS/2
  // or Windows, it holds nothing and has the DOS directory attribute (some writers of those
  // systems mark folders so alone).
  bool GetIsFolder() const;

  TAbZipCompressionMethod GetCompressionMethod() const;
  void SetCompressionMethod(TAbZipCompressionMethod value);
  // The whole 16-bit method number as stored (GetCompressionMethod is its low byte).
  uint16_t GetMethodNumber() const { return CompressionMethod; }
  double GetCompressionRatio() const;
  TAbZipDeflationOption GetDeflationOption() const;
  TAbZipDictionarySize GetDictionarySize() const;
  uint8_t GetShannonFanoTreeCount() const;
  uint16_t GetGeneralPurposeBitFlag() const { return GeneralPurposeBitFlag; }
  void SetGeneralPurposeBitFlag(uint16_t value);
  uint16_t GetDiskNumberStart() const { return DiskNumberStart; }
  void SetDiskNumberStart(uint16_t value) { DiskNumberStart = value; }
  uint16_t GetInternalFileAttributes() const { return InternalFileAttributes; }
  void SetInternalFileAttributes(uint16_t value) { InternalFileAttributes = value; }
  // Offset of the entry's local header from the start of the archive.
  int64_t GetRelativeOffset() const { return RelativeOffset; }
  void SetRelativeOffset(int64_t value) { RelativeOffset = value; }
  uint16_t GetVersionMadeBy() const { return VersionMadeBy; }
  void SetVersionMadeBy(uint16_t value);
  uint16_t GetVersionNeededToExtract() const { return VersionNeededToExtract; }
  void SetVersionNeededToExtract(uint16_t value) { VersionNeededToExtract = value; }
  // The extra field's bytes up to the first zero byte; empty when absent.
  std::string GetExtraField() const;
  void SetExtraField(const std::string& value);
  // The whole extra field as stored, zero bytes included; empty when absent.
  std::string_view ExtraFieldBytes() const;
  // As GetExtraField, for the entry comment.
  std::string GetFileComment() const;
  void SetFileComment(const std::string& value);

  // The central directory entry as read (ZIP64 values applied), made afresh from the item on
  // every call: a copy, which the item's setters do not change.
  TAbZipDirectoryFileHeader GetDirectoryEntry() const;

 private:
  friend class TAbZipArchive;
  // Takes the entry's fields and its variable bytes (name, extra field and comment, in that
  // order, as stored), converting the name where that changes it; the bytes go to the list's
  // arena when one is given, else the item keeps them. The converted name goes between the
  // stored name and the extra field.
  void Assign(const TAbZipDirectoryFileHeader& entry, std::string_view variable,
              TAbArchiveList* arena, const TAbNameCodePages& codePages);
  // Lays out the variable bytes anew, in the item's own buffer: after a setter changed a part
  // of them or a field the conversion of the name depends on.
  void Relayout(std::string_view name, std::string_view extra, std::string_view comment);
  std::string_view CommentBytes() const;

  int64_t RelativeOffset = 0;
  uint16_t VersionMadeBy = 0;
  uint16_t VersionNeededToExtract = 0;
  uint16_t GeneralPurposeBitFlag = 0;
  uint16_t CompressionMethod = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalFileAttributes = 0;
  uint16_t ExtraLength = 0;
  uint16_t CommentLength = 0;
};

// A ZIP archive, read only. Extracting and testing an item are handed to the helpers that a
// component installs (ExtractHelper, TestHelper).
class TAbZipArchive : public TAbArchive {
 public:
  // Opens the file with the mode (the stream's open error propagates) and owns the stream.
  TAbZipArchive(const std::string& fileName, uint16_t mode);
  // Reads the caller's stream, which the archive does not own.
  TAbZipArchive(TStream* stream, const std::string& archiveName);
  ~TAbZipArchive() override;

  // DoExtractHelper.
  void ExtractItemAt(int32_t index, const std::string& newName) override;
  // Through StreamExtractor; EAbZipNoExtraction without one.
  void ExtractItemToStreamAt(int32_t index, TStream* stream) override;
  // Finds the end record, refuses spanned sets (unless ReadSplitSets was called) and reads
  // every central directory entry into an item; an archive of no entries (a lone end record) loads with no items. A spanned or
  // split set is known by its marks: the spanning signature at the start of the file, or an
  // end record that names another disk. The directory is read in one pass, through a buffer,
  // into items made in the list's arena. Failures:
  // - EAbZipSplitSet ("Multiple disk spanning not implemented", not an engine kind) for a
  //   piece of a split or spanned set, its ErrorCode telling the first piece from the others;
  // - EAbZipInvalid with the status asInvalid when there is no end record; narrowed to
  //   EAbZipEndMissing when the file starts with a local header;
  // - EAbZipInvalid for a record with a wrong signature or a central directory that does not
  //   end at the end record; narrowed, when the directory the end record describes does not
  //   lie wholly before it, to EAbZipEmpty for an end record of no entries and to
  //   EAbZipDirectoryMissing otherwise;
  // - the stream's read error when it ends inside a record;
  // - EAbUserAbort with asInvalid when the progress handler aborts;
  // and for a split set: EAbZipHeaderStraddles for a header across two parts, and
  // EAbZipMissingPart where the records it must read lie in a missing part.
  void LoadArchive() override;
  // DoTestHelper.
  void TestItemAt(int32_t index) override;

  // Position of the end record, the stream left there; -1 when none lies in the last 2044
  // bytes (an archive comment of up to 2022 bytes).
  int64_t FindCDTail();
  // Where FindCDTail finds nothing: the end record in the last 65,557 bytes (an archive comment
  // of up to 65,535 bytes), nearest the end, whose comment ends at the end of the stream, or
  // else the one nearest the end whose comment lies within it; the stream left there. -1 when
  // there is none.
  int64_t FindLongCommentTail();
  // Reads the ZIP64 locator in front of the end record at tail and the ZIP64 end record it
  // points at, takes that record's counts, size and offset into the end record and returns
  // where the central directory ends: at the ZIP64 end record, or at tail without one.
  // Raises EAbZipInvalid for ZIP64 records that do not check out when the end record's
  // fields say they stand elsewhere, and the spanning Exception for records that name other
  // disks.
  int64_t LoadZip64Records(int64_t tail);
  // How many bytes were put in front of the archive, given where the end record places the
  // central directory and where it ends: 0 unless a central header stands where the directory
  // should start and not where the end record places it.
  int64_t PrependedBytesBefore(int64_t directoryStart, int64_t directoryEnd);

  // Lets loading read a split set or a byte-split (the launcher never asks for it): the
  // stream this archive was given is `parts`, laid by `names` (its known parts). Loading a
  // split set lays the set's parts once the end record has told how many there are, and
  // places every (disk, offset) the records give in the joined stream, so that items read
  // and the overlap check work as in one file. Set before the archive is loaded; both are
  // the caller's and outlive the archive.
  void ReadSplitSets(const TAbArchiveParts& names, TAbSegmentedStream& parts);
  // The joined stream of a set's parts; null for an archive read as one file.
  TAbSegmentedStream* GetParts() const { return Parts; }

  TAbZipItem* GetItem(int32_t index) const;

  // Raise EAbZipNoExtraction when the helper is unset.
  void DoExtractHelper(int32_t index, const std::string& newName);
  void DoTestHelper(int32_t index);

  // The archive comment up to its first zero byte; empty before loading.
  std::string GetZipFileComment() const;
  const std::string& GetPassword() const { return ExtractSettings().Password; }
  void SetPassword(const std::string& value) { ExtractSettings().Password = value; }
  uint8_t GetPasswordRetries() const { return ExtractSettings().PasswordRetries; }
  void SetPasswordRetries(uint8_t value) { ExtractSettings().PasswordRetries = value; }
  uint16_t GetCurrentDisk() const { return CurrentDisk; }
  // Whether the archive's directory was found through ZIP64 records.
  bool GetIsZip64() const { return IsZip64; }
  bool GetStartsWithExe() const { return StartsWithExe; }
  int64_t GetExeStubSize() const { return ExeStubSize; }
  // Bytes put before the archive after it was written (a stub or padding whose writer did not
  // move the offsets): the central directory lies this much further on than the end record
  // says, and every offset was moved by as much when loading. 0 for an archive as written.
  int64_t GetPrependedBytes() const { return PrependedBytes; }
  TAbZipDirectoryFileFooter& GetEndRecord() { return *EndRecord; }
  // How the names are read (see TAbNameCodePages); set before the archive is loaded.
  const TAbNameCodePages& GetNameCodePages() const { return NameCodePages; }
  void SetNameCodePages(const TAbNameCodePages& value) { NameCodePages = value; }
  // Whether loading refuses an archive whose entries share bytes (EAbZipOverlapped), the
  // mark of a zip bomb; on by default. Off is the user's own choice for an archive they trust.
  bool GetRefusesOverlaps() const { return RefusesOverlaps; }
  void SetRefusesOverlaps(bool value) { RefusesOverlaps = value; }

  // How ExtractItemToStreamAt writes an item into a stream. The unzip driver (AbUnZPrc.cpp)
  // installs itself here when the program links it, so that this unit does not depend on it.
  using TStreamExtractor = void (*)(TAbZipArchive* archive, TAbZipItem* item, TStream* stream);
  static inline TStreamExtractor StreamExtractor = nullptr;

  TAbArchiveItemExtractEvent ExtractHelper;
  TAbArchiveItemTestEvent TestHelper;
  TAbNeedPasswordEvent OnNeedPassword;

 private:
  uint16_t CurrentDisk = 0;
  std::unique_ptr<TAbZipDirectoryFileFooter> EndRecord;
  bool StartsWithExe = false;
  bool IsZip64 = false;
  int64_t ExeStubSize = 0;
  int64_t PrependedBytes = 0;
  TAbNameCodePages NameCodePages;
  bool RefusesOverlaps = true;
  const TAbArchiveParts* PartNames = nullptr;
  TAbSegmentedStream* Parts = nullptr;
  // Whether the set has more than one part: offsets are then per disk.
  bool MultiDisk = false;
  // The disk the central directory starts on, as the end records give it.
  uint32_t DirectoryDisk = 0;

  // How many disks the split set whose end record was read at `tail` says it has.
  uint32_t DisksOfSet(int64_t tail);
};

}  // namespace tav
