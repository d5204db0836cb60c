/*
 * Exercises the platform layer's helpers: splitting of paths, ASCII and code page text, files and
 * folders, DOS time stamps, resources, and folders made without following links. The helpers take
 * paths with backslashes on every system; where links are checked, std::filesystem gives an
 * independent view of the disk. Tests that make files work in a temporary folder of their own. The
 * flush hook and the current directory outlast a single test, so the tests that change them put
 * them back before they end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "common/TempFolder.h"
#include "platform/Classes.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"
#include "platform/detail/TestHooks.h"

using namespace tav;

TEST(PathParts, DirectoryAndNameSplitAtBackslashOrColon) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  };
  // A colon ends a drive on Windows only; elsewhere it belongs to the name.
  const Case colon = kColonInPaths ? Case{"C:file", "C:", "file"} : Case{"C:file", "", "C:file"};
  const Case colonInFolder = kColonInPaths ? Case{"d\\12:30 a.txt", "d\\12:", "30 a.txt"}
                                           : Case{"d\\12:30 a.txt", "d\\", "12:30 a.txt"};
  // The directory keeps its closing separator, so directory and name joined give back the path. A
  // forward slash does not split, and a path that ends in a backslash has an empty name.
  for (const Case& c : {Case{"C:\\Dir\\file.txt", "C:\\Dir\\", "file.txt"}, colon, colonInFolder,
                        Case{"file", "", "file"}, Case{"dir/file", "", "dir/file"},
                        Case{"\\\\srv\\share\\", "\\\\srv\\share\\", ""}, Case{"", "", ""}}) {
    EXPECT_EQ(ExtractFilePath(c.path), c.directory) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
  }
  EXPECT_EQ(ExtractFileExt("a\\b.c\\name.exe"), ".exe");
  EXPECT_EQ(ExtractFileExt("a.b\\name"), "");
}

TEST(Text, AsciiFoldingLeavesOtherBytesAlone) {
  EXPECT_EQ(AsciiUpperCase("abc-XYZ-\xE9"), "ABC-XYZ-\xE9");
  EXPECT_TRUE(SameTextAscii("Tav2L.exe", "TAV2L.EXE"));
  EXPECT_FALSE(SameTextAscii("Tav2L.exe", "Tav2L.exe "));
  // The two bytes are one letter's lower and upper case in Western code pages, yet only ASCII
  // letters are folded.
  EXPECT_FALSE(SameTextAscii("\xE9", "\xC9"));
  EXPECT_EQ(Format("[%d] %s", -7, "x"), "[-7] x");
}

TEST(Text, OemAndUnicodeConversions) {
  EXPECT_EQ(OemToAnsiText("PLAIN.TXT"), "PLAIN.TXT");
  const char16_t word[] = u"Zaż";
  EXPECT_EQ(Utf16ToAnsi(word, 0), "");
#ifdef _WIN32
  // OEM 437's 0x81 is u-umlaut, byte 0xFC in the Western ANSI page Wine runs with.
  EXPECT_EQ(OemToAnsiText("\x81"), "\xFC");
  EXPECT_EQ(Utf8ToAnsi("\xC3\xBC"), "\xFC");
#else
  EXPECT_EQ(OemToAnsiText("\x81\xE1"), "\xC3\xBC\xC3\x9F");
  EXPECT_EQ(Utf16ToAnsi(word, 3), "Za\xC5\xBC");
  // Counts bytes of the result, not UTF-16 units: one each for Z and a, two for the last letter.
  EXPECT_EQ(Utf16ToAnsiLength(word, 3), 4u);
#endif
}

TEST(Files, CreateFindSetAttributesAndDelete) {
  TempFolder folder;
  const std::string sub = folder.Path("sub");
  EXPECT_FALSE(DirectoryExists(sub));
  ASSERT_TRUE(CreateDir(sub));
  EXPECT_TRUE(DirectoryExists(sub));
  EXPECT_FALSE(FileExists(sub));
  EXPECT_FALSE(CreateDir(folder.Path("a\\b")));  // the parent is missing

  const std::string file = sub + "\\f.txt";
  { TFileStream(file, fmCreate).WriteBuffer("x", 1); }
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_EQ(FileGetAttr(file) & faReadOnly, 0);
  EXPECT_EQ(FileSetAttr(file, faReadOnly), 0);
  EXPECT_NE(FileGetAttr(file) & faReadOnly, 0);
  // Setting replaces the attributes instead of adding to them, so naming only faArchive clears
  // read-only.
  EXPECT_EQ(FileSetAttr(file, faArchive), 0);
  EXPECT_EQ(FileGetAttr(file) & faReadOnly, 0);
  EXPECT_EQ(FileGetAttr(folder.Path("none")), -1);

  const std::string moved = sub + "\\g.txt";
  { TFileStream(moved, fmCreate).WriteBuffer("old", 3); }
  EXPECT_TRUE(RenameFileReplacing(file, moved));
  EXPECT_FALSE(FileExists(file));
  TMemoryStream content;
  content.LoadFromFile(moved);
  EXPECT_EQ(content.GetSize(), 1);
  EXPECT_TRUE(FileDelete(moved));
  EXPECT_FALSE(FileDelete(moved));
  EXPECT_TRUE(RemoveDir(sub));
}

TEST(Files, FlushedFileReplacesAnotherDurably) {
  TempFolder folder;
  const std::string file = folder.Path("new.tmp");
  const std::string target = folder.Path("target.exe");
  { TFileStream(target, fmCreate).WriteBuffer("old", 3); }
  {
    TFileStream out(file, fmCreate);
    out.WriteBuffer("new data", 8);
    EXPECT_EQ(FileFlush(out.GetHandle()), 0);
  }
  EXPECT_TRUE(RenameFileReplacingDurably(file, target));
  EXPECT_FALSE(FileExists(file));
  TMemoryStream content;
  content.LoadFromFile(target);
  EXPECT_EQ(content.GetSize(), 8);
  EXPECT_FALSE(RenameFileReplacingDurably(file, target));  // nothing left to rename
  EXPECT_TRUE(FileExists(target));

  int hooked = 0;
  // The hook answers in place of the system: its 5 must come back from FileFlush unchanged. It
  // holds a reference to a local counter, so it has to be removed before the test returns.
  SetFileFlushHook([&](intptr_t) {
    ++hooked;
    return 5;
  });
  {
    TFileStream out(file, fmCreate);
    EXPECT_EQ(FileFlush(out.GetHandle()), 5);
  }
  SetFileFlushHook(nullptr);
  EXPECT_EQ(hooked, 1);
  TFileStream again(file, fmOpenReadWrite);
  EXPECT_EQ(FileFlush(again.GetHandle()), 0);
}

TEST(Files, DosTimeStampThroughAnOpenHandle) {
  TempFolder folder;
  // 300 noons of 2004 (even seconds, as DOS time keeps them), more than are ever kept
  // converted, each given to two files in turn: every file gets its own time.
  const auto noon = [](int day) {
    // At most 28 days of a month are used, so every date exists: day 299 is 20 November.
    const int month = 1 + day / 28, dayOfMonth = 1 + day % 28;
    // The date fills the upper 16 bits (year from 1980, month, day), the time the lower: day 0, 1
    // January 2004, gives 0x3021 and noon 0x6000, together 0x30216000.
    return static_cast<int32_t>(((2004 - 1980) << 9 | month << 5 | dayOfMonth) << 16 | 12 << 11);
  };
  constexpr int kDays = 300;
  for (int i = 0; i < 2 * kDays; ++i) {
    // The second half walks back, from day 299 at i = 300 to day 0 at i = 599. So the last day
    // comes twice running, while the first returns only after all the others have been used.
    const int32_t stamp = noon(i < kDays ? i : 2 * kDays - 1 - i);
    const std::string file = folder.Path("stamp" + std::to_string(i) + ".bin");
    {
      TFileStream out(file, fmCreate);
      out.WriteBuffer("data", 4);
      ASSERT_EQ(FileSetDate(out.GetHandle(), stamp), 0);
    }
    ASSERT_EQ(FileAge(file), stamp) << "file " << i;
  }
}

// The ends of the DOS time's range, and a day past the last second a 32-bit time_t holds (in
// any time zone): a 32-bit build whose system calls took a 32-bit time_t could set the first only.
TEST(Files, DosTimeStampsOverTheWholeRange) {
  const auto dosTime = [](int year, int month, int day, int hour, int minute, int second) {
    // The shift is done unsigned because years from 2044 on reach the top bit: 23:59:58 on 31
    // December 2107 gives 0xFF9FBF7D, a negative int32_t. Seconds are halved, so the cases use
    // even ones.
    return static_cast<int32_t>(static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day) << 16 |
                                static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2));
  };
  TempFolder folder;
  for (const int32_t stamp : {dosTime(1980, 1, 1, 0, 0, 0), dosTime(2038, 1, 20, 3, 14, 8),
                              dosTime(2107, 12, 31, 23, 59, 58)}) {
    SCOPED_TRACE(stamp);
    const std::string file = folder.Path("range.bin");
    {
      TFileStream out(file, fmCreate);
      out.WriteBuffer("data", 4);
      ASSERT_EQ(FileSetDate(out.GetHandle(), stamp), 0);
    }
    EXPECT_EQ(FileAge(file), stamp);
  }
}

TEST(Files, CurrentDirectoryAndProgramPath) {
  TempFolder folder;
  // The current directory belongs to the whole process, so it is saved here and restored before
  // the temporary folder goes and other tests run.
  const std::string before = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(folder.Root()));
  EXPECT_TRUE(SameTextAscii(GetCurrentDir(), folder.Root()));
  EXPECT_TRUE(SameTextAscii(ExpandFileName("x\\..\\y"), folder.Root() + "\\y"));
  ASSERT_TRUE(SetCurrentDir(before));
  const std::string name = ExtractFileName(ProgramPath());
  EXPECT_EQ(name.rfind("platform_tests", 0), 0u) << ProgramPath();
}

TEST(Resources, TheMessageTablesAreCarriedByTheProgram) {
  for (const char* name : {"AB_STRINGS_ENGLISH", "ABSRMGR_STRINGS"}) {
    TResourceInfo info = FindRCDataResource(MainInstance(), name);
    ASSERT_NE(info, nullptr) << name;
    TResourceHandle handle = LoadResourceData(MainInstance(), info);
    ASSERT_NE(handle, nullptr);
    const void* data = LockResourceData(handle);
    // Checked before the bytes are read, since the tag compared next needs four of them and has no
    // terminator to rely on.
    ASSERT_GE(ResourceDataSize(MainInstance(), info), 8u);
    EXPECT_EQ(std::string(static_cast<const char*>(data), 4), "STR0");
    UnlockResourceData(handle);
    FreeResourceData(handle);
  }
  EXPECT_EQ(FindRCDataResource(MainInstance(), "NO_SUCH_TABLE"), nullptr);
}

// The folders of an extracted name are made below the target folder without ever passing
// through a link, whoever made it; the target folder itself may be one.
TEST(Folders, MadeBelowTheTargetNeverThroughALink) {
  if (!kMakesSymbolicLinks) GTEST_SKIP() << "this system makes no links from archives";
  const TempFolder temp;
  const std::filesystem::path root = NativePath(temp.Root());
  std::filesystem::create_directories(root / "target" / "real");
  std::filesystem::create_directories(root / "outside");
  // link leads out of the target and must stop the walk; via is a link to the target itself and
  // serves as the base, which is allowed.
  std::filesystem::create_directory_symlink(root / "outside", root / "target" / "link");
  std::filesystem::create_directory_symlink(root / "target", root / "via");
  { std::ofstream(root / "target" / "file") << "x"; }
  const std::string base = temp.Path("via");
  struct Case {
    const char* folders;
    bool create;
    bool linkOnPath;  // else: made (or found)
  };
  // Order matters: the first case makes real\a\b, which the last one must find without creating
  // anything. An empty name stands for the base itself, and real\..\link\a reaches the link only
  // after going back up.
  const Case cases[] = {
      {"real\\a\\b", true, false}, {"real", false, false},     {"", false, false},
      {"link", true, true},        {"link\\a", true, true},    {"real\\..\\link\\a", true, true},
      {"real\\a\\b", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folders);
    const int32_t code = MakeFoldersBelow(base, c.folders, c.create);
    EXPECT_EQ(IsLinkOnPathError(code), c.linkOnPath) << code;
    if (!c.linkOnPath) {
      EXPECT_EQ(code, 0);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(root / "target" / "real" / "a" / "b"));
  // Following the link for link\a would have made a folder a in here.
  EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));
  // A file in the way, and a missing folder not to be made, fail without a link's error.
  for (const auto& [folders, create] : {std::pair{"file\\a", true}, std::pair{"missing", false}}) {
    const int32_t code = MakeFoldersBelow(base, folders, create);
    EXPECT_NE(code, 0) << folders;
    EXPECT_FALSE(IsLinkOnPathError(code)) << folders;
  }
  EXPECT_FALSE(std::filesystem::exists(root / "target" / "missing"));
  // Links themselves, dangling ones too, made in a folder held open.
  TOpenFolder target;
  // Leaves the folder open in target, and the links below are made in it by a bare name.
  ASSERT_EQ(MakeFoldersBelow(temp.Root(), "target", false, nullptr, &target), 0);
  EXPECT_EQ(MakeSymbolicLinkIn(target, "dangling", "nowhere"), 0);
  EXPECT_TRUE(IsSymbolicLink(temp.Path("target\\dangling")));
  EXPECT_TRUE(PathTaken(temp.Path("target\\dangling")));
  // FileExists looks at what the link leads to, which is not there, while the two checks above see
  // the link itself.
  EXPECT_FALSE(FileExists(temp.Path("target\\dangling")));
  // The name is taken, so the second link fails, and the first keeps leading to nowhere.
  EXPECT_NE(MakeSymbolicLinkIn(target, "dangling", "again"), 0);
  EXPECT_EQ(std::filesystem::read_symlink(root / "target" / "dangling"), "nowhere");
}
