// Stored names that try to leave the output folder: parent references with either slash,
// absolute names, drives (on Windows) and shares. With the path kept such names are refused;
// without it only their last component is written, inside the folder. Nothing ever lands
// outside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "hostile/HostileSupport.h"
#include "platform/SysUtils.h"

using namespace tav;

namespace {

using hostile::Entry;

struct NameCase {
  const char* stored;
  const char* withoutPath;  // output below the folder without eoRestorePath; "": refused
  const char* withPath;     // with eoRestorePath
};

const NameCase kNames[] = {
    {"../tav-h1.txt", "tav-h1.txt", ""},
    {"..\\tav-h2.txt", "tav-h2.txt", ""},
    {"d/../../tav-h3.txt", "tav-h3.txt", ""},
    {"d/../tav-h4.txt", "tav-h4.txt", ""},
    {"/tav-h5.txt", "tav-h5.txt", ""},
    {"\\tav-h6.txt", "tav-h6.txt", ""},
    // A drive on Windows; elsewhere a folder or file of that name, below the output folder.
    {"C:\\tav-h7.txt", "tav-h7.txt", kColonInPaths ? "" : "C:/tav-h7.txt"},
    {"C:tav-h8.txt", kColonInPaths ? "tav-h8.txt" : "C:tav-h8.txt",
     kColonInPaths ? "" : "C:tav-h8.txt"},
    {"\\\\srv\\share\\tav-h9.txt", "tav-h9.txt", ""},
    {"//srv/share/tav-h10.txt", "tav-h10.txt", ""},
    {"d\\..\\..\\tav-h11.txt", "tav-h11.txt", ""},
    {"..", "", ""},
    {"d/tav-h12.txt", "tav-h12.txt", "d/tav-h12.txt"},
};

// Where a faulty engine would put the absolute names (and the parent references, since the
// test's folder lies below the current directory).
const std::vector<std::string> kOutside = {"\\tav-h5.txt", "\\tav-h6.txt", "C:\\tav-h7.txt",
                                           "\\tav-h9.txt", "\\tav-h10.txt"};

std::string ArchiveOfAllNames() {
  hostile::Archive archive;
  for (const NameCase& c : kNames) {
    Entry e;
    e.name = c.stored;
    e.data = std::string("payload of ") + c.stored;
    archive.entries.push_back(e);
  }
  return archive.Build();
}

TEST(HostileNames, NothingLeavesTheOutputFolder) {
  const std::string bytes = ArchiveOfAllNames();
  for (const bool restorePath : {false, true}) {
    for (const bool baseDirectory : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "restorePath " << restorePath << ", baseDirectory " << baseDirectory);
      hostile::RunOptions options;
      options.restorePath = restorePath;
      options.baseDirectory = baseDirectory;
      const hostile::Outcome outcome = hostile::Run(bytes, options, kOutside);
      ASSERT_TRUE(outcome.loaded) << outcome.loadError;
      EXPECT_TRUE(outcome.strays.empty()) << outcome.strays.front();

      std::map<std::string, std::string> expected;
      size_t refused = 0;
      for (const NameCase& c : kNames) {
        const std::string path = restorePath ? c.withPath : c.withoutPath;
        if (path.empty())
          ++refused;
        else
          expected[path] = std::string("payload of ") + c.stored;
      }
      EXPECT_EQ(outcome.files, expected);
      ASSERT_EQ(outcome.failures.size(), refused);
      for (const hostile::Failure& f : outcome.failures) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.errorClass, ecEngine);
        // ".." as a whole name is no file name at all, whether refused as unsafe or not.
        if (f.name != "..") {
          EXPECT_EQ(f.errorCode, AbUnsafePath);
        }
      }
    }
  }
}

}  // namespace
