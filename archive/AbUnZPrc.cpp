#include "archive/AbUnZPrc.h"

#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/AbCipherLayer.h"
#include "archive/AbCodec.h"
#include "archive/AbExcept.h"
#include "archive/AbLocalNames.h"
#include "archive/AbTraditionalLayer.h"
#include "archive/AbUnzipHelper.h"
#include "archive/AbUtils.h"
#include "platform/SysUtils.h"

namespace tav {

namespace {

// The flag bits that belong to the method (implode's dictionary and trees, deflate's level).
constexpr uint16_t kMethodOptionFlags = AbZipFlagOption1 | AbZipFlagOption2;

// Compares two stored texts as the zero-terminated strings they are.
bool SameZeroTerminated(const std::string& a, const std::string& b) {
  return std::strcmp(a.c_str(), b.c_str()) == 0;
}

// An item is read by what it is, not by the version it says it needs: writers put 6.3 on
// plain deflate items. Its method decides (an unknown one has no codec), and what no method
// undoes is refused by name.
void AbCheckItemReadable(const TAbZipItem& item) {
  const uint16_t flags = item.GetGeneralPurposeBitFlag();
  if ((flags & AbZipFlagPatchedData) != 0) throw EAbZipPatchedData();
  if ((flags & AbZipFlagStrongEncryption) != 0) throw EAbZipStrongEncryption();
}

// Offers the layer passwords: the context's first, then, after each failure, the next one
// OnNeedPassword gives, PasswordRetries attempts in all; EAbZipInvalidPassword when none fits
// or nobody is asked.
void AbUnlockCipherLayer(const TAbExtractContext& context, TAbCipherLayer& layer) {
  std::string password = context.Password;
  bool ok = false;
  for (int attempts = 0; !ok && attempts < context.PasswordRetries; ++attempts) {
    ok = layer.TryPassword(password);
    if (!ok) {
      if (!context.OnNeedPassword || !*context.OnNeedPassword) throw EAbZipInvalidPassword();
      (*context.OnNeedPassword)(&layer, password);
    }
  }
  if (!ok) throw EAbZipInvalidPassword();
}

// Data that fail their codec under a layer were often altered: where the layer's
// authentication code fails too, that is the failure reported (EAbZipBadAuthentication), not
// the codec's. Only the engine's data errors lead here: an abort or a failed write is
// reported as it is, without reading on.
void AbBlameAlteredData(TAbCipherLayer& layer, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EAbZipException&) {
  } catch (...) {
    return;
  }
  try {
    layer.Finish();
  } catch (const EAbZipBadAuthentication&) {
    throw;
  } catch (...) {
    // The codec's failure stays the one to report.
  }
}

// Where testing decodes an item to: on the way the checked output counts the bytes and checks
// their CRC-32, and nothing needs to be kept. Its position is always its end.
class TDiscardingSink final : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    Written += count;
    return count;
  }
  int64_t Seek(int64_t, int) override { return Written; }
  int64_t GetSize() override { return Written; }

 private:
  int64_t Written = 0;
};

// Where a name goes under the context's folder and options: a stored name (`stored`) as this
// system can hold it, a caller's name as it stands.
std::string AbOutputPathOf(const TAbExtractContext& context, std::string name, bool stored) {
  AbUnfixName(name);
  if (!context.Options.Contains(eoRestorePath)) name = ExtractFileName(name);
  if (stored) name = AbStoredLocalName(context, name);
  const std::string& base = context.BaseDirectory;
  if (base.empty()) return name;
  return (base.back() == '\\' ? base : base + "\\") + name;
}

