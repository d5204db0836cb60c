#include "tools/tavunzip/FailureReport.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <utility>
#include <vector>

#include "archive/AbSrMgr.h"
#include "archive/Abziptyp.h"
#include "platform/Classes.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/ShownText.h"
#include "tools/tavunzip/Terminal.h"

namespace {

// The message for an item whose method the engine does not read, naming the method.
std::string UnsupportedMethodText(const TAbZipItem& item) {
  const unsigned method = item.GetDirectoryEntry().CompressionMethod;
  const char* known = method == 12   ? " (bzip2)"
                      : method == 14 ? " (LZMA)"
                      : method == 93 ? " (Zstandard)"
                      : method == 95 ? " (XZ)"
                      : method == 98 ? " (PPMd)"
                      : method == 99 ? " (AES encryption)"
                                     : "";
  return Format("unsupported compression method %u%s", method, known);
}

}  // namespace

// The engine does not read sets split over several files, and calling one part "no ZIP
// archive" would mislead, as would calling a damaged archive so.
std::string DescribeUnreadable(const std::string& path) {
  constexpr uint32_t kEndSignature = 0x06054B50;
  constexpr uint32_t kLocalSignature = 0x04034B50, kSpannedSignature = 0x08074B50;
  constexpr int64_t kEndSize = 22, kZip64LocatorSize = 20, kLongestComment = 0xFFFF;
  const auto le16 = [](const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); };
  const auto le32 = [&le16](const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); };
  try {
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    const int64_t size = file.GetSize();
    const int64_t start =
        std::max<int64_t>(0, size - kEndSize - kLongestComment - kZip64LocatorSize);
    std::vector<uint8_t> tail(static_cast<std::size_t>(size - start));
    file.Seek(start, soFromBeginning);
    file.ReadBuffer(tail.data(), static_cast<int32_t>(tail.size()));
    uint8_t head[4] = {};
    file.Seek(0, soFromBeginning);
    const uint32_t first = file.Read(head, 4) == 4 ? le32(head) : 0;
    if (first == kSpannedSignature)
      return "the first part of a split (spanned) archive, which is not read";
    for (int64_t at = static_cast<int64_t>(tail.size()) - kEndSize; at >= 0; --at) {
      const uint8_t* end = tail.data() + at;
      if (le32(end) != kEndSignature) continue;
      if (le16(end + 4) != 0 || le16(end + 8) != le16(end + 10))
        return "one part of a split (spanned) archive, which is not read";
      if (le16(end + 10) == 0) return "an empty ZIP archive";
      if (static_cast<int64_t>(le32(end + 16)) + le32(end + 12) > start + at)
        return "a ZIP archive cut short or damaged: its central directory is missing";
      return std::string();
    }
    if (first == kLocalSignature)
      return "a ZIP archive cut short: its end record is missing (or one part of a split set)";
  } catch (const Exception&) {
  }
  return "not a ZIP archive";
}

// The platform words the message as 'Cannot create file "<path>". <reason>'.
std::string CurrentFileFailureReason() {
  try {
    if (const std::exception_ptr current = std::current_exception())
      std::rethrow_exception(current);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    const std::size_t end = message.rfind("\". ");
    if (end != std::string::npos) return message.substr(end + 3);
  } catch (...) {
  }
  return std::string();
}

// Stored, shrunk, reduced 1 to 4, imploded, deflated and Deflate64.
bool EngineReadsMethod(const TAbZipItem& item) {
  const unsigned method = item.GetDirectoryEntry().CompressionMethod;
  return method <= 6 || method == 8 || method == 9;
}

int64_t DosModificationTime(const TAbZipItem& item) {
  const unsigned date = item.GetLastModFileDate(), time = item.GetLastModFileTime();
  std::tm local{};
  local.tm_year = static_cast<int>(date >> 9) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>(time >> 11);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(time & 0x1F) * 2;
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

std::string FailureText(TAbErrorClass errorClass, int32_t errorCode) {
  switch (errorClass) {
    case ecEngine:
      return AbStrRes().GetString(errorCode);
    case ecInOutError:
      return SysErrorMessage(errorCode);
    case ecFilerError:
      // unzip's words for a failed write, and the system's reason.
      if (errorCode != 0)
        return "write error (disk full?): " + LowerFirst(SysErrorMessage(errorCode));
      return "read or write error";
    case ecFileCreateError:
    case ecFileOpenError: {
      const std::string reason = CurrentFileFailureReason();
      const char* what =
          errorClass == ecFileCreateError ? "cannot create file" : "cannot open file";
      return reason.empty() ? what : std::string(what) + ": " + LowerFirst(reason);
    }
    default:
      return "failed";
  }
}

int ExitCodeOfFailure(TAbErrorClass errorClass, int32_t errorCode) {
  // A filer error with a system code is a failed write; without, the data end before the item.
  if (errorClass == ecFilerError) return errorCode != 0 ? kDiskFull : kBadData;
  if ((errorClass == ecFileCreateError || errorClass == ecInOutError) && IsDiskFullError(errorCode))
    return kDiskFull;
  if (errorClass != ecEngine) return kWarning;
  switch (errorCode) {
    case AbZipBadCRC:
    case AbInflateBlockError:
    case AbReadError:
    case AbInvalidLFH:
    case AbInvalidFactor:
      return kBadData;
    case AbUnknownCompressionMethod:
    case AbUnsupportedMethod:
    case AbZipVersionNeeded:
      return kUnsupported;
    case AbInvalidPassword:
      return kBadPassword;
    default:
      return kWarning;
  }
}

void TFailureReport::Failed(const TAbZipItem& item, TAbErrorClass errorClass, int32_t errorCode,
                            std::string text) {
  ++failed_;
  const std::string name = ShownName(item.GetFileName());
  int code = ExitCodeOfFailure(errorClass, errorCode);
  // An entry of a method the engine lacks often needs a higher version too: name the method.
  if (code == kUnsupported && !EngineReadsMethod(item)) text = UnsupportedMethodText(item);
  text = LowerFirst(std::move(text));
  if (code == kBadPassword) {
    ++badPassword_;
    if (!CanGetPassword()) {
      terminal_.Complain("%s: unable to get password", name.c_str());
      return;
    }
  }
  if (code != kBadPassword && code > worstFailure_) worstFailure_ = code;
  terminal_.Complain("%s: %s", name.c_str(), ShownName(text).c_str());
}

int TFailureReport::Result(int files) const {
  if (failed_ == 0 && skipped_ == 0) return kOk;
  if (badPassword_ > 0 && badPassword_ == files && skipped_ == 0)
    return CanGetPassword() ? kBadPassword : kNoPassword;
  return worstFailure_ > kWarning ? worstFailure_ : kWarning;
}

bool TFailureReport::CanGetPassword() const {
  return passwordGiven_ || ConsoleIsTerminal(TConsoleStream::Input);
}
