// The unzip driver: checks an item, reads its local header, sets up decryption and hands the
// item's data to the codec of its method (AbCodec.h), checking the CRC-32 of what comes out.
// What the driver needs from its caller arrives in a TAbExtractContext; the archive's records
// (Abziptyp.h) know nothing of it. Writing an item into a file is AbFileWriter.h's job, the
// stored permissions and times are AbStoredMetadata.h's.
//
// Everything an item's data holds comes from the archive and should not be trusted: corrupt
// data ends in an exception or in output that fails the CRC check, never in a table overrun.
//
// Thread safety: calls with different contexts and streams may run at once, over items of the
// same archive: an item is only read.
#pragma once

#include <cstdint>
#include <string>

#include "AbArcTyp.h"
#include "AbCodec.h"
#include "AbFileWriter.h"
#include "AbStoredMetadata.h"
#include "Abziptyp.h"
#include "../platform/Classes.h"

namespace tav {

// What extraction takes from its caller. Nothing is owned: everything must outlive the call.
struct TAbExtractContext {
  // The archive's bytes. A thread of its own needs a stream of its own.
  TStream* Source = nullptr;
  // The password of encrypted items, and how many passwords to try on each (asking
  // OnNeedPassword for the next one; unset: the first failure is final).
  std::string Password;
  uint8_t PasswordRetries = 3;
  const TAbNeedPasswordEvent* OnNeedPassword = nullptr;
  // The item's progress in percent; the handler may abort (EAbUserAbort). Unset: none.
  const TAbProgressEvent* OnProgress = nullptr;
  // Files only: the folder that relative names are taken from (empty: the current one), the
  // extract options, and the question asked before an existing file is replaced (unset: it is
  // replaced).
  std::string BaseDirectory;
  TAbExtractOptions Options;
  const TAbConfirmOverwriteEvent* OnConfirmOverwrite = nullptr;
};

// Where AbUnzip writes an item under its stored name (engine form, not checked here): in the
// context's base directory, with or without its folders as the extract options say, under the
// name this system can hold (AbLocalFileName).
std::string AbStoredOutputPath(const TAbExtractContext& context, const std::string& name);
// The name (engine form) under which a stored name is written, below the base directory: as
// this system can hold it (AbLocalFileName), without its control characters where the options
// say so (eoDropControlCharacters).
std::string AbStoredLocalName(const TAbExtractContext& context, const std::string& name);

// The archive's stream, password, retries, events, base directory and extract options.
TAbExtractContext AbExtractContext(TAbZipArchive& archive);

// Decodes the item's data into outStream and checks its CRC-32. An item of a method that has a
// cipher layer registered (AbCipherLayer.h: WinZip's AES) is deciphered by the layer, which
// checks its authentication code (EAbZipBadAuthentication) before the CRC-32, where the layer
// keeps one. Raises EAbBadStream without an output stream, EAbZipPatchedData or
// EAbZipStrongEncryption (kinds of EAbZipVersion) for an item of patched data or strongly
// encrypted (flag bits 5 and 6; the version needed that an item states is not a reason to
// refuse it), EAbZipUnsupportedMethod when no codec is registered for its method,
// EAbZipBadCRC after the whole output when the CRC differs, EWriteError (with the system's
// reason where the stream knows it) when the output takes fewer bytes than it is given, and
// whatever decoding raises.
void AbUnzipToStream(const TAbExtractContext& context, const TAbZipItem& item,
                     TStream* outStream);
// Checks the item's local header against its central entry (EAbZipInvalidLFH) and decodes
// its data, keeping nothing but the count and the CRC-32, which it checks.
void AbTestZipItem(const TAbExtractContext& context, const TAbZipItem& item);
// Writes the item into a file named after newName under the context's base directory and
// extract options, with the item's time stamp and attributes (AbFileWriter.h says how). A
// stored name that leads out of the extraction folder raises EAbUnsafePath; one that this
// system cannot hold as it stands is written under AbLocalFileName.
void AbUnzip(const TAbExtractContext& context, const TAbZipItem& item,
             const std::string& newName);
// AbUnzip, telling what it did: false where the overwrite question kept the file in the way.
// The output's path (engine form, before any new name the question gave) is put in `path`,
// where given, as soon as it is known.
bool AbUnzipTold(const TAbExtractContext& context, const TAbZipItem& item,
                 const std::string& newName, std::string* path);

// The same over an archive, with AbExtractContext(*sender). An aborted AbUnzip marks the
// archive invalid.
void AbUnzipToStream(TAbZipArchive* sender, TAbZipItem* item, TStream* outStream);
void AbTestZipItem(TAbZipArchive* sender, TAbZipItem* item);
void AbUnzip(TAbZipArchive* sender, TAbZipItem* item, const std::string& newName);

// Inflates a raw deflate stream from source's position into destination. Strict, as a raw
// stream has no CRC to catch what leniency lets through: raises EAbReadError, after writing
// what was decoded, when the source ends before the final block does, and EAbZipInflateBlock
// for any malformed block.
void InflateStream(TStream* source, TStream* destination);

}  // namespace tav
