// Extraction through the unzipper: output paths, confirmation, overwriting and the flush
// before it, failures and the clean-up they leave, aborts, progress, time stamps and attributes,
// and unsafe stored names.
#include <gtest/gtest.h>

#include <new>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ZipBuilder.h"
#include "archive/AbExtractor.h"
#include "archive/AbFileWriter.h"
#include "archive/AbThreadSpares.h"
#include "archive/AbUnZper.h"
#include "common/TempFolder.h"
#include "common/TestFiles.h"
#include "platform/SysUtils.h"
#include "platform/detail/TestHooks.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace tav;

namespace {

namespace fs = std::filesystem;
using zipbuilder::Entry;

// Every file and folder below root, as "/"-separated relative paths ("d/" for a folder).
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(NativePath(root))) {
    std::string name = fs::relative(entry.path(), NativePath(root)).generic_string();
    if (entry.is_directory()) name += "/";
    names.insert(name);
  }
  return names;
}

struct Failure {
  std::string name;
  TAbErrorClass errorClass;
  int32_t errorCode;
  std::string message;
};

// A temporary folder as the current directory, an archive "t.zip" in it built from entries,
// and an unzipper over it that records the failures it reports.
class ExtractTest : public ::testing::Test {
 protected:
  ExtractTest() : saved_(GetCurrentDir()) { SetCurrentDir(temp_.Root()); }
  ~ExtractTest() override {
    unzipper_.CloseArchive();
    SetCurrentDir(saved_);
  }

  void Open(const std::vector<Entry>& entries) {
    zipbuilder::Archive archive;
    archive.entries = entries;
    WriteAll(Path("t.zip"), archive.Build());
    unzipper_.OnProcessItemFailure = [this](void*, TAbArchiveItem* item, TAbProcessType,
                                            TAbErrorClass errorClass, int32_t errorCode,
                                            const std::string& message) {
      failures_.push_back({item->GetFileName(), errorClass, errorCode, message});
    };
    unzipper_.OpenArchive(Path("t.zip"));
    ASSERT_EQ(unzipper_.GetStatus(), asIdle);
  }
  std::string Path(const std::string& relative) const { return temp_.Path(relative); }
  // The tree without the archive itself.
  std::set<std::string> Output() const {
    auto names = Tree(temp_.Root());
    names.erase("t.zip");
    return names;
  }

  TempFolder temp_;
  std::string saved_;
  TAbUnZipper unzipper_{nullptr};
  std::vector<Failure> failures_;
};

Entry Stored(const std::string& name, const std::string& data) {
  Entry e;
  e.name = name;
  e.data = data;
  return e;
}

Entry BadCrc(const std::string& name) {
  Entry e = Stored(name, "new data");
  e.crcGiven = true;
  e.crc = 0x12345678;
  return e;
}

struct PathCase {
  const char* base;  // relative to the temporary folder; empty: no base directory
  bool restorePath;
  const char* newName;  // relative to the temporary folder, made absolute; empty: none
  const char* expected;
};

TEST_F(ExtractTest, OutputPathFollowsBaseDirectoryOptionsAndNewName) {
  const PathCase cases[] = {
      {"", false, "", "a.txt"},
      {"", true, "", "docs/a.txt"},
      {"out", false, "", "out/a.txt"},
      {"out", true, "", "out/docs/a.txt"},
      // The update road: a full target path, written under its name part in the current folder.
      {"", false, "x/b.exe", "b.exe"},
      {"", true, "x/b.exe", "x/b.exe"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.newName + (c.restorePath ? " restore" : ""));
    TempFolder inner;
    SetCurrentDir(inner.Root());
    zipbuilder::Archive archive;
    archive.entries = {Stored("docs/a.txt", "text")};
    WriteAll(inner.Path("t.zip"), archive.Build());
    CreateDir(inner.Path("out"));
    TAbUnZipper unzipper(nullptr);
    if (*c.base) unzipper.SetBaseDirectory(inner.Path(c.base));
    unzipper.SetExtractOptions(c.restorePath ? TAbExtractOptions{eoCreateDirs, eoRestorePath}
                                             : TAbExtractOptions{eoCreateDirs});
    unzipper.OpenArchive(inner.Path("t.zip"));
    std::string newName = c.newName;
    if (!newName.empty()) {
      newName = inner.Path(newName);
      AbUnfixName(newName);
    }
    unzipper.ExtractAt(0, newName);
    std::string expected = inner.Path(c.expected);
    AbUnfixName(expected);
    EXPECT_EQ(ReadAll(expected), "text");
    std::set<std::string> tree = Tree(inner.Root());
    std::set<std::string> files;
    for (const std::string& name : tree)
      if (name.back() != '/') files.insert(name);
    EXPECT_EQ(files, (std::set<std::string>{"t.zip", c.expected}));
    unzipper.CloseArchive();
    SetCurrentDir(temp_.Root());
  }
}