// Decodes the item whose local header has just been read from the context's stream.
void AbUnzipAfterLocalHeader(const TAbExtractContext& context, const TAbZipItem& item,
                             TStream* outStream) {
  TStream* source = context.Source;
  // Only a size that fits 31 bits is taken in advance: a larger one (from the archive, so not
  // to be trusted) could ask for any amount of memory before a byte has been decoded.
  if (auto* memory = dynamic_cast<TMemoryStream*>(outStream);
      memory && item.GetUncompressedSize() >= 0 && item.GetUncompressedSize() <= INT32_MAX)
    memory->SetSize(item.GetUncompressedSize());
  // An item under a cipher layer (WinZip's AES) stores the layer's method. An item of a
  // method that neither a layer nor a codec reads is refused before a password is asked for.
  const TAbCipherLayerOpen openLayer = AbFindCipherLayer(item.GetMethodNumber());
  if (!openLayer && !AbFindCodec(item.GetMethodNumber()))
    throw EAbZipUnsupportedMethod(item.GetMethodNumber());

  // The item's own fields, not GetDirectoryEntry(): that builds a whole copy of the entry.
  TAbCodecItem coded;
  coded.Method = item.GetMethodNumber();
  coded.Options = item.GetGeneralPurposeBitFlag() & kMethodOptionFlags;
  coded.PackedSize = item.GetCompressedSize();
  coded.ExpectedSize = item.GetUncompressedSize();
  coded.Properties = item.ExtraFieldBytes();

  TAbStreamInput stored(*source);
  TAbCodecInput* input = &stored;
  TAbCheckedOutput output(*outStream, coded.ExpectedSize, context.OnProgress);
  std::unique_ptr<TAbCipherLayer> layer;
  bool decoding = false;
  try {
    // An item under a layer of its own method (WinZip's AES) has its real method inside; one
    // that is merely encrypted is under the traditional cipher.
    if (openLayer) {
      layer = openLayer(TAbCipherItem{coded.Method, coded.PackedSize, coded.Properties}, stored);
    } else if (item.GetIsEncrypted()) {
      // An entry whose CRC and sizes follow its data (flag bit 3) was enciphered before its
      // CRC was known: its header ends with the upper byte of the DOS time instead (Info-ZIP
      // always writes encrypted entries so).
      const int32_t checkValue =
          (item.GetGeneralPurposeBitFlag() & AbZipFlagDataDescriptor) != 0
              ? static_cast<int32_t>(static_cast<uint32_t>(item.GetLastModFileTime()) << 16)
              : item.GetCRC32();
      layer = AbOpenTraditionalLayer(coded.Method, coded.PackedSize, checkValue, true, stored);
    }
    if (layer) {
      AbUnlockCipherLayer(context, *layer);
      coded.Method = layer->Method();
      coded.PackedSize = layer->PackedSize();
      input = layer.get();
    }
    const TAbCodec* codec = AbFindCodec(coded.Method);
    if (!codec) throw EAbZipUnsupportedMethod(coded.Method);
    decoding = true;
    codec->Decode(coded, *input, output);
    decoding = false;
    // The layer's trailer is checked before the item can be reported good: where it is the
    // only check (the CRC stored as 0), nothing else would catch altered data.
    if (layer) layer->Finish();
  } catch (...) {
    // Progress is offered once more on every way out, as after the last write.
    try {
      output.Progress();
    } catch (...) {
      // The decoding failure is the one to report.
    }
    if (layer && decoding) AbBlameAlteredData(*layer, std::current_exception());
    throw;
  }
  output.Progress();
  if ((!layer || layer->ChecksCrc()) && output.Crc() != static_cast<uint32_t>(item.GetCRC32()))
    throw EAbZipBadCRC(output.Crc());
}

}  // namespace

std::string AbStoredLocalName(const TAbExtractContext& context, const std::string& name) {
  return AbLocalFileName(context.Options.Contains(eoDropControlCharacters)
                             ? AbWithoutControlCharacters(name)
                             : name);
}

std::string AbStoredOutputPath(const TAbExtractContext& context, const std::string& name) {
  return AbOutputPathOf(context, name, true);
}

TAbExtractContext AbExtractContext(TAbZipArchive& archive) {
  TAbExtractContext context;
  context.Source = archive.GetStream();
  context.Password = archive.GetPassword();
  context.PasswordRetries = archive.GetPasswordRetries();
  context.OnNeedPassword = &archive.OnNeedPassword;
  context.OnProgress = &archive.OnProgress;
  context.BaseDirectory = archive.GetBaseDirectory();
  context.Options = archive.GetExtractOptions();
  context.OnConfirmOverwrite = &archive.OnConfirmOverwrite;
  return context;
}

void AbUnzipToStream(const TAbExtractContext& context, const TAbZipItem& item,
                     TStream* outStream) {
  if (!outStream) throw EAbBadStream();
  AbCheckItemReadable(item);
  TStream& stream = *context.Source;
  stream.Seek(item.GetRelativeOffset(), soFromBeginning);
  {
    TAbZipLocalFileHeader header;
    header.LoadFromStream(stream);
  }
  AbUnzipAfterLocalHeader(context, item, outStream);
}

void AbTestZipItem(const TAbExtractContext& context, const TAbZipItem& item) {
  TDiscardingSink sink;
  TAbZipLocalFileHeader local;
  TStream& stream = *context.Source;
  stream.Seek(item.GetRelativeOffset(), soFromBeginning);
  local.LoadFromStream(stream);

  const TAbZipDirectoryFileHeader& central = item.GetDirectoryEntry();
  bool same = central.VersionNeededToExtract == local.VersionNeededToExtract &&
              central.GeneralPurposeBitFlag == local.GeneralPurposeBitFlag &&
              central.LastModFileTime == local.LastModFileTime &&
              central.LastModFileDate == local.LastModFileDate;
  // With a data descriptor the local header's CRC and sizes are legitimately 0: the values
  // follow the data. Extra fields legitimately differ (longer local time stamps).
  if (same && !(central.GeneralPurposeBitFlag & AbZipFlagDataDescriptor))
    same = central.CRC32 == local.CRC32 && central.CompressedSize == local.CompressedSize &&
           central.UncompressedSize == local.UncompressedSize;
  if (same) same = SameZeroTerminated(central.FileName, local.FileName);
  if (!same) throw EAbZipInvalidLFH();

  // The data follow the header just read: it is not read a second time.
  AbCheckItemReadable(item);
  AbUnzipAfterLocalHeader(context, item, &sink);
}

