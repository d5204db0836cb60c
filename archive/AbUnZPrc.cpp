#include "archive/AbUnZPrc.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "archive/AbBitBkt.h"
#include "archive/AbExcept.h"
#include "archive/AbLocalNames.h"
#include "archive/AbThreadSpares.h"
#include "archive/AbSWStm.h"
#include "archive/AbUtils.h"
#include "archive/AbZipCry.h"
#include "archive/Abziptyp.h"
#include "archive/detail/AbUnZPrcDetail.h"
#include "platform/SysUtils.h"

using AbUnZPrcDetail::kInSlack;

// ---------------------------------------------------------------------------------------------
// TAbUnzipHelper: input, bit reader, output

namespace {

// The buffers of the last helper on this thread, kept for the next where the thread keeps
// spares: an archive of small files would otherwise allocate and free 36 KiB for every item.
std::unique_ptr<uint8_t[]> TakeSpareOrMake(std::unique_ptr<uint8_t[]> TAbThreadSpares::*spare,
                                           int32_t size) {
  if (TAbThreadSpares* spares = AbThreadSpares(); spares && spares->*spare)
    return std::move(spares->*spare);
  return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
}

}  // namespace

TAbUnzipHelper::TAbUnzipHelper(TStream*& input, TStream* output, TAbZDecoder* cipher)
    : Output(output),
      Cipher(cipher),
      OutBuffer(TakeSpareOrMake(&TAbThreadSpares::HelperOut, OutBufferSize)),
      InBuffer(TakeSpareOrMake(&TAbThreadSpares::HelperIn, InBufferSize + kInSlack)),
      Source(input) {
  // The decoders read no byte past InCount. The kInSlack bytes that follow it are cleared all
  // the same, here and after every read, so that what an earlier item or block left is never
  // seen there (clearing the whole buffer cost more than decoding a tiny item).
  std::memset(InBuffer.get(), 0, kInSlack);
  PackedSize = Source->GetSize();
}

TAbUnzipHelper::~TAbUnzipHelper() {
  if (TAbThreadSpares* spares = AbThreadSpares()) {
    spares->HelperOut = std::move(OutBuffer);
    spares->HelperIn = std::move(InBuffer);
  }
}

void TAbUnzipHelper::ResetState() {
  ByteBitsLeft = 0;
  CurrentByte = 0;
  InCount = 0;
  OutTotal = 0;
  OutFill = 0;
  InputEnded = false;
  PackedLeft = PackedSize;
  InIndex = 0;
  SizedSource = nullptr;
  if (!Sink) Sink = Output;
}

int32_t TAbUnzipHelper::uzBlockSize() {
  // The input's size is asked once per item and stream (a file stream's size costs three
  // seeks): the streams an item is read from are not written while it is decoded.
  if (SizedSource != Source) {
    SizedSource = Source;
    SourceSize = Source->GetSize();
  }
  const int64_t streamLeft = SourceSize - Source->GetPosition();
  return static_cast<int32_t>(
      std::max<int64_t>(0, std::min<int64_t>({PackedLeft, InBufferSize, streamLeft})));
}

bool TAbUnzipHelper::uzReadBlock() {
  if (PackedLeft <= 0) return false;
  const int32_t keep = InCount - InIndex;
  if (keep > 0) std::memmove(InBuffer.get(), InBuffer.get() + InIndex, static_cast<size_t>(keep));
  const int32_t size = uzBlockSize();
  const int32_t got = size > 0 ? Source->Read(InBuffer.get() + keep, size) : 0;
  if (got <= 0) throw EAbReadError();
  if (Cipher) Cipher->DecodeBuffer(InBuffer.get() + keep, got);
  PackedLeft -= got;
  InIndex = 0;
  InCount = keep + got;
  std::memset(InBuffer.get() + InCount, 0,
              static_cast<size_t>(std::min(kInSlack, InBufferSize + kInSlack - InCount)));
  return true;
}

void TAbUnzipHelper::uzReadNextPrim() {
  if (!uzReadBlock()) {
    InputEnded = true;
    InIndex = InCount;
    return;
  }
  InputEnded = false;
  CurrentByte = InBuffer[InIndex++];
}