TEST_F(ExtractTest, RefusedConfirmationTouchesNothingAndReportsNothing) {
  Open({Stored("a.txt", "new")});
  WriteAll(Path("a.txt"), "old");
  unzipper_.OnConfirmProcessItem = [](void*, TAbArchiveItem*, TAbProcessType, bool& confirm) {
    confirm = false;
  };
  unzipper_.ExtractAt(0, "");
  EXPECT_EQ(ReadAll(Path("a.txt")), "old");
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(unzipper_.GetStatus(), asIdle);
}

TEST_F(ExtractTest, OverwriteConfirmationMayRefuseOrRename) {
  Open({Stored("a.txt", "new")});
  WriteAll(Path("a.txt"), "old");
  std::vector<std::string> asked;
  unzipper_.OnConfirmOverwrite = [&](std::string& name, bool& confirm) {
    asked.push_back(name);
    confirm = false;
  };
  unzipper_.ExtractAt(0, "");
  EXPECT_EQ(ReadAll(Path("a.txt")), "old");

  unzipper_.OnConfirmOverwrite = [&](std::string& name, bool&) { name = Path("b.txt"); };
  unzipper_.ExtractAt(0, "");
  EXPECT_EQ(ReadAll(Path("a.txt")), "old");
  EXPECT_EQ(ReadAll(Path("b.txt")), "new");
  EXPECT_EQ(asked, std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(Output(), (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(ExtractTest, FailedItemLeavesNoNewFileAndTheExistingFileUntouched) {
  Open({BadCrc("a.txt"), BadCrc("b.txt")});
  WriteAll(Path("a.txt"), "installed program");
  unzipper_.ExtractFiles("*");
  EXPECT_EQ(ReadAll(Path("a.txt")), "installed program");
  EXPECT_EQ(Output(), std::set<std::string>{"a.txt"});
  ASSERT_EQ(failures_.size(), 2u);
  for (const Failure& f : failures_) {
    EXPECT_EQ(f.errorClass, ecEngine);
    EXPECT_EQ(f.errorCode, AbZipBadCRC);
  }
  EXPECT_EQ(unzipper_.GetStatus(), asIdle);
}

TEST_F(ExtractTest, TargetThatCannotBeReplacedIsReportedAndKept) {
  Open({Stored("a.txt", "new")});
  CreateDir(Path("a.txt"));
  WriteAll(Path("a.txt\\inside"), "kept");
  unzipper_.ExtractAt(0, "");
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].errorClass, ecFileCreateError);
  // The event's message names the file the system refused.
  EXPECT_NE(failures_[0].message.find("a.txt"), std::string::npos) << failures_[0].message;
  EXPECT_EQ(Output(), (std::set<std::string>{"a.txt/", "a.txt/inside"}));
  EXPECT_EQ(ReadAll(Path("a.txt\\inside")), "kept");
}

// An item bound for a name nothing has is written there directly; when it fails, or is
// aborted, the file it began is removed again.
TEST_F(ExtractTest, FailedOrAbortedNewFileLeavesNothing) {
  Open({BadCrc("a.txt")});
  unzipper_.ExtractFiles("*");
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].errorCode, AbZipBadCRC);
  EXPECT_EQ(failures_[0].message, "Failed CRC Check");
  EXPECT_TRUE(Output().empty());

  failures_.clear();
  unzipper_.CloseArchive();
  Open({Stored("big.txt", std::string(100000, 'x'))});  // aborted after its first block
  unzipper_.OnArchiveItemProgress = [](void*, TAbArchiveItem*, uint8_t, bool& abort) {
    abort = true;
  };
  unzipper_.ExtractFiles("*");
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].errorCode, AbUserAbort);
  EXPECT_TRUE(Output().empty());
  EXPECT_EQ(unzipper_.GetStatus(), asInvalid);
}

// A file that someone else makes after the item was chosen, just before it is written, is an
// existing file: it is asked about, and kept when the answer is no.
TEST_F(ExtractTest, FileMadeMeanwhileIsAskedAboutNotOverwritten) {
  Open({Stored("a.txt", "new")});
  unzipper_.OnConfirmProcessItem = [&](void*, TAbArchiveItem*, TAbProcessType, bool& confirm) {
    WriteAll(Path("a.txt"), "someone else's");
    confirm = true;
  };
  std::vector<std::string> asked;
  unzipper_.OnConfirmOverwrite = [&](std::string& name, bool& confirm) {
    asked.push_back(name);
    confirm = false;
  };
  unzipper_.ExtractAt(0, "");
  EXPECT_EQ(asked, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(ReadAll(Path("a.txt")), "someone else's");
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(Output(), std::set<std::string>{"a.txt"});
}

// The engine remembers the folders it has seen (on a thread that keeps spares, as tavunzip's
// do); one removed since is made again.
TEST_F(ExtractTest, FolderRemovedBetweenExtractionsIsMadeAgain) {
  const TAbThreadSparesScope spares;
  Open({Stored("docs/a.txt", "text")});
  unzipper_.SetExtractOptions({eoCreateDirs, eoRestorePath});
  unzipper_.ExtractAt(0, "");
  fs::remove_all(NativePath(Path("docs")));
  unzipper_.ExtractAt(0, "");
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(Output(), (std::set<std::string>{"docs/", "docs/a.txt"}));

  // Without eoCreateDirs a remembered folder that has gone is still missing.
  fs::remove_all(NativePath(Path("docs")));
  unzipper_.SetExtractOptions({eoRestorePath});
  unzipper_.ExtractAt(0, "");
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].errorCode, AbNoSuchDirectory);
  EXPECT_TRUE(Output().empty());
}

