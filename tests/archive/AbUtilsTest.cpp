#include "archive/AbUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/SysUtils.h"

using namespace tav;

namespace {

TEST(AbUtils, Percentage) {
  const struct {
    int32_t part, whole;
    int expected;
  } cases[] = {
      {1, 3, 33},
      {3, 3, 100},
      {5, 3, 100},
      {7, 0, 0},
      {7, -5, 0},
      {0, 10, 0},
      {-5, 10, 0},
      {16383999, 16384000, 99},       // the largest whole that is not scaled
      {5000000, 20000000, 24},        // scaled: 19531 * 100 / 78125
      {2147483646, 2147483647, 100},  // both scale to 8388608
      {1073741824, 2147483647, 50},
      {2147483647, 2147483647, 100},
      {-2147483647 - 1, 100, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AbPercentage(c.part, c.whole), c.expected) << c.part << " / " << c.whole;
}

TEST(AbUtils, ReverseBits) {
  const struct {
    uint16_t in, out;
  } cases[] = {{0x0000, 0x0000}, {0x0001, 0x8000}, {0x8000, 0x0001}, {0x1234, 0x2C48},
               {0x00FF, 0xFF00}, {0xFFFF, 0xFFFF}, {0xA5C3, 0xC3A5}};
  for (const auto& c : cases) {
    uint16_t w = c.in;
    AbReverseBits(w);
    EXPECT_EQ(w, c.out) << std::hex << c.in;
  }
}

// The matcher as its rules read: backtracking by recursion, shortest span first.
bool ReferenceMatch(const std::string& s, std::size_t i, const std::string& p, std::size_t j) {
  for (;; ++i, ++j) {
    if (i > s.size() && j > p.size()) return true;
    if (j > p.size()) return false;
    if (p[j - 1] == '*') {
      if (j == p.size()) return true;
      for (std::size_t k = i; k <= s.size() + 1; ++k)
        if (ReferenceMatch(s, k, p, j + 1)) return true;
      return false;
    }
    if (i > s.size() || (p[j - 1] != '?' && p[j - 1] != s[i - 1])) return false;
  }
}

TEST(AbUtils, PatternMatchTable) {
  const struct {
    const char* source;
    const char* pattern;
    bool match;
  } cases[] = {
      {"ABC", "*.*", true},   {"ABC", "*", true},      {"ABC", "A*", true},
      {"ABC", "*C", true},    {"ABC", "A?C", true},    {"ABC", "ABC*", true},
      {"ABC", "A**", true},   {"ABC", "A?", false},    {"ABC", "AB", false},
      {"ABC", "?ABC", false}, {"ABC", "ABCD", false},  {"", "*", false},
      {"", "", true},         {"ABC", "", false},      {"A.B", "*.B", true},
      {"AB", "*.*", true},    {"AB", "*.?", false},    {"AXBXC", "*X*C", true},
      {"ABC", "**C", true},   {"ABC", "*B", false},    {"abc", "ABC", false},
      {"A*C", "A*C", true},   {"ABXBC", "A*BC", true}, {"ABXBD", "A*BC", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AbPatternMatch(c.source, 1, c.pattern, 1), c.match)
        << '"' << c.source << "\" against \"" << c.pattern << '"';
  // From a later position of either text.
  EXPECT_TRUE(AbPatternMatch("XXABC", 3, "YA*", 2));
  EXPECT_FALSE(AbPatternMatch("XXABC", 3, "YB*", 2));
}

TEST(AbUtils, PatternMatchAgreesWithTheRecursiveRules) {
  // Every source and pattern up to four characters over small alphabets.
  const auto all = [](const std::string& alphabet, std::size_t maxLength) {
    std::vector<std::string> texts{""};
    for (std::size_t from = 0; texts.back().size() < maxLength;) {
      const std::size_t to = texts.size();
      for (std::size_t k = from; k < to; ++k)
        for (char c : alphabet) texts.push_back(texts[k] + c);
      from = to;
    }
    return texts;
  };
  const auto sources = all("AB.", 4);
  const auto patterns = all("A*?.", 4);
  for (const auto& s : sources) {
    if (s.empty()) continue;
    for (const auto& p : patterns) {
      if (p.empty() || p == "*" || p == "*.*") continue;
      ASSERT_EQ(AbPatternMatch(s, 1, p, 1), ReferenceMatch(s, 1, p, 1)) << s << " / " << p;
    }
  }
  // Many stars against a long name that fails at its end stays quick.
  EXPECT_FALSE(AbPatternMatch(std::string(200, 'A'), 1, "*A*A*A*A*A*A*A*A*A*A*A*B", 1));
}

TEST(AbUtils, FileMatch) {
  const struct {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"DIR\\FILE.TXT", "*.TXT", true},
      {"FILE.TXT", "DIR\\*.TXT", false},
      {"file.txt", "FILE.TXT", true},
      {"dir\\sub\\file.txt", "DIR\\S*\\*.TXT", true},
      {"dir\\sub\\file.txt", "DIR\\*.TXT", false},
      {"Tav2L.exe", "tav2l.EXE", true},
      {"Tav2L.exe", "Tav2L.ex", false},
      {"\xE9t\xE9.txt", "\xC9T\xC9.TXT", false},  // only ASCII letters fold
      {"README", "*.*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AbFileMatch(c.name, c.mask), c.match) << c.name << " / " << c.mask;
}

TEST(AbUtils, FindNthSlashAndPathType) {
  const struct {
    const char* path;
    int32_t n, length;
  } slashes[] = {{"C:\\A\\B", 2, 4}, {"C:\\A\\B", 1, 2}, {"C:\\A\\B", 3, 6},
                 {"ABC", 1, 3},      {"", 1, 0},         {"\\\\s\\h\\d", 4, 5}};
  for (const auto& c : slashes) EXPECT_EQ(AbFindNthSlash(c.path, c.n), c.length) << c.path;

  std::string name = "a/b\\c/d";
  AbUnfixName(name);
  EXPECT_EQ(name, "a\\b\\c\\d");
}

TEST(AbUtils, ParseFileName) {
  struct Case {
    const char* spec;
    const char* drive;
    const char* path;
    const char* file;
  };
  const Case cases[] = {
      {"C:\\Dir\\Sub\\file.txt", "C:", "Dir\\Sub\\", "file.txt"},
      {"\\\\srv\\share\\d\\f.txt", "\\\\srv\\share", "d\\", "f.txt"},
      // A drive without a folder on Windows; elsewhere the colon is part of the name.
      kColonInPaths ? Case{"C:file.txt", "C:", "", "file.txt"}
                    : Case{"C:file.txt", "(kept)", "", "C:file.txt"},
      {"C:/Dir/file.txt", "C:", "Dir\\", "file.txt"},
      {"\\\\srv\\f.txt", "\\\\srv\\", "", "f.txt"},  // no share: the whole path is taken
      {"Dir\\file.txt", "(kept)", "Dir\\", "file.txt"},
      {"file.txt", "(kept)", "", "file.txt"},
      {"", "(kept)", "", ""},
  };
  for (const auto& c : cases) {
    std::string drive = "(kept)", path = "x", file = "y";
    AbParseFileName(c.spec, drive, path, file);
    EXPECT_EQ(drive, c.drive) << c.spec;
    EXPECT_EQ(path, c.path) << c.spec;
    EXPECT_EQ(file, c.file) << c.spec;
  }
}

// A fresh folder under the system's temporary folder, removed afterwards, in the engine's
// path form ("\" between folders).
class AbUtilsFolders : public testing::Test {
 protected:
  void SetUp() override {
    const auto base = std::filesystem::temp_directory_path();
    std::random_device seed;
    root_ = base / ("tav-abutils-" + std::to_string(seed()));
    std::filesystem::create_directories(root_);
    rootPath_ = root_.string();
    AbUnfixName(rootPath_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string Engine(const std::string& relative) const { return rootPath_ + "\\" + relative; }
  bool IsFolder(const std::string& relative) const {
    auto native = relative;
    for (char& c : native)
      if (c == '\\') c = '/';
    return std::filesystem::is_directory(root_ / native);
  }

  std::filesystem::path root_;
  std::string rootPath_;
};

TEST_F(AbUtilsFolders, DirectoryExists) {
  std::ofstream(root_ / "file.txt") << "x";
  EXPECT_TRUE(AbDirectoryExists(rootPath_));
  EXPECT_FALSE(AbDirectoryExists(Engine("file.txt")));
  EXPECT_FALSE(AbDirectoryExists(Engine("missing")));
  EXPECT_FALSE(AbDirectoryExists(Engine("*")));
  EXPECT_FALSE(AbDirectoryExists(rootPath_ + "?"));
  EXPECT_FALSE(AbDirectoryExists(""));
}

TEST_F(AbUtilsFolders, CreateDirectoryMakesEveryMissingParent) {
  AbCreateDirectory(Engine("X\\Y\\Z"));
  EXPECT_TRUE(IsFolder("X/Y/Z"));
  AbCreateDirectory(Engine("X\\Y\\Z"));  // exists: nothing to do
  AbCreateDirectory(Engine("X\\W\\"));   // a trailing backslash
  EXPECT_TRUE(IsFolder("X/W"));

  // Deeper than 255 characters in all: created where the system allows such paths, else a
  // clear error with the system's code (Windows without long-path support).
  std::string deep;
  for (int k = 0; k < 30; ++k) deep += (k ? "\\" : "") + std::string("folder") + std::to_string(k);
  ASSERT_GT(Engine(deep).size(), 255u);
  try {
    AbCreateDirectory(Engine(deep));
    EXPECT_TRUE(AbDirectoryExists(Engine(deep)));
  } catch (const EInOutError& e) {
    EXPECT_NE(e.ErrorCode, 0);
  }
  // The C++ library cannot remove what lies past MAX_PATH on Windows: the chain goes first,
  // deepest first, through the engine's own calls.
  for (std::string folder = deep; !folder.empty();) {
    RemoveDir(Engine(folder));
    const std::size_t parent = folder.rfind('\\');
    folder.resize(parent == std::string::npos ? 0 : parent);
  }
}

TEST_F(AbUtilsFolders, CreateDirectoryRelativeToTheCurrentFolder) {
  // Every missing folder of a relative path, "." components included, as for an archive
  // without folder entries extracted into the current folder.
  const std::string saved = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(rootPath_));
  for (const std::string path : {"R\\S\\T", "D\\.\\E", "F\\"}) {
    try {
      AbCreateDirectory(path);
    } catch (const EInOutError& e) {
      ADD_FAILURE() << path << ": " << e.Message();
    }
  }
  SetCurrentDir(saved);
  EXPECT_TRUE(IsFolder("R/S/T"));
  EXPECT_TRUE(IsFolder("D/E"));
  EXPECT_TRUE(IsFolder("F"));
}

TEST_F(AbUtilsFolders, LongPathsAreCheckedWhole) {
  // The first 255 characters name an existing folder; the whole path does not.
  std::string padded = rootPath_ + "\\";
  padded.resize(std::max<std::size_t>(padded.size(), 256), '\\');
  EXPECT_FALSE(AbDirectoryExists(padded + "missing"));
}

TEST_F(AbUtilsFolders, CreateDirectoryUnderAFileFails) {
  std::ofstream(root_ / "file.txt") << "x";
  try {
    AbCreateDirectory(Engine("file.txt\\sub"));
    ADD_FAILURE() << "created a folder under a file";
  } catch (const EInOutError& e) {
    EXPECT_NE(e.ErrorCode, 0);
    EXPECT_EQ(e.Message(), SysErrorMessage(e.ErrorCode));
  }
}

TEST(AbUtils, PadLockStaysUnlockedInASingleThreadedProcess) {
  if (IsMultiThread()) GTEST_SKIP() << "another test made the process multi-threaded";
  TAbPadLock lock;
  lock.SetLocked(true);
  EXPECT_FALSE(lock.GetLocked());
  lock.SetLocked(false);
  lock.SetLocked(false);  // an unbalanced release does nothing
  EXPECT_FALSE(lock.GetLocked());
}

}  // namespace