uint32_t TAbUnzipHelper::uzReadBitsPrim(int n) {
  if (ByteBitsLeft == 0) {
    uzReadNext();
    ByteBitsLeft = 8;
  }
  if (n < ByteBitsLeft) {
    const uint32_t result = CurrentByte & ((1u << n) - 1);
    CurrentByte = static_cast<uint8_t>(CurrentByte >> n);
    ByteBitsLeft = static_cast<uint8_t>(ByteBitsLeft - n);
    return result;
  }
  if (n == ByteBitsLeft) {
    const uint32_t result = CurrentByte;
    CurrentByte = 0;
    ByteBitsLeft = 0;
    return result;
  }
  const int low = ByteBitsLeft;
  const uint32_t lowBits = CurrentByte;
  uzReadNext();
  ByteBitsLeft = 8;
  return (uzReadBits(n - low) << low) | lowBits;
}

void TAbUnzipHelper::uzOfferProgress() {
  const uint8_t percent = AbUnZPrcDetail::ItemPercentage(OutTotal, ExpectedSize);
  if (percent != LastPercent) {
    bool abort = false;
    DoProgress(percent, abort);
    if (abort) throw EAbUserAbort();
  }
}

void TAbUnzipHelper::uzFlushOutBuf() {
  if (OutFill != 0) {
    Sink->WriteBuffer(OutBuffer.get(), OutFill);
    OutTotal += OutFill;
    AbUpdateCRC(RunningCrc, OutBuffer.get(), static_cast<uint32_t>(OutFill));
    OutFill = 0;
  }
  uzOfferProgress();
}

void TAbUnzipHelper::DoProgress(uint8_t progress, bool& abort) {
  if (ProgressEvent && *ProgressEvent && progress != LastPercent) {
    LastPercent = progress;
    (*ProgressEvent)(progress, abort);
  }
}

uint32_t TAbUnzipHelper::Execute() {
  Sink = nullptr;
  ResetState();
  if (Method >= cmReduced1 && Method <= cmImploded) {
    Window = std::make_unique<TabSlidingWindowStream>(*Output);
    Sink = Window.get();
  } else {
    Sink = Output;
  }
  // Runs on every way out: what was decoded reaches the output before the window goes.
  auto finish = [this] {
    uzFlushOutBuf();
    if (Window) {
      Window->Flush();
      Window.reset();
      Sink = Output;
    }
  };
  try {
    if (Cipher) {
      Cipher->ReadEncryptionHeader();
      PackedLeft -= AbZipEncryptionHeaderSize;
    }
    switch (Method) {
      case cmStored:
        uzUnStore();
        break;
      case cmShrunk:
        uzUnShrink();
        break;
      case cmReduced1:
      case cmReduced2:
      case cmReduced3:
      case cmReduced4:
        uzUnReduce();
        break;
      case cmImploded:
        uzUnImplode();
        break;
      case cmDeflated:
      case cmEnhancedDeflated:
        uzInflateFile();
        break;
      default:
        throw EAbZipInvalidMethod();
    }
  } catch (...) {
    try {
      finish();
    } catch (...) {
      // The decoding failure is the one to report.
    }
    Window.reset();
    throw;
  }
  finish();
  return ~RunningCrc;
}

// ---------------------------------------------------------------------------------------------
// The driver

namespace {

// ZIP64 came with version 4.5 (Deflate64 with 2.1). What else a version up to 4.5 may need
// marks itself: patched data (2.7) by flag bit 5, other methods by their number, which Execute
// refuses. Strong encryption (5.0) also sets flag bit 6.
constexpr uint8_t kHighestVersionNeeded = 45;
constexpr uint16_t kFlagsNotRead = AbZipFlagPatchedData | AbZipFlagStrongEncryption;

// Compares two stored texts as the zero-terminated strings they are.
bool SameZeroTerminated(const std::string& a, const std::string& b) {
  return std::strcmp(a.c_str(), b.c_str()) == 0;
}

void AbCheckVersionNeeded(const TAbZipItem* item) {
  if ((item->GetVersionNeededToExtract() & 0xFF) > kHighestVersionNeeded ||
      (item->GetGeneralPurposeBitFlag() & kFlagsNotRead) != 0)
    throw EAbZipVersion();
}

// Decodes the item whose local header has just been read from the archive's stream.
void AbUnzipAfterLocalHeader(TAbZipArchive* sender, TAbZipItem* item, TStream* outStream);

}  // namespace

void AbUnzipToStream(TAbZipArchive* sender, TAbZipItem* item, TStream* outStream) {
  if (!outStream) throw EAbBadStream();
  AbCheckVersionNeeded(item);
  TStream* stream = sender->GetStream();
  stream->Seek(item->GetRelativeOffset(), soFromBeginning);
  {
    TAbZipLocalFileHeader header;
    header.LoadFromStream(*stream);
  }
  AbUnzipAfterLocalHeader(sender, item, outStream);
}