#ifndef _WIN32
using ExtractTestPaths = std::function<std::string(const char*)>;

// Calls the action when a folder walk holds its folder open, while it lives.
class FoldersOpenedHook {
 public:
  explicit FoldersOpenedHook(TFoldersOpenedHook hook) { SetFoldersOpenedHook(std::move(hook)); }
  ~FoldersOpenedHook() { SetFoldersOpenedHook(nullptr); }
  FoldersOpenedHook(const FoldersOpenedHook&) = delete;
  FoldersOpenedHook& operator=(const FoldersOpenedHook&) = delete;
};

// "docs" and "outside" made afresh, "moved" gone; the hook's action swaps "docs" for a link to
// "outside" (keeping the folder as "moved") the first time a folder walk holds a folder open.
TFoldersOpenedHook SwapDocsForALinkOnce(const ExtractTestPaths& at, bool& swapped) {
  for (const char* folder : {"docs", "moved", "outside"}) fs::remove_all(NativePath(at(folder)));
  fs::create_directory(NativePath(at("outside")));
  fs::create_directory(NativePath(at("docs")));
  swapped = false;
  return [&at, &swapped](const std::string&, const std::string&) {
    if (std::exchange(swapped, true)) return;
    fs::rename(NativePath(at("docs")), NativePath(at("moved")));
    fs::create_directory_symlink(NativePath(at("outside")), NativePath(at("docs")));
  };
}

// An item's folder is held open from its check to the file's rename: a folder that another
// program swaps for a link in between is not written through. The file lands in the folder
// that was checked, wherever it has gone; nothing reaches the link's target. Both a new file
// and one that replaces a file (through a temporary file and a rename) are shown.
TEST_F(ExtractTest, FolderSwappedForALinkAfterItsCheckIsNotWrittenThrough) {
  const ExtractTestPaths at = [this](const char* name) { return Path(name); };
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "new");
    bool swapped = false;
    TFoldersOpenedHook swap = SwapDocsForALinkOnce(at, swapped);
    if (replacing) WriteAll(Path("docs/a.txt"), "old");
    Open({Stored("docs/a.txt", "text")});
    unzipper_.SetExtractOptions({eoCreateDirs, eoRestorePath});
    {
      const FoldersOpenedHook hook(std::move(swap));
      unzipper_.ExtractAt(0, "");
    }
    unzipper_.CloseArchive();
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(failures_.empty());
    EXPECT_EQ(ReadAll(Path("moved/a.txt")), "text");
    EXPECT_TRUE(fs::is_symlink(NativePath(Path("docs"))));
    EXPECT_TRUE(fs::is_empty(NativePath(Path("outside"))));
    EXPECT_EQ(Tree(Path("moved")), std::set<std::string>{"a.txt"});
  }
}

// A link is made as a file is: in the folder that was checked, as a new entry or over the file
// it replaces, never through a link swapped in meanwhile.
TEST_F(ExtractTest, LinkIsMadeInTheFolderThatWasCheckedNotThroughASwappedOne) {
  const std::size_t baseLength = temp_.Root().size() + 1;
  const ExtractTestPaths at = [this](const char* name) { return Path(name); };
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "new");
    bool swapped = false;
    TFoldersOpenedHook swap = SwapDocsForALinkOnce(at, swapped);
    if (replacing) WriteAll(Path("docs/l"), "old");
    {
      const FoldersOpenedHook hook(std::move(swap));
      EXPECT_TRUE(AbMakeLink(Path("docs\\l"), baseLength, "../a.txt", nullptr));
    }
    EXPECT_TRUE(swapped);
    EXPECT_EQ(fs::read_symlink(NativePath(Path("moved/l"))), "../a.txt");
    EXPECT_EQ(Tree(Path("moved")), std::set<std::string>{"l"});
    EXPECT_TRUE(fs::is_empty(NativePath(Path("outside"))));
  }
  // A folder in the way stays, and a name the question keeps stays as it was.
  fs::create_directory(NativePath(Path("moved/sub")));
  EXPECT_THROW(AbMakeLink(Path("moved\\sub"), baseLength, "x", nullptr), EAbException);
  EXPECT_TRUE(fs::is_directory(NativePath(Path("moved/sub"))));
  const TAbConfirmOverwriteEvent keep = [](std::string&, bool& replace) { replace = false; };
  EXPECT_FALSE(AbMakeLink(Path("moved\\l"), baseLength, "elsewhere", &keep));
  EXPECT_EQ(fs::read_symlink(NativePath(Path("moved/l"))), "../a.txt");
}

