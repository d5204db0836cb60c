// The archive engine's exception kinds. Each kind takes its English message from the message
// table by its id, and carries that id as ErrorCode.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "../platform/SysUtils.h"

namespace tav {

// Message ids of the engine's exception kinds.
enum : int32_t {
  AbZipVersionNeeded = 1,
  AbUnknownCompressionMethod = 2,
  AbNoExtractionMethod = 3,
  AbInvalidPassword = 4,
  AbInvalidFactor = 6,
  AbUserAbort = 9,
  AbNoSuchDirectory = 19,
  AbInflateBlockError = 20,
  AbBadStreamType = 21,
  AbZipBadCRC = 23,
  AbInvalidLFH = 26,
  AbNoArchive = 27,
  AbErrZipInvalid = 28,
  AbReadError = 29,
  AbUnsafePath = 44,
  AbZipOverlapped = 45,
  // Why an archive did not load (EAbZipSplitSet's ErrorCode, EAbZipInvalid's Reason).
  AbZipSplitFirstPart = 46,
  AbZipSplitPart = 47,
  AbZipEmpty = 48,
  AbZipDirectoryMissing = 49,
  AbZipEndMissing = 50,
  AbUnsupportedMethod = 51,
  AbZipNoEndRecord = 52,  // EAbZipInvalid's Reason: no end record, nor a ZIP start
  // What an item needs that the engine does not read, named (kinds of EAbZipVersion).
  AbZipPatchedData = 53,
  AbZipStrongEncryption = 54,
  AbCorruptData = 55,
  AbMemoryLimit = 56,
  AbZipBadAuthentication = 57,
  AbZipBadEncryptionField = 58,
  AbPathThroughLink = 59,
  // A part of a split set or byte-split that is not there (EAbZipMissingPart).
  AbZipMissingPart = 60,
  // EAbZipInvalid's Reason: a header of a split set lies across two of its parts.
  AbZipHeaderStraddles = 61,
};

// The error class handed to failure events, one byte. ecOther keeps the value handlers have
// always been given.
enum TAbErrorClass : uint8_t {
  ecEngine,
  ecInOutError,
  ecFilerError,
  ecFileCreateError,
  ecFileOpenError,
  ecOther = 6,
};

class EAbException : public Exception {
 public:
  // Raised directly with a message of the raiser's own: ErrorCode is 0.
  explicit EAbException(std::string message) : Exception(std::move(message)) {}
  int32_t ErrorCode = 0;

 protected:
  // A kind with its message from the table by id.
  struct FromTable {};
  EAbException(FromTable, int32_t id);
  // A count kind: the count replaces the "%d" of the table text.
  EAbException(FromTable, int32_t id, int32_t count);
  // The table text, then ": " and the detail.
  EAbException(FromTable, int32_t id, std::string_view detail);
};

class EAbZipException : public EAbException {
 protected:
  using EAbException::EAbException;
};

// A concrete kind: its message and ErrorCode come from its id.
template <class Base, int32_t Id>
class TAbExceptionKind : public Base {
 public:
  TAbExceptionKind() : Base(typename Base::FromTable{}, Id) {}
};

// An item that needs what the engine does not read. Its kinds name what that is.
class EAbZipVersion : public EAbZipException {
 public:
  EAbZipVersion() : EAbZipException(FromTable{}, AbZipVersionNeeded) {}

 protected:
  using EAbZipException::EAbZipException;
};
// Patched data (flag bit 5): a difference against a file the archive does not hold.
class EAbZipPatchedData : public TAbExceptionKind<EAbZipVersion, AbZipPatchedData> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};
// PKWARE's strong encryption (flag bit 6), whose keys and formats are PKWARE's own.
class EAbZipStrongEncryption : public TAbExceptionKind<EAbZipVersion, AbZipStrongEncryption> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};
class EAbZipInvalidMethod : public EAbZipException {
 public:
  EAbZipInvalidMethod() : EAbZipException(FromTable{}, AbUnknownCompressionMethod) {}