namespace {

void AbUnzipAfterLocalHeader(TAbZipArchive* sender, TAbZipItem* item, TStream* outStream) {
  TStream*& stream = sender->GetStreamVariable();
  // Only a size that fits 31 bits is taken in advance: a larger one (from the archive, so not
  // to be trusted) could ask for any amount of memory before a byte has been decoded.
  if (auto* memory = dynamic_cast<TMemoryStream*>(outStream);
      memory && item->GetUncompressedSize() >= 0 && item->GetUncompressedSize() <= INT32_MAX)
    memory->SetSize(item->GetUncompressedSize());
  if (item->GetIsEncrypted()) {
    // An entry whose CRC and sizes follow its data (flag bit 3) was enciphered before its CRC
    // was known: its header ends with the upper byte of the DOS time instead (Info-ZIP always
    // writes encrypted entries so).
    const int32_t checkValue =
        (item->GetGeneralPurposeBitFlag() & 0x0008) != 0
            ? static_cast<int32_t>(static_cast<uint32_t>(item->GetLastModFileTime()) << 16)
            : item->GetCRC32();
    item->SetActiveDecoder(
        std::make_unique<TAbZDecoder>(sender->GetPassword(), stream, checkValue, true));
  }
  TAbZDecoder* decoder = item->GetActiveDecoder();
  if (decoder) {
    decoder->OnNeedPassword = sender->OnNeedPassword;
    decoder->SetPassword(sender->GetPassword());
    decoder->SetRetries(sender->GetPasswordRetries());
  }
  TAbUnzipHelper helper(stream, outStream, decoder);
  helper.Dictionary = item->GetDictionarySize();
  helper.PackedSize = item->GetCompressedSize();
  helper.ExpectedSize = item->GetUncompressedSize();
  helper.Method = item->GetCompressionMethod();
  helper.TreeCount = item->GetShannonFanoTreeCount();
  helper.ProgressEvent = &sender->OnProgress;
  if (helper.Execute() != static_cast<uint32_t>(item->GetCRC32())) throw EAbZipBadCRC();
}

}  // namespace

void AbTestZipItem(TAbZipArchive* sender, TAbZipItem* item) {
  TAbBitBucketStream bucket(0);
  TAbZipLocalFileHeader local;
  TStream* stream = sender->GetStream();
  stream->Seek(item->GetRelativeOffset(), soFromBeginning);
  local.LoadFromStream(*stream);

  const TAbZipDirectoryFileHeader& central = item->GetDirectoryEntry();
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
  AbCheckVersionNeeded(item);
  AbUnzipAfterLocalHeader(sender, item, &bucket);
}

void InflateStream(TStream* source, TStream* destination) {
  TStream* input = source;
  TAbUnzipHelper helper(input, destination, nullptr);
  // The data run from the current position to the end; counting the whole stream would
  // promise bytes that are not there when the position is not 0.
  helper.PackedSize = source->GetSize() - source->GetPosition();
  helper.Execute();
  // Inside an item the CRC check rejects data cut short; a raw stream has no such check, so
  // a stream that ended before its final block did is a read error. What was decoded has
  // reached the destination.
  if (helper.GetInputEnded()) throw EAbReadError();
}

// ---- The extract helper ----