// A folder's metadata go to the folder the walk reaches, never through a link: a folder that
// became a link since it was made, or one on its way, leaves its target as it was.
TEST_F(ExtractTest, FolderMetadataNeverGoThroughALink) {
  fs::create_directories(NativePath(Path("made/sub")));
  fs::create_directories(NativePath(Path("outside/sub")));
  fs::permissions(NativePath(Path("outside/sub")), fs::perms::owner_all);
  const auto before = fs::last_write_time(NativePath(Path("outside/sub")));
  AbRestoreFolderMetadata(temp_.Root(), "made\\sub", 0751u, 1'000'000'000);
  struct stat made {};
  ASSERT_EQ(stat(NativePath(Path("made/sub")).c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0751u);
  EXPECT_EQ(made.st_mtime, 1'000'000'000);

  fs::remove_all(NativePath(Path("made")));
  fs::create_directory_symlink(NativePath(Path("outside")), NativePath(Path("made")));
  AbRestoreFolderMetadata(temp_.Root(), "made\\sub", 0777u, 1'000'000'000);
  AbRestoreFolderMetadata(temp_.Root(), "made", 0777u, 1'000'000'000);
  EXPECT_EQ(fs::status(NativePath(Path("outside/sub"))).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::last_write_time(NativePath(Path("outside/sub"))), before);
  EXPECT_NE(fs::status(NativePath(Path("outside"))).permissions() & fs::perms::others_write,
            fs::perms::others_write);
}

// A folder the caller named is taken as it leads, links and all; a stored name's folders below
// the base must be no links. The thread's memory of the last folder keeps the two apart: the
// folder reached through the caller's link is not reused for the stored name.
TEST_F(ExtractTest, FolderTheCallerNamedThroughALinkIsNotTrustedForAStoredName) {
  const TAbThreadSparesScope spares;
  fs::create_directory(NativePath(Path("real")));
  fs::create_directory_symlink(NativePath(Path("real")), NativePath(Path("lnk")));
  Open({Stored("lnk/a.txt", "text")});
  unzipper_.SetBaseDirectory(temp_.Root());
  unzipper_.SetExtractOptions({eoCreateDirs, eoRestorePath});
  unzipper_.ExtractAt(0, "lnk\\b.txt");
  EXPECT_EQ(ReadAll(Path("real/b.txt")), "text");
  unzipper_.ExtractAt(0, "");
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].errorCode, AbPathThroughLink);
  EXPECT_FALSE(FileExists(Path("real/a.txt")));
}
#endif

// Stands in for the system's flush while it lives.
class FlushHook {
 public:
  explicit FlushHook(TFileFlushHook hook) { SetFileFlushHook(std::move(hook)); }
  ~FlushHook() { SetFileFlushHook(nullptr); }
  FlushHook(const FlushHook&) = delete;
  FlushHook& operator=(const FlushHook&) = delete;
};

TEST_F(ExtractTest, ReplacedFileIsFlushedBeforeTheRenameNewFileIsNot) {
  Open({Stored("a.txt", "new a"), Stored("b.txt", "new b")});
  WriteAll(Path("a.txt"), "installed program");
  std::vector<std::string> targetAtFlush;
  FlushHook hook([&](intptr_t) {
    targetAtFlush.push_back(ReadAll(Path("a.txt")));
    return 0;
  });
  unzipper_.ExtractFiles("*");
  EXPECT_TRUE(failures_.empty());
  // One flush, for the file that replaces another, while the old one is still in place.
  EXPECT_EQ(targetAtFlush, std::vector<std::string>{"installed program"});
  EXPECT_EQ(ReadAll(Path("a.txt")), "new a");
  EXPECT_EQ(ReadAll(Path("b.txt")), "new b");
  EXPECT_EQ(Output(), (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(ExtractTest, FailingFlushFailsTheItemAndKeepsTheExistingFile) {
  Entry readOnly = Stored("a.txt", "new a");
  readOnly.externalAttributes = faArchive | faReadOnly;  // the temporary file must go anyway
  Open({readOnly, Stored("b.txt", "new b")});
  WriteAll(Path("a.txt"), "installed program");
  int flushes = 0;
  FlushHook hook([&](intptr_t) {
    ++flushes;
    return 5;  // an input/output error on POSIX, access denied on Windows
  });
  unzipper_.ExtractFiles("*");
  EXPECT_EQ(flushes, 1);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].name, "a.txt");
  EXPECT_EQ(failures_[0].errorClass, ecFilerError);  // as a failed write is reported
  EXPECT_EQ(ReadAll(Path("a.txt")), "installed program");
  EXPECT_EQ(FileGetAttr(Path("a.txt")) & faReadOnly, 0);
  EXPECT_EQ(ReadAll(Path("b.txt")), "new b");
  EXPECT_EQ(Output(), (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(unzipper_.GetStatus(), asIdle);
}

TEST_F(ExtractTest, AbortInsideAnItemInvalidatesTheArchive) {
  Open({Stored("a.txt", "1"), Stored("b.txt", "2"), Stored("c.txt", "3")});
  WriteAll(Path("a.txt"), "old");
  unzipper_.OnArchiveItemProgress = [](void*, TAbArchiveItem*, uint8_t, bool& abort) {
    abort = true;
  };
  EXPECT_THROW(unzipper_.ExtractFiles("*"), EAbNoArchive);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].name, "a.txt");
  EXPECT_EQ(failures_[0].errorClass, ecEngine);
  EXPECT_EQ(failures_[0].errorCode, AbUserAbort);
  EXPECT_EQ(ReadAll(Path("a.txt")), "old");
  EXPECT_EQ(Output(), std::set<std::string>{"a.txt"});
  EXPECT_EQ(unzipper_.GetStatus(), asInvalid);
}

TEST_F(ExtractTest, AbortBetweenItemsKeepsWhatWasExtracted) {
  Open({Stored("a.txt", "1"), Stored("b.txt", "2"), Stored("c.txt", "3")});
  unzipper_.OnArchiveProgress = [](void*, uint8_t, bool& abort) { abort = true; };
  EXPECT_THROW(unzipper_.ExtractFiles("*"), EAbUserAbort);
  EXPECT_EQ(Output(), std::set<std::string>{"a.txt"});
  EXPECT_EQ(unzipper_.GetStatus(), asIdle);
}

TEST_F(ExtractTest, ArchiveProgressOncePerItemThenHundred) {
  Open({Stored("a.txt", "1"), Stored("b.bin", "2"), Stored("c.txt", "3"), Stored("d.bin", "4")});
  std::vector<int> progress;
  unzipper_.OnArchiveProgress = [&](void*, uint8_t p, bool&) { progress.push_back(p); };
  unzipper_.ExtractFilesEx("*.*", "*.txt");
  EXPECT_EQ(progress, (std::vector<int>{25, 50, 75, 100, 100}));
  EXPECT_EQ(Output(), (std::set<std::string>{"b.bin", "d.bin"}));

  progress.clear();
  unzipper_.TagItems("c.txt");
  unzipper_.ExtractTaggedItems();
  EXPECT_EQ(progress, (std::vector<int>{25, 50, 75, 100, 100}));
  EXPECT_EQ(Output(), (std::set<std::string>{"b.bin", "c.txt", "d.bin"}));
}

TEST_F(ExtractTest, EmptyArchiveSendsNoProgress) {
  WriteAll(Path("empty.zip"), "");
  unzipper_.OpenArchive(Path("empty.zip"));
  int events = 0;
  unzipper_.OnArchiveProgress = [&](void*, uint8_t, bool&) { ++events; };
  unzipper_.ExtractFiles("*");
  EXPECT_EQ(events, 0);
}

TEST_F(ExtractTest, FolderEntryCreatesTheFolderThenFails) {
  Open({Stored("docs/", ""), Stored("docs/a.txt", "text")});
  unzipper_.SetExtractOptions({eoCreateDirs, eoRestorePath});
  unzipper_.ExtractAt(0, "");
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].errorClass, ecFileCreateError);
  EXPECT_EQ(Output(), std::set<std::string>{"docs/"});
  // Masks without an exclusion skip folder entries.
  failures_.clear();
  unzipper_.ExtractFiles("*.*");
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(Output(), (std::set<std::string>{"docs/", "docs/a.txt"}));
}

TEST_F(ExtractTest, MissingFolderWithoutCreateDirsFails) {
  Open({Stored("docs/a.txt", "text")});
  unzipper_.SetExtractOptions({eoRestorePath});
  unzipper_.ExtractAt(0, "");
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].errorCode, AbNoSuchDirectory);
  EXPECT_TRUE(Output().empty());
}

