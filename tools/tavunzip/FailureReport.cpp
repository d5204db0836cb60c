#include "tools/tavunzip/FailureReport.h"

#include <utility>

#include "archive/AbMethodTable.h"
#include "archive/AbSrMgr.h"
#include "archive/Abziptyp.h"
#include "platform/Classes.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/ShownText.h"
#include "tools/tavunzip/Terminal.h"

namespace tav {

namespace {

constexpr char kBadCrcWords[] = "bad CRC";

// The message for an item whose method the engine does not read, naming the method.
std::string UnsupportedMethodText(const TAbZipItem& item) {
  const unsigned method = item.GetMethodNumber();
  const TAbMethodInfo* info = AbFindMethodInfo(item.GetMethodNumber());
  if (info && info->Description)
    return Format("unsupported compression method %u (%s)", method, info->Description);
  return Format("unsupported compression method %u", method);
}

}  // namespace

std::string FailureText(TAbErrorClass errorClass, int32_t errorCode, const std::string& message,
                        uint32_t foundCrc) {
  switch (errorClass) {
    case ecEngine:
      // unzip's words, which front-ends look for; Failed adds the CRC stored.
      if (errorCode == AbZipBadCRC)
        return foundCrc != 0 ? Format("%s %08x", kBadCrcWords, foundCrc) : kBadCrcWords;
      // The methods' faults and limits say which method and what went wrong.
      // A missing part is named.
      if ((errorCode == AbCorruptData || errorCode == AbMemoryLimit ||
           errorCode == AbZipMissingPart) &&
          !message.empty())
        return message;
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
      const char* what =
          errorClass == ecFileCreateError ? "cannot create file" : "cannot open file";
      return errorCode == 0 ? what
                            : std::string(what) + ": " + LowerFirst(SysErrorMessage(errorCode));
    }
    default:
      return "failed";
  }
}

int ExitCodeOfFailure(TAbErrorClass errorClass, int32_t errorCode) {
  // A filer error with a system code is a failed write; without, the data end before the item.
  if (errorClass == ecFilerError) return errorCode != 0 ? kDiskFull : kBadData;
  // unzip's code for a file it cannot create is its code for a full disk, whatever the reason.
  if (errorClass == ecFileCreateError || (errorClass == ecInOutError && IsDiskFullError(errorCode)))
    return kDiskFull;
  if (errorClass != ecEngine) return kWarning;
  switch (errorCode) {
    case AbZipBadCRC:
    case AbZipBadAuthentication:
    case AbInflateBlockError:
    case AbReadError:
    case AbInvalidLFH:
    case AbInvalidFactor:
    case AbCorruptData:
    // The item's bytes lie in a part of the set that is not there.
    case AbZipMissingPart:
      return kBadData;
    case AbUnknownCompressionMethod:
    case AbUnsupportedMethod:
    case AbZipVersionNeeded:
    case AbZipPatchedData:
    case AbZipStrongEncryption:
    // A header that asks for more memory than allowed is a setting this tool does not take.
    case AbMemoryLimit:
    case AbZipBadEncryptionField:
      return kUnsupported;
    case AbInvalidPassword:
      return kBadPassword;
    default:
      return kWarning;
  }
}

bool RefusedBeforeData(TAbErrorClass errorClass, int32_t errorCode) {
  const int code = ExitCodeOfFailure(errorClass, errorCode);
  return code == kUnsupported || code == kBadPassword;
}

void TFailureReport::Failed(const TAbZipItem& item, TAbErrorClass errorClass, int32_t errorCode,
                            std::string text) {
  const int code = Count(errorClass, errorCode);
  const std::string name = ShownName(item.GetFileName());
  // unzip's words for a password that fails and for data that fail their CRC, on extraction
  // as -t gives them: front-ends look for them.
  if (code == kBadPassword) {
    terminal_.Complain("%s: %s", name.c_str(),
                       CanGetPassword() ? "incorrect password" : "unable to get password");
    return;
  }
  if (errorClass == ecEngine && errorCode == AbZipBadCRC) {
    if (text.rfind(kBadCrcWords, 0) != 0) text = FailureText(errorClass, errorCode, text);
    terminal_.Complain("%s: %s  (should be %08x)", name.c_str(), text.c_str(),
                       static_cast<uint32_t>(item.GetCRC32()));
    return;
  }
  // An entry of a method the engine lacks often needs a higher version too: name the method.
  // Under a cipher layer the engine's own message names what it lacks.
  if (code == kUnsupported && !AbMethodIsRead(item.GetMethodNumber()))
    text = UnsupportedMethodText(item);
  terminal_.Complain("%s: %s", name.c_str(), ShownName(LowerFirst(std::move(text))).c_str());
}

void TFailureReport::Counted(TAbErrorClass errorClass, int32_t errorCode) {
  Count(errorClass, errorCode);
}

std::string TFailureReport::SkipReason(const TAbZipItem& item, TAbErrorClass errorClass,
                                       int32_t errorCode, const std::string& message) const {
  const int code = ExitCodeOfFailure(errorClass, errorCode);
  if (code == kBadPassword)
    return CanGetPassword() ? "incorrect password" : "unable to get password";
  const unsigned method = item.GetMethodNumber();
  if (AbMethodIsRead(method)) return LowerFirst(FailureText(errorClass, errorCode, message));
  if (const TAbMethodInfo* info = AbFindMethodInfo(method); info && info->UnzipName)
    return Format("`%s' method not supported", info->UnzipName);
  return Format("unsupported compression method %u", method);
}

int TFailureReport::Result(int files) const {
  if (failed_ == 0 && skipped_ == 0) return kOk;
  if (badPassword_ > 0 && badPassword_ == files && skipped_ == 0)
    return CanGetPassword() ? kBadPassword : kNoPassword;
  // As unzip: items skipped for their method set the code only where nothing graver did.
  if (unsupported_ > 0 && worstFailure_ <= kWarning) return kUnsupported;
  return worstFailure_ > kWarning ? worstFailure_ : kWarning;
}

int TFailureReport::Count(TAbErrorClass errorClass, int32_t errorCode) {
  ++failed_;
  const int code = ExitCodeOfFailure(errorClass, errorCode);
  if (code == kBadPassword)
    ++badPassword_;
  else if (code == kUnsupported)
    ++unsupported_;
  else if (code > worstFailure_)
    worstFailure_ = code;
  return code;
}

bool TFailureReport::CanGetPassword() const {
  return passwordGiven_ || ConsoleIsTerminal(TConsoleStream::Input);
}

}  // namespace tav