namespace {

// A path component that names a parent folder: "..", and, since Windows drops trailing dots
// and blanks from a component, anything made of dots and blanks with two or more dots.
bool AbIsParentComponent(const std::string& component) {
  int dots = 0;
  for (const char c : component) {
    if (c == '.')
      ++dots;
    else if (c != ' ')
      return false;
  }
  return dots >= 2;
}

// A name for the temporary output file, free at the time of asking, in the given folder
// (empty: the current directory; otherwise ending in a separator).
std::string AbTempOutputName(const std::string& folder) {
  // One generator per thread, each seeded on its own: threads extracting into the same folder
  // then neither share a generator's state (a data race) nor draw the same names. It has
  // nothing to destroy, so it may be a thread_local (see archive/AbThreadSpares.h).
  static_assert(std::is_trivially_destructible_v<std::mt19937>);
  thread_local std::mt19937 generator{std::random_device{}()};
  for (;;) {
    const std::string candidate =
        folder + Format("~tav%08x.tmp", static_cast<unsigned>(generator()));
    if (!FileExists(candidate) && !DirectoryExists(candidate)) return candidate;
  }
}

// Removes a file this extraction made (a temporary file, or a new output file of an item
// that failed); a read-only attribute given to it is cleared first.
void AbDiscardOutput(const std::string& path) {
  FileSetAttr(path, faArchive);
  FileDelete(path);
}

// The folders this thread has found or made, where it keeps spares. An archive names the same
// folders again and again, and each item would otherwise ask the system about its folder. A
// folder removed since shows when a file in it cannot be created; it is then looked for (and
// made) again. The set is emptied now and then, so that a long-lived process does not gather
// names.
constexpr std::size_t kKnownOutputFoldersLimit = 4096;

// Makes sure the output folder exists (empty: the current directory); `trustKnown` false asks
// the system even for a folder seen before. False when the answer came from memory only.
bool AbMakeOutputFolder(const std::string& folder, const TAbExtractOptions& options,
                        bool trustKnown) {
  if (folder.empty()) return true;
  TAbThreadSpares* spares = AbThreadSpares();
  if (trustKnown && spares && spares->KnownOutputFolders.count(folder) != 0) return false;
  if (!AbDirectoryExists(folder)) {
    if (!options.Contains(eoCreateDirs)) throw EAbNoSuchDirectory();
    AbCreateDirectory(folder);
  }
  if (spares) {
    std::unordered_set<std::string>& known = spares->KnownOutputFolders;
    if (known.size() >= kKnownOutputFoldersLimit) known.clear();
    known.insert(folder);
  }
  return true;
}

// What an extracted file is given besides its data: the stored permissions and the exact
// modification time, each where it is restored and the entry holds one.
struct TAbOutputMetadata {
  std::optional<uint32_t> Permissions;
  std::optional<int64_t> ExactTime;
};

// Decodes the item into `out`, the file at `path`, and gives that file the item's time (or the
// exact time) and attributes (or the stored permissions). On any failure (a failed write or
// close among them: a full disk) the file is closed and removed; an abort also marks the
// archive invalid. `finish` runs last, inside the same guard, and closes the file with its
// check (and renames a temporary file).
template <class Finish>
void AbWriteOutput(TAbZipArchive* sender, TAbZipItem* item, std::unique_ptr<TFileStream> out,
                   const std::string& path, const TAbOutputMetadata& metadata, Finish finish) {
  try {
    AbUnzipToStream(sender, item, out.get());
    if (metadata.ExactTime) {
      FileSetModified(out->GetHandle(), *metadata.ExactTime);
    } else {
      const uint32_t dosDateTime =
          (static_cast<uint32_t>(item->GetLastModFileDate()) << 16) | item->GetLastModFileTime();
      FileSetDate(out->GetHandle(), static_cast<int32_t>(dosDateTime));
    }
    FileSetAttr(out->GetHandle(), path, item->GetExternalFileAttributes(), metadata.Permissions);
    finish(out);
  } catch (const EAbUserAbort&) {
    out.reset();
    AbDiscardOutput(path);
    sender->SetStatus(asInvalid);
    throw;
  } catch (...) {
    out.reset();
    AbDiscardOutput(path);
    throw;
  }
}

}  // namespace