TEST_F(ExtractTest, OutputCarriesTheItemsTimeStampAndAttributes) {
  Entry plain = Stored("a.txt", "text");
  plain.date = 0x5A6F;  // 2025-03-15
  plain.time = 0x7C0F;  // 15:32:30
  Entry readOnly = Stored("r.txt", "text");
  readOnly.externalAttributes = faArchive | faReadOnly;
  Entry later = plain;  // after another time, its own again: no conversion is reused wrongly
  later.name = "later.txt";
  later.time = 0x7C10;  // 15:32:32
  Open({plain, readOnly, later});
  unzipper_.ExtractFiles("*");
  ASSERT_TRUE(failures_.empty());
  EXPECT_EQ(FileAge(Path("a.txt")), (0x5A6F << 16) | 0x7C0F);
  EXPECT_EQ(FileAge(Path("later.txt")), (0x5A6F << 16) | 0x7C10);
  EXPECT_EQ(FileGetAttr(Path("a.txt")) & faReadOnly, 0);
  EXPECT_EQ(FileGetAttr(Path("r.txt")) & faReadOnly, faReadOnly);
}

// Entries made on Unix keep their stored permissions where the option asks for them, whatever
// the umask, both when the file is new and when it replaces one; a symbolic link's entry and an
// entry made elsewhere get the default permissions, and without the option every file does.
// Windows has no permissions to give: the option changes nothing there.
TEST_F(ExtractTest, StoredPermissionsWhereAsked) {
  const auto madeOnUnix = [](const char* name, uint32_t mode) {
    Entry entry = Stored(name, "text");
    entry.versionMadeBy = 3 << 8 | 30;
    entry.externalAttributes = mode << 16 | faArchive;
    return entry;
  };
  Open({madeOnUnix("run.sh", 0100755), madeOnUnix("secret.txt", 0100600),
        madeOnUnix("shared.txt", 0100666), madeOnUnix("suid", 0104755),
        madeOnUnix("link", 0120777), Stored("dos.txt", "text")});
#ifndef _WIN32
  // Set for this test only, and given back however it ends.
  struct UmaskScope {
    const mode_t saved = umask(027);
    ~UmaskScope() { umask(saved); }
  } umaskScope;
#endif
  const std::vector<std::pair<std::string, unsigned>> expected = {
      {"run.sh", 0755}, {"secret.txt", 0600}, {"shared.txt", 0666},
      {"suid", 0755},   {"link", 0640},       {"dos.txt", 0640}};
  for (const bool restore : {true, false}) {
    const std::string base = restore ? "restored" : "plain";
    ASSERT_TRUE(CreateDir(Path(base)));
    unzipper_.SetBaseDirectory(Path(base));
    unzipper_.SetExtractOptions(restore ? TAbExtractOptions{eoCreateDirs, eoRestorePermissions}
                                        : TAbExtractOptions{eoCreateDirs});
    for (const char* road : {"new files", "replacing files"}) {
      SCOPED_TRACE(base + ", " + road);
      unzipper_.ExtractFiles("*");
      ASSERT_TRUE(failures_.empty());
      for (const auto& [name, mode] : expected) {
        const std::string path = Path(base + "/" + name);
        EXPECT_EQ(ReadAll(path), "text") << name;
#ifndef _WIN32
        const auto permissions = fs::status(NativePath(path)).permissions();
        EXPECT_EQ(static_cast<unsigned>(permissions) & 07777, restore ? mode : 0640u) << name;
#endif
      }
    }
  }
}

