// A write that fails in the middle of an item (a full disk, a quota, an I/O error), in every
// decoder: the item fails with the system's reason, a new file is removed, an existing file of
// that name stays exactly as it was, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbUnZper.h"
#include "common/TempFolder.h"
#include "common/TestFiles.h"
#include "platform/detail/TestHooks.h"

using namespace tav;

#ifdef _WIN32
constexpr int32_t kDiskFull = 112;  // ERROR_DISK_FULL
#else
constexpr int32_t kDiskFull = ENOSPC;
#endif

namespace {

namespace fs = std::filesystem;

std::set<std::string> Files(const std::string& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(NativePath(root)))
    names.insert(entry.path().filename().string());
  return names;
}

// Fails the Nth write of any file while it lives (0: fails none) and counts the writes.
class WriteFault {
 public:
  explicit WriteFault(int failAt) {
    SetFileWriteHook([this, failAt](THandleStream::Handle, int32_t) {
      return ++writes_ == failAt ? kDiskFull : 0;
    });
  }
  ~WriteFault() { SetFileWriteHook(nullptr); }
  WriteFault(const WriteFault&) = delete;
  WriteFault& operator=(const WriteFault&) = delete;
  int Writes() const { return writes_; }

 private:
  int writes_ = 0;
};

struct Failure {
  TAbErrorClass errorClass;
  int32_t errorCode;
};

// Extracts one item of a copy of the archive into a fresh folder (its name part only), with
// the given file already there when `existing` is set; returns the failures reported.
struct Outcome {
  std::vector<Failure> failures;
  std::set<std::string> files;  // the folder's files afterwards, the archive left out
  std::string output;           // the output file's content, where there is one
  int writes = 0;
};

Outcome Extract(const std::string& archive, const std::string& item, const char* password,
            int failAt, const std::string* existing) {
  TempFolder temp;
  const std::string copy = temp.Path("t.zip");
  WriteAll(copy, ReadAll(TestData(archive)));
  const std::string outName = item.substr(item.find_last_of('/') + 1);
  if (existing) WriteAll(temp.Path(outName), *existing);

  Outcome run;
  TAbUnZipper unzipper(nullptr);
  unzipper.OnProcessItemFailure = [&run](void*, TAbArchiveItem*, TAbProcessType,
                                         TAbErrorClass errorClass, int32_t errorCode,
                                         const std::string&) {
    run.failures.push_back({errorClass, errorCode});
  };
  unzipper.OnConfirmOverwrite = [](std::string&, bool& confirm) { confirm = true; };
  unzipper.OpenArchive(copy);
  unzipper.SetBaseDirectory(temp.Root());
  if (password) unzipper.SetPassword(password);
  const int32_t index = unzipper.FindFile(item);
  EXPECT_GE(index, 0) << item;
  {
    WriteFault fault(failAt);
    unzipper.ExtractAt(index, "");
    run.writes = fault.Writes();
  }
  unzipper.CloseArchive();
  run.files = Files(temp.Root());
  run.files.erase("t.zip");
  if (run.files.count(outName)) run.output = ReadAll(temp.Path(outName));
  return run;
}

TEST(WriteFailure, EveryDecoderFailsTheItemAndLosesNothing) {
  const struct {
    const char* what;
    const char* archive;
    const char* item;
    const char* password;
  } cases[] = {
      {"stored", "legacy/Zip.shrink.zip", "TEST.JPG", nullptr},
      {"shrunk", "legacy/Zip.shrink.zip", "TEST.EXE", nullptr},
      {"reduced", "legacy/Zip.reduce1.zip", "TEST.EXE", nullptr},
      {"imploded", "legacy/Zip.implode.zip", "EXE/TEST.EXE", nullptr},
      {"deflated", "zip/methods.zip", "deflate.txt", nullptr},
      {"Deflate64", "zip/methods.zip", "deflate64.txt", nullptr},
      {"encrypted and deflated", "zip/methods.zip", "crypt.txt", "secret"},
  };
  const std::string old = "the installed program, which must survive";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string outName = std::string(c.item).substr(std::string(c.item).rfind('/') + 1);
    const Outcome whole = Extract(c.archive, c.item, c.password, 0, nullptr);
    ASSERT_TRUE(whole.failures.empty());
    ASSERT_GE(whole.writes, 2) << "the item should take several writes";
    for (const int failAt : {1, 2, whole.writes}) {
      SCOPED_TRACE("write " + std::to_string(failAt) + " of " + std::to_string(whole.writes));
      // A new file: reported and removed.
      const Outcome fresh = Extract(c.archive, c.item, c.password, failAt, nullptr);
      ASSERT_EQ(fresh.failures.size(), 1u);
      EXPECT_EQ(fresh.failures[0].errorClass, ecFilerError);
      EXPECT_EQ(fresh.failures[0].errorCode, kDiskFull);
      EXPECT_TRUE(fresh.files.empty()) << *fresh.files.begin();
      // A file that is there: kept as it was, and the temporary file gone.
      const Outcome replacing = Extract(c.archive, c.item, c.password, failAt, &old);
      ASSERT_EQ(replacing.failures.size(), 1u);
      EXPECT_EQ(replacing.failures[0].errorCode, kDiskFull);
      EXPECT_EQ(replacing.files, std::set<std::string>{outName});
      EXPECT_EQ(replacing.output, old);
    }
  }
}

TEST(WriteFailure, FileStreamSaysWhichFileAndWhy) {
  TempFolder temp;
  TFileStream out(temp.Path("a.bin"), fmCreate);
  WriteFault fault(1);
  try {
    out.WriteBuffer("abc", 3);
    FAIL() << "nothing raised";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.ErrorCode, kDiskFull);
    const std::string message = e.what();
    EXPECT_NE(message.find("a.bin"), std::string::npos) << message;
    EXPECT_NE(message.find(SysErrorMessage(kDiskFull)), std::string::npos) << message;
  }
  // The fault was one write: the next one goes through, and so does the checked close.
  out.WriteBuffer("def", 3);
  out.Close();
  out.Close();
  EXPECT_EQ(ReadAll(temp.Path("a.bin")), "def");
}

}  // namespace
