/*
 * Builds the messages and codes of the engine's exceptions, and sorts a caught exception into the
 * class, code and text that failure reports carry. The table constructors look up the text by id
 * and keep the same id as ErrorCode, so the two cannot disagree. On the way back, AbCurrentFailure
 * rethrows the exception being handled to learn its type and has AbConvertException classify it.
 */
#include "archive/AbExcept.h"

#include <exception>
#include <new>

#include "archive/AbSrMgr.h"
#include "platform/Classes.h"

namespace tav {

namespace {

// The table text with its "%d" replaced by the count. Done by hand so that a table text is
// never used as a format string.
std::string FormatCount(std::string text, int32_t count) {
  // Only the first "%d" is replaced, and a text without one is returned unchanged. With count 99,
  // "method %d" becomes "method 99".
  if (auto at = text.find("%d"); at != std::string::npos)
    text.replace(at, 2, std::to_string(count));
  return text;
}

}  // namespace

EAbException::EAbException(FromTable, int32_t id)
    : Exception(AbStrRes().GetString(id)), ErrorCode(id) {}

EAbException::EAbException(FromTable, int32_t id, int32_t count)
    : Exception(FormatCount(AbStrRes().GetString(id), count)), ErrorCode(id) {}

EAbZipSplitSet::EAbZipSplitSet(int32_t errorCode)
    : Exception("Multiple disk spanning not implemented"), ErrorCode(errorCode) {}

EAbZipMissingPart::EAbZipMissingPart(const std::string& path)
    : EAbZipException(AbStrRes().GetString(AbZipMissingPart) + " " + ExtractFileName(path)),
      Path(path) {
  // The base was given a finished message, which leaves its ErrorCode at 0, so the id is set here.
  ErrorCode = AbZipMissingPart;
}

EAbException::EAbException(FromTable, int32_t id, std::string_view detail)
    : Exception(AbStrRes().GetString(id) + ": " + std::string(detail)), ErrorCode(id) {}

EAbZipCorruptData::EAbZipCorruptData(std::string_view method, std::string_view fault)
    : EAbZipException(FromTable{}, AbCorruptData, std::string(method) + ": " + std::string(fault)) {
}

EAbZipMemoryLimit::EAbZipMemoryLimit(std::string_view method, std::string_view request)
    : EAbZipException(FromTable{}, AbMemoryLimit,
                      std::string(method) + ": " + std::string(request)) {}

void AbConvertException(const std::exception& e, TAbErrorClass& errorClass, int32_t& errorCode) {
  // Set first, so that an exception no branch matches leaves with ecOther and 0.
  errorClass = ecOther;
  errorCode = 0;
  if (const auto* engine = dynamic_cast<const EAbException*>(&e)) {
    errorClass = ecEngine;
    errorCode = engine->ErrorCode;
  } else if (const auto* split = dynamic_cast<const EAbZipSplitSet*>(&e)) {
    // This kind does not derive from EAbException, so the test above misses it.
    errorClass = ecEngine;
    errorCode = split->ErrorCode;
  } else if (const auto* io = dynamic_cast<const EInOutError*>(&e)) {
    errorClass = ecInOutError;
    errorCode = io->ErrorCode;
  } else if (const auto* write = dynamic_cast<const EWriteError*>(&e)) {
    // Tested before the general filer error below, which leaves the code at 0; a failed write
    // keeps its system code.
    errorClass = ecFilerError;
    errorCode = write->ErrorCode;
  } else if (dynamic_cast<const EFilerError*>(&e)) {
    errorClass = ecFilerError;
  } else if (const auto* open = dynamic_cast<const EFOpenError*>(&e)) {
    errorClass = ecFileOpenError;
    errorCode = open->ErrorCode;
  } else if (const auto* create = dynamic_cast<const EFCreateError*>(&e)) {
    errorClass = ecFileCreateError;
    errorCode = create->ErrorCode;
  }
}

TAbFailure AbCurrentFailure() {
  TAbFailure failure;
  failure.Error = std::current_exception();
  try {
    // Needs an exception in flight, since rethrowing a null pointer is undefined. A type neither
    // handler names passes on to the caller.
    std::rethrow_exception(failure.Error);
  } catch (const Exception& e) {
    AbConvertException(e, failure.ErrorClass, failure.ErrorCode);
    failure.Message = e.what();
    failure.Aborted = dynamic_cast<const EAbUserAbort*>(&e) != nullptr;
    if (const auto* badCrc = dynamic_cast<const EAbZipBadCRC*>(&e)) failure.FoundCrc = badCrc->Found;
  } catch (const std::bad_alloc&) {
    // The class and code keep their defaults, ecOther and 0.
    failure.OutOfMemory = true;
    failure.Message = "Out of memory";
  }
  return failure;
}

}  // namespace tav