// Where the option asks for them, entries with an extended timestamp give their files its
// modification time, to the second, both when the file is new and when it replaces one. A
// field without a modification time, an entry without the field, and every entry without the
// option give the DOS date and time.
TEST_F(ExtractTest, ExactTimesWhereAsked) {
  constexpr uint32_t kExact = 1'593'561'601;  // 2020-07-01 00:00:01 UTC: an odd second
  const auto stamped = [](const char* name, char flags) {
    Entry entry = Stored(name, "text");
    entry.extra = std::string("UT\x05\x00", 4) + flags;
    for (int shift = 0; shift < 32; shift += 8) entry.extra += static_cast<char>(kExact >> shift);
    return entry;
  };
  Open({stamped("exact.txt", 1), stamped("access-only.txt", 2), Stored("dos.txt", "text")});
  const int32_t dosTime = (0x5021 << 16) | 0x6000;  // the entries' 2020-01-01 12:00:00
  const auto modified = [](const std::string& path) {
    const auto when = std::chrono::file_clock::to_sys(fs::last_write_time(NativePath(path)));
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  };
  for (const bool restore : {true, false}) {
    const std::string base = restore ? "exact" : "dos";
    ASSERT_TRUE(CreateDir(Path(base)));
    unzipper_.SetBaseDirectory(Path(base));
    unzipper_.SetExtractOptions(restore ? TAbExtractOptions{eoCreateDirs, eoRestoreExactTimes}
                                        : TAbExtractOptions{eoCreateDirs});
    for (const char* road : {"new files", "replacing files"}) {
      SCOPED_TRACE(base + ", " + road);
      unzipper_.ExtractFiles("*");
      ASSERT_TRUE(failures_.empty());
      if (restore)
        EXPECT_EQ(modified(Path(base + "/exact.txt")), kExact);
      else
        EXPECT_EQ(FileAge(Path(base + "/exact.txt")), dosTime);
      EXPECT_EQ(FileAge(Path(base + "/access-only.txt")), dosTime);
      EXPECT_EQ(FileAge(Path(base + "/dos.txt")), dosTime);
    }
  }
}

