/*
 * Tests the exception kinds of the archive code and the routine that sorts any exception into an
 * error class and code. Both tests are tables of functions that each throw one exception, run in
 * turn inside a try block. The first compares message, code and family with the expected row; the
 * second hands the caught exception to AbConvertException and compares the two values it fills in.
 */
#include "archive/AbExcept.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "archive/AbSrMgr.h"
#include "platform/Classes.h"

using namespace tav;

namespace {

// Makes a function that throws a new Kind at each call. Kind must be named, as it cannot be
// deduced, while the argument types are. The arguments are captured by value, because the function
// runs long after Raise has returned; a string literal is held as a pointer, which stays valid.
template <class Kind, class... Args>
std::function<void()> Raise(Args... args) {
  return [=] { throw Kind(args...); };
}

TEST(AbExcept, KindsTakeTheirMessageAndErrorCodeFromTheTable) {
  const struct {
    std::function<void()> raise;
    // The expected ErrorCode. It is 0 for an exception built from a message of its own, as in the
    // last row.
    int32_t id;
    // Whether the kind must derive from EAbZipException, so that a handler for zip errors would
    // catch it.
    bool zipKind;
    // For kinds that take arguments this is the fixed text followed by each argument after a
    // colon, as in "Corrupt compressed data: BZip2: the data end early".
    const char* message;
  } cases[] = {
      {Raise<EAbZipVersion>(), 1, true, "Cannot extract file - newer version required"},
      {Raise<EAbZipInvalidMethod>(), 2, true,
       "Cannot extract file - unsupported compression method"},
      {Raise<EAbZipNoExtraction>(), 3, true,
       "Cannot extract file - no extraction support provided"},
      {Raise<EAbZipInvalidPassword>(), 4, true, "Cannot extract file - invalid password"},
      {Raise<EAbZipInvalidFactor>(), 6, true, "Invalid Reduce Factor"},
      {Raise<EAbUserAbort>(), 9, false, "Process aborted by user"},
      {Raise<EAbNoSuchDirectory>(), 19, false, "Directory does not exist"},
      {Raise<EAbZipInflateBlock>(), 20, true, "Cannot inflate block"},
      {Raise<EAbBadStream>(), 21, false, "Cannot truncate this type of stream"},
      {Raise<EAbZipBadCRC>(), 23, true, "Failed CRC Check"},
      {Raise<EAbZipInvalidLFH>(), 26, true, "Invalid Local File Header entry"},
      {Raise<EAbNoArchive>(), 27, false, "Archive does not exist - FileName is blank"},
      {Raise<EAbZipInvalid>(), 28, true, "Invalid file - not a PKZip file"},
      {Raise<EAbReadError>(), 29, true, "Error reading archive"},
      {Raise<EAbZipOverlapped>(), 45, true,
       "invalid zip file with overlapped components (possible zip bomb)"},
      {Raise<EAbZipPatchedData>(), 53, true, "Cannot extract file - patched data is not supported"},
      {Raise<EAbZipStrongEncryption>(), 54, true,
       "Cannot extract file - strong encryption is not supported"},
      {Raise<EAbZipCorruptData>("BZip2", "the data end early"), 55, true,
       "Corrupt compressed data: BZip2: the data end early"},
      {Raise<EAbZipMemoryLimit>("LZMA", "a dictionary of 4096 MiB, beyond 1536 MiB"), 56, true,
       "Cannot extract file - more memory needed than allowed: LZMA: a dictionary of 4096 MiB, "
       "beyond 1536 MiB"},
      {Raise<EAbException>(std::string("Path not found")), 0, false, "Path not found"},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      // Records the failure without leaving the loop, so the remaining kinds are still tested.
      ADD_FAILURE() << "nothing raised for id " << c.id;
    } catch (const EAbException& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.ErrorCode, c.id);
      EXPECT_EQ(dynamic_cast<const EAbZipException*>(&e) != nullptr, c.zipKind) << c.message;
    }
  }
}

// The rows pin which class wins for related kinds: EReadError counts as a filer error, while a
// plain EStreamError falls through to ecOther. A code other than 0 comes only from the engine's
// own exceptions and from EInOutError, whose 5 is passed on.
TEST(AbExcept, ConvertExceptionClassifiesInTableOrder) {
  const struct {
    std::function<void()> raise;
    TAbErrorClass errorClass;
    int32_t errorCode;
  } cases[] = {
      {Raise<EAbZipInvalid>(), ecEngine, 28},
      {Raise<EAbException>(std::string("Path not found")), ecEngine, 0},
      {Raise<EInOutError>(std::string("Access denied"), 5), ecInOutError, 5},
      {Raise<EFilerError>(std::string("filer")), ecFilerError, 0},
      {Raise<EReadError>(std::string("Stream read error")), ecFilerError, 0},
      {Raise<EFOpenError>(std::string("Cannot open file")), ecFileOpenError, 0},
      {Raise<EFCreateError>(std::string("Cannot create file")), ecFileCreateError, 0},
      {Raise<EStreamError>(std::string("stream")), ecOther, 0},
      {Raise<EStringResourceError>(std::string("Invalid string resource")), ecOther, 0},
      {Raise<Exception>(std::string("Spanned archives are not supported")), ecOther, 0},
      {Raise<std::runtime_error>("other"), ecOther, 0},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "nothing raised";
    } catch (const std::exception& e) {
      // Both outputs start at values that no row expects, so one left unset would be noticed.
      auto errorClass = TAbErrorClass{0xFF};  // no class: AbConvertException must set one
      int32_t errorCode = -1;
      // The exception was caught by reference and so keeps its real type, which the sorting
      // depends on; a copy as std::exception would lose it.
      AbConvertException(e, errorClass, errorCode);
      EXPECT_EQ(errorClass, c.errorClass) << e.what();
      EXPECT_EQ(errorCode, c.errorCode) << e.what();
    }
  }
}

}  // namespace