void AbCheckStoredName(const std::string& name, bool restorePath) {
  if (!restorePath) {
    const std::string part = ExtractFileName(name);
    if (part == "." || AbIsParentComponent(part)) throw EAbUnsafePath();
    return;
  }
  if (!name.empty() && name[0] == '\\') throw EAbUnsafePath();
  if (name.find(':') != std::string::npos) throw EAbUnsafePath();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('\\', start);
    if (AbIsParentComponent(name.substr(start, end - start))) throw EAbUnsafePath();
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

std::optional<uint32_t> AbStoredPermissions(const TAbZipItem& item) {
  constexpr uint8_t kUnixHost = 3;
  constexpr uint32_t kTypeMask = 0170000, kSymbolicLink = 0120000;
  const uint32_t mode = static_cast<uint32_t>(item.GetExternalFileAttributes()) >> 16;
  if (item.GetVersionMadeBy() >> 8 != kUnixHost || (mode & 0777) == 0 ||
      (mode & kTypeMask) == kSymbolicLink)
    return std::nullopt;
  return mode & 0777;
}

std::optional<int64_t> AbExtendedModificationTime(const TAbZipItem& item) {
  // Flags (bit 0: a modification time follows), then the time, signed 32 bits.
  const auto block =
      AbFindExtraFieldBlock(item.GetDirectoryEntry().ExtraField, AbZipExtendedTimestampId);
  if (!block || block->size() < 5 || ((*block)[0] & 1) == 0) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(block->data() + 1);
  const uint32_t value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(value);
}

void AbUnzip(TAbZipArchive* sender, TAbZipItem* item, const std::string& newName) {
  std::string name = newName;
  AbUnfixName(name);
  const TAbExtractOptions options = sender->GetExtractOptions();
  const bool restorePath = options.Contains(eoRestorePath);
  // A new name given by the caller is the caller's own; only the stored name is checked, and
  // written under the name this system can hold (on Windows never a device such as NUL).
  if (newName == item->GetFileName()) {
    AbCheckStoredName(name, restorePath);
    name = AbLocalFileName(name);
  }

  const std::string& base = sender->GetBaseDirectory();
  std::string outPath;
  if (!base.empty()) outPath = base.back() == '\\' ? base : base + "\\";
  outPath += restorePath ? name : ExtractFileName(name);

  std::string folder = ExtractFilePath(outPath);
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  // A folder entry names no file: creating it fails as creating any such name does, once
  // its folder has been made.
  if (ExtractFileName(outPath).empty()) {
    AbMakeOutputFolder(folder, options, false);
    TFileStream refused(outPath, fmCreate);
  }
  const bool folderAsked = AbMakeOutputFolder(folder, options, true);
  // What the file is given besides its data. A new file is created with its stored
  // permissions, so that mostly nothing is left to change.
  TAbOutputMetadata metadata;
  if (options.Contains(eoRestorePermissions)) metadata.Permissions = AbStoredPermissions(*item);
  if (options.Contains(eoRestoreExactTimes)) metadata.ExactTime = AbExtendedModificationTime(*item);
  const uint32_t createAs = metadata.Permissions.value_or(0666);

  // A name that nothing has yet protects nothing: the item is written to it directly, and
  // removed again if it fails. The exclusive creation is also the check that the name is
  // free, so a file that appeared since is not touched: it takes the road of an existing
  // file below, with its question. So does any other failure, which that road reports. A
  // folder taken from memory may have gone or changed since: it is asked for again first.
  TCreateNewResult created = TCreateNewResult::Failed;
  auto direct = TFileStream::CreateNew(outPath, created, createAs);
  if (!direct && created != TCreateNewResult::Exists && !folderAsked) {
    AbMakeOutputFolder(folder, options, false);
    direct = TFileStream::CreateNew(outPath, created, createAs);
  }
  if (direct) {
    AbWriteOutput(sender, item, std::move(direct), outPath, metadata,
                  [](std::unique_ptr<TFileStream>& out) { out->Close(); });
    return;
  }

  bool confirm = true;
  if (FileExists(outPath) && sender->OnConfirmOverwrite)
    sender->OnConfirmOverwrite(outPath, confirm);
  if (!confirm) return;

  // The item goes to a temporary file beside the output; the output is replaced only once
  // the item has been decoded, checked and given its time and attributes. Until then an
  // existing file of that name stays exactly as it was.
  const std::string tempPath = AbTempOutputName(ExtractFilePath(outPath));
  AbWriteOutput(
      sender, item, std::make_unique<TFileStream>(tempPath, fmCreate), tempPath, metadata,
      [&](std::unique_ptr<TFileStream>& out) {
        // The rename may reach the disk before the data does: a power cut in between would
        // leave an empty or zero-filled file where the old one was (the update's installed
        // program). So a file that replaces another is on the disk first, and the rename is
        // written through. A file that replaces nothing loses nothing in a crash and is
        // spared the wait.
        const bool replacing = FileExists(outPath);
        if (replacing) {
          if (const int32_t code = FileFlush(out->GetHandle()); code != 0)
            throw EWriteError(Format("Cannot write file \"%s\". %s", outPath.c_str(),
                                     SysErrorMessage(code).c_str()),
                              code);
        }
        out->Close();
        const bool renamed = replacing ? RenameFileReplacingDurably(tempPath, outPath)
                                       : RenameFileReplacing(tempPath, outPath);
        if (!renamed) {
          const int32_t code = GetLastOSError();
          throw EFCreateError(Format("Cannot create file \"%s\". %s", outPath.c_str(),
                                     SysErrorMessage(code).c_str()),
                              code);
        }
      });
}