TEST_F(ExtractTest, TestTaggedItemsStopsAtTheFirstDamagedItem) {
  Open({Stored("a.txt", "1"), BadCrc("b.txt"), Stored("c.txt", "3")});
  unzipper_.TestTaggedItems();  // nothing tagged: nothing happens
  unzipper_.TagItems("*");
  EXPECT_THROW(unzipper_.TestTaggedItems(), EAbZipBadCRC);
  EXPECT_EQ(unzipper_.GetZipArchive()->GetCurrentItem()->GetFileName(), "b.txt");
  EXPECT_TRUE(Output().empty());
}

struct UnsafeCase {
  const char* stored;
  bool restorePath;
};

TEST_F(ExtractTest, StoredNamesLeadingOutOfTheFolderAreRefused) {
  std::vector<UnsafeCase> cases = {
      {"../x.txt", true},       {"docs/../../x.txt", true},
      {"..\\x.txt", true},      {"/x.txt", true},
      {"\\x.txt", true},        {"//server/share/x.txt", true},
      {"..", false},
      {"docs/..", false},       {".", false},
  };
  // A drive or a stream on Windows; elsewhere a colon is a character of the name (below).
  if (kColonInPaths)
    cases.insert(cases.end(), {{"C:x.txt", true}, {"C:/x.txt", true}, {"a.txt:stream", true}});
  std::vector<Entry> entries;
  for (const UnsafeCase& c : cases) entries.push_back(Stored(c.stored, "evil"));
  CreateDir(Path("base"));
  Open(entries);
  unzipper_.SetBaseDirectory(Path("base\\"));
  for (int32_t i = 0; i < static_cast<int32_t>(cases.size()); ++i) {
    SCOPED_TRACE(cases[i].stored);
    failures_.clear();
    unzipper_.SetExtractOptions(cases[i].restorePath
                                    ? TAbExtractOptions{eoCreateDirs, eoRestorePath}
                                    : TAbExtractOptions{eoCreateDirs});
    unzipper_.ExtractAt(i, "");
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].errorClass, ecEngine);
    EXPECT_EQ(failures_[0].errorCode, AbUnsafePath);
    EXPECT_EQ(Output(), std::set<std::string>{"base/"});
  }
}

TEST_F(ExtractTest, SafeNamesAndTheCallersOwnNameAreWritten) {
  CreateDir(Path("base"));
  Open({Stored("../up.txt", "1"), Stored("docs/./a..b.txt", "2"), Stored(".../x.txt", "3")});
  unzipper_.SetBaseDirectory(Path("base"));
  // Without the path only the name part counts.
  unzipper_.ExtractAt(0, "");
  unzipper_.SetExtractOptions({eoCreateDirs, eoRestorePath});
  unzipper_.ExtractAt(1, "");
  // Three dots are a name like any other; Windows, which would drop them, gets it mapped.
  unzipper_.ExtractAt(2, "");
  // A new name is the caller's choice, even one that leaves the base directory.
  unzipper_.ExtractAt(0, "..\\mine.txt");
  EXPECT_TRUE(failures_.empty());
  const std::string dots = kColonInPaths ? "base/.._/" : "base/.../";
  EXPECT_EQ(Output(), (std::set<std::string>{"base/", "base/up.txt", "base/docs/",
                                             "base/docs/a..b.txt", dots, dots + "x.txt",
                                             "mine.txt"}));
}

// Outside Windows a colon is an ordinary character: names with one are written as they are
// stored, folders included, with the path and without it.
TEST_F(ExtractTest, ColonsAreOrdinaryCharactersOutsideWindows) {
  if (kColonInPaths) GTEST_SKIP() << "Windows refuses every colon (above)";
  CreateDir(Path("base"));
  Open({Stored("notes: 2024.txt", "1"), Stored("C:/12:30 meeting.txt", "2"),
        Stored("d/a:b.txt", "3")});
  unzipper_.SetBaseDirectory(Path("base"));
  unzipper_.SetExtractOptions({eoCreateDirs, eoRestorePath});
  unzipper_.ExtractAt(0, "");
  unzipper_.ExtractAt(1, "");
  unzipper_.SetExtractOptions({eoCreateDirs});
  unzipper_.ExtractAt(2, "");
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(Output(), (std::set<std::string>{"base/", "base/notes: 2024.txt", "base/C:/",
                                             "base/C:/12:30 meeting.txt", "base/a:b.txt"}));
}

}  // namespace