 protected:
  using EAbZipException::EAbZipException;
};
// A method no codec is registered for: "Cannot extract file - unsupported compression method
// N", with ErrorCode AbUnsupportedMethod and the method's number in Method.
class EAbZipUnsupportedMethod : public EAbZipInvalidMethod {
 public:
  explicit EAbZipUnsupportedMethod(uint16_t method)
      : EAbZipInvalidMethod(FromTable{}, AbUnsupportedMethod, method), Method(method) {}
  uint16_t Method;
};
class EAbZipNoExtraction : public TAbExceptionKind<EAbZipException, AbNoExtractionMethod> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};
class EAbZipInvalidPassword : public TAbExceptionKind<EAbZipException, AbInvalidPassword> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};
class EAbZipInvalidFactor : public TAbExceptionKind<EAbZipException, AbInvalidFactor> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};
class EAbUserAbort : public TAbExceptionKind<EAbException, AbUserAbort> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};
class EAbNoSuchDirectory : public TAbExceptionKind<EAbException, AbNoSuchDirectory> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};
// Deflate data that break the format. ErrorCode is always AbInflateBlockError; the message
// names the fault where the decoder knows it ("Cannot inflate block: invalid block type").
class EAbZipInflateBlock : public EAbZipException {
 public:
  EAbZipInflateBlock() : EAbZipException(FromTable{}, AbInflateBlockError) {}
  explicit EAbZipInflateBlock(std::string_view fault)
      : EAbZipException(FromTable{}, AbInflateBlockError, fault) {}
};
// Data of a method decoded by one of the archivers' libraries (bzip2, LZMA, XZ, Zstandard,
// PPMd) that break the method's format, end before the method's end, or go on after it. The
// message names the method and the fault: "Corrupt compressed data: BZip2: the data end early".
class EAbZipCorruptData : public EAbZipException {
 public:
  EAbZipCorruptData(std::string_view method, std::string_view fault);
};
// An item whose method asks, in its header, for more memory than the engine grants it (an
// LZMA dictionary, a Zstandard window): refused before anything is allocated. The message says
// what was asked and what is allowed.
class EAbZipMemoryLimit : public EAbZipException {
 public:
  EAbZipMemoryLimit(std::string_view method, std::string_view request);
};
class EAbBadStream : public TAbExceptionKind<EAbException, AbBadStreamType> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};
// Data whose CRC-32 is not the one stored; Found is the CRC of the data as decoded (0 where
// the thrower did not compute one), for a report that shows both, as unzip's does.
class EAbZipBadCRC : public TAbExceptionKind<EAbZipException, AbZipBadCRC> {
 public:
  EAbZipBadCRC() = default;
  explicit EAbZipBadCRC(uint32_t found) : Found(found) {}
  uint32_t Found = 0;
};
// The authentication code of an encrypted item differs from that of its data: the data were
// damaged or altered (or the layer's key is wrong past its verifier). A sibling of
// EAbZipBadCRC, reported as one.
class EAbZipBadAuthentication
    : public TAbExceptionKind<EAbZipException, AbZipBadAuthentication> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};
// An encrypted item whose encryption settings (WinZip's AES: extra field 0x9901) are missing,
// malformed or of a kind not read (an unknown key strength or version).
class EAbZipBadEncryptionField
    : public TAbExceptionKind<EAbZipException, AbZipBadEncryptionField> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};
class EAbZipInvalidLFH : public TAbExceptionKind<EAbZipException, AbInvalidLFH> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};
class EAbNoArchive : public TAbExceptionKind<EAbException, AbNoArchive> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};
class EAbZipInvalid : public TAbExceptionKind<EAbZipException, AbErrZipInvalid> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
  // What loading could tell about the archive beyond its being invalid: AbZipEmpty,
  // AbZipDirectoryMissing, AbZipEndMissing or AbZipNoEndRecord (the table's text of the id
  // says it in words), else 0. The narrower kinds below set it.
  int32_t Reason = 0;
};
class EAbReadError : public TAbExceptionKind<EAbZipException, AbReadError> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};

// A stored name that would place a file outside the folder chosen for extraction: absolute,
// with a drive or share, or with a ".." component.
class EAbUnsafePath : public TAbExceptionKind<EAbException, AbUnsafePath> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};

// A stored name whose folders, below the folder chosen for extraction, pass through a
// symbolic link: what is written there would land where the link points.
class EAbPathThroughLink : public TAbExceptionKind<EAbException, AbPathThroughLink> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};