void AbUnzip(const TAbExtractContext& context, const TAbZipItem& item,
             const std::string& newName) {
  AbUnzipTold(context, item, newName, nullptr);
}

bool AbUnzipTold(const TAbExtractContext& context, const TAbZipItem& item,
                 const std::string& newName, std::string* path) {
  const TAbExtractOptions& options = context.Options;
  // A new name given by the caller is the caller's own; only the stored name is checked, and
  // written under the name this system can hold (on Windows never a device such as NUL).
  const bool stored = newName == item.GetFileName();
  if (stored) {
    std::string name = newName;
    AbUnfixName(name);
    AbCheckStoredName(name, options.Contains(eoRestorePath),
                      options.Contains(eoAllowParentFolders));
  }
  const std::string outPath = AbOutputPathOf(context, newName, stored);
  if (path) *path = outPath;

  // What the file is given besides its data. A new file is created with its stored
  // permissions, so that mostly nothing is left to change.
  std::optional<uint32_t> permissions;
  std::optional<int64_t> exactTime;
  if (options.Contains(eoRestorePermissions)) permissions = AbStoredPermissions(item);
  if (options.Contains(eoRestoreExactTimes) && !options.Contains(eoLeaveTimes))
    exactTime = AbExtendedModificationTime(item);

  // Below the base no folder of a stored name may be a link (AbFileWriter.h); a name the
  // caller gave is the caller's, folders and all.
  const std::string& base = context.BaseDirectory;
  const std::size_t baseLength = !stored       ? ExtractFilePath(outPath).size()
                                 : base.empty() ? 0
                                 : base.back() == '\\' ? base.size()
                                                       : base.size() + 1;
  const std::unique_ptr<TAbOutputFile> out = TAbOutputFile::Open(
      outPath, baseLength, options, permissions.value_or(0666), context.OnConfirmOverwrite);
  if (!out) return false;
  TFileStream& file = out->File();
  AbUnzipToStream(context, item, &file);
  if (exactTime) {
    FileSetModified(file.GetHandle(), *exactTime);
  } else if (!options.Contains(eoLeaveTimes)) {
    const uint32_t dosDateTime =
        (static_cast<uint32_t>(item.GetLastModFileDate()) << 16) | item.GetLastModFileTime();
    FileSetDate(file.GetHandle(), static_cast<int32_t>(dosDateTime));
  }
  FileSetAttr(file.GetHandle(), out->WrittenPath(), item.GetExternalFileAttributes(),
              permissions);
  out->Commit();
  return true;
}

void AbUnzipToStream(TAbZipArchive* sender, TAbZipItem* item, TStream* outStream) {
  AbUnzipToStream(AbExtractContext(*sender), *item, outStream);
}

void AbTestZipItem(TAbZipArchive* sender, TAbZipItem* item) {
  AbTestZipItem(AbExtractContext(*sender), *item);
}

void AbUnzip(TAbZipArchive* sender, TAbZipItem* item, const std::string& newName) {
  try {
    AbUnzip(AbExtractContext(*sender), *item, newName);
  } catch (const EAbUserAbort&) {
    sender->SetStatus(asInvalid);
    throw;
  }
}

// The archive writes an item into a stream through the driver, which the records do not know:
// the driver installs itself with the program.
[[maybe_unused]] const bool kStreamExtractorInstalled = [] {
  TAbZipArchive::StreamExtractor = [](TAbZipArchive* archive, TAbZipItem* item,
                                      TStream* stream) { AbUnzipToStream(archive, item, stream); };
  return true;
}();

void InflateStream(TStream* source, TStream* destination) {
  TAbUnzipHelper helper(source, destination);
  // The data run from the current position to the end; counting the whole stream would
  // promise bytes that are not there when the position is not 0.
  helper.PackedSize = source->GetSize() - source->GetPosition();
  helper.StrictInflate = true;
  helper.Execute();
  // Inside an item the CRC check rejects data cut short; a raw stream has no such check, so
  // a stream that ended before its final block did is a read error. What was decoded has
  // reached the destination.
  if (helper.GetInputEnded()) throw EAbReadError();
}

}  // namespace tav