TEST_F(ExtractTest, ExtractToStreamDeliversTheItemsBytes) {
  Open({Stored("a.txt", "one"), Stored("docs/b.txt", "two")});
  TMemoryStream stream;
  unzipper_.ExtractToStream("docs/b.txt", &stream);
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), "two");
  TMemoryStream untouched;
  unzipper_.ExtractToStream("missing", &untouched);
  EXPECT_EQ(untouched.GetSize(), 0);
  EXPECT_TRUE(failures_.empty());
}


// An archive can claim any size; sizing a memory stream to it may run out of memory. That is
// a failure of the item, reported like any other.
TEST_F(ExtractTest, RunningOutOfMemoryIsAFailureOfTheItem) {
  struct ExhaustedMemoryStream : TMemoryStream {
    void SetSize(int64_t) override { throw std::bad_alloc(); }
  };
  Open({Stored("a.txt", "one")});
  ExhaustedMemoryStream stream;
  unzipper_.ExtractToStream("a.txt", &stream);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].name, "a.txt");
  EXPECT_EQ(failures_[0].errorClass, ecOther);
  EXPECT_EQ(failures_[0].errorCode, 0);
}

// The extractor gives each item its outcome instead of raising it: what a program that runs
// items on several threads reports, in the archive's order, as one thread would.
TEST_F(ExtractTest, ExtractorGivesEachItemATypedOutcome) {
  Entry unknownMethod = Stored("method.txt", "x");
  unknownMethod.method = 77;
  Open({Stored("new.txt", "one"), Stored("kept.txt", "two"), BadCrc("crc.txt"),
        Stored("../up.txt", "three"), unknownMethod, Stored("big.txt", std::string(100000, 'x'))});
  WriteAll(Path("kept.txt"), "mine");
  const TAbConfirmOverwriteEvent keep = [](std::string&, bool& confirm) { confirm = false; };
  bool abort = false;
  const TAbProgressEvent progress = [&abort](uint8_t, bool& stop) { stop = abort; };
  TFileStream source(Path("t.zip"), fmOpenRead | fmShareDenyNone);
  TAbExtractContext context;
  context.Source = &source;
  context.BaseDirectory = temp_.Root();
  context.Options = {eoCreateDirs, eoRestorePath};
  context.OnConfirmOverwrite = &keep;
  context.OnProgress = &progress;
  TAbExtractor extractor(context);

  struct Case {
    int index;
    TAbOutcomeKind kind;
    TAbErrorClass errorClass;
    int32_t errorCode;
    const char* path;  // the end of the outcome's path; null: none
  };
  const Case cases[] = {
      {0, TAbOutcomeKind::Done, ecOther, 0, "new.txt"},
      {1, TAbOutcomeKind::Kept, ecOther, 0, "kept.txt"},
      {2, TAbOutcomeKind::Failed, ecEngine, AbZipBadCRC, "crc.txt"},
      {3, TAbOutcomeKind::Failed, ecEngine, AbUnsafePath, nullptr},
      {4, TAbOutcomeKind::Failed, ecEngine, AbUnsupportedMethod, "method.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const TAbItemOutcome outcome = extractor.Extract(*unzipper_.GetItem(c.index),
                                                     unzipper_.GetItem(c.index)->GetFileName());
    EXPECT_EQ(outcome.Kind, c.kind);
    EXPECT_EQ(outcome.Failure.ErrorClass, c.errorClass);
    EXPECT_EQ(outcome.Failure.ErrorCode, c.errorCode);
    EXPECT_EQ(static_cast<bool>(outcome.Failure.Error), c.kind == TAbOutcomeKind::Failed);
    if (c.path) {
      EXPECT_TRUE(outcome.Path.ends_with(c.path)) << outcome.Path;
    } else {
      EXPECT_TRUE(outcome.Path.empty()) << outcome.Path;
    }
  }
  // The CRC the data had, for unzip's words, on extraction as on a test.
  EXPECT_EQ(extractor.Extract(*unzipper_.GetItem(2), "crc.txt").Failure.FoundCrc,
            zipbuilder::Crc32("new data"));
  EXPECT_EQ(extractor.Test(*unzipper_.GetItem(2)).Failure.FoundCrc, zipbuilder::Crc32("new data"));
  EXPECT_EQ(extractor.Test(*unzipper_.GetItem(0)).Kind, TAbOutcomeKind::Done);

  // Stopped by its progress handler: aborted, and nothing of it left.
  abort = true;
  const TAbItemOutcome stopped = extractor.Extract(*unzipper_.GetItem(5), "big.txt");
  EXPECT_EQ(stopped.Kind, TAbOutcomeKind::Aborted);
  EXPECT_TRUE(stopped.Failure.Aborted);
  EXPECT_EQ(Output(), (std::set<std::string>{"new.txt", "kept.txt"}));
  EXPECT_EQ(ReadAll(Path("kept.txt")), "mine");
  // Nothing went through the archive's failure event.
  EXPECT_TRUE(failures_.empty());
}