// A directory whose entries share bytes: one entry's local header or data lies inside
// another's, or an entry reaches into the central directory (how zip bombs multiply their
// output). The archive is refused when it is loaded.
class EAbZipOverlapped : public TAbExceptionKind<EAbZipException, AbZipOverlapped> {
 public:
  using TAbExceptionKind::TAbExceptionKind;
};

// Why an archive could not be loaded, where loading can tell more than "not a ZIP archive".
// These narrow EAbZipInvalid and keep its message and ErrorCode, so that a caller that takes
// any of them for an invalid archive still does; the reason is the kind, and its id is in
// Reason.
//
// The end record says the archive holds no entries, but its directory cannot be read where
// the record places it. (An archive of no entries whose end record checks out loads, with no
// items.)
class EAbZipEmpty : public EAbZipInvalid {
 public:
  EAbZipEmpty() { Reason = AbZipEmpty; }
};
// The end record was found, but the central directory it describes cannot be read where the
// record places it, and would reach past the record: the archive was cut short (its front
// part is missing) or damaged.
class EAbZipDirectoryMissing : public EAbZipInvalid {
 public:
  EAbZipDirectoryMissing() { Reason = AbZipDirectoryMissing; }
};
// No end record, but the file starts as a ZIP archive does (a local header): it was cut short,
// or it is a piece of a split set other than the last, which holds the end record.
class EAbZipEndMissing : public EAbZipInvalid {
 public:
  EAbZipEndMissing() { Reason = AbZipEndMissing; }
};
// No end record, and nothing else of a ZIP archive at its start: not a ZIP archive at all.
class EAbZipNoEndRecord : public EAbZipInvalid {
 public:
  EAbZipNoEndRecord() { Reason = AbZipNoEndRecord; }
};

// A header of a split set that lies across two of its parts, which its writer never does: the
// set was put together from parts of others, or damaged.
class EAbZipHeaderStraddles : public EAbZipInvalid {
 public:
  EAbZipHeaderStraddles() { Reason = AbZipHeaderStraddles; }
};

// Bytes that lie in a part of a split set or byte-split that could not be opened. The message
// names the part by its file name: "missing part x.z03".
class EAbZipMissingPart : public EAbZipException {
 public:
  explicit EAbZipMissingPart(const std::string& path);
  // The part's path as the set named it.
  std::string Path;
};

// A piece of a split or spanned set, which the engine does not read. It is the platform's
// Exception with the text "Multiple disk spanning not implemented", as it always was, not an
// engine kind (EAbException); the piece it is is in ErrorCode: AbZipSplitFirstPart for the
// first piece (it starts with the spanning signature), AbZipSplitPart for another piece (its
// end record names another disk, or counts entries on other disks). AbConvertException
// reports it as an engine failure with that code.
class EAbZipSplitSet : public Exception {
 public:
  explicit EAbZipSplitSet(int32_t errorCode);
  int32_t ErrorCode;
};

// The error class and code of a caught exception, for failure events. Never raises. A write
// that failed (EWriteError: a full disk, an I/O error) is a filer error with the system's error
// code, a stream that ended early one with code 0; a file that could not be created or opened
// carries the system's code where it has one.
void AbConvertException(const std::exception& e, TAbErrorClass& errorClass, int32_t& errorCode);

// An item's failure, classified once for every caller that reports it.
struct TAbFailure {
  // As AbConvertException gives them, and the exception's text.
  TAbErrorClass ErrorClass = ecOther;
  int32_t ErrorCode = 0;
  std::string Message;
  // A bad CRC's value of the data (0 where the data's CRC was not reached).
  uint32_t FoundCrc = 0;
  // The caller's progress handler asked to stop (EAbUserAbort).
  bool Aborted = false;
  // Running out of memory ("Out of memory"): an archive may claim any size, so this fails
  // the item; a caller may still treat it apart from the item's own faults.
  bool OutOfMemory = false;
  // The failure itself, for a caller that raises it.
  std::exception_ptr Error;
};

// The failure being handled (call inside a catch block): the platform's exceptions, the
// engine's, and std::bad_alloc. Any other exception is no item's failure: it is raised again.
TAbFailure AbCurrentFailure();

}  // namespace tav
