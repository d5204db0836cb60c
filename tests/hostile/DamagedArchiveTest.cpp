// A small valid archive (stored, deflated and enciphered items) cut at every length and with
// every byte flipped once: each variant is loaded, tested and extracted. It fails with one
// of the engine's or the platform's errors or yields correct files; no partial file, nothing
// outside the output folder.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "archive/AbExcept.h"
#include "hostile/HostileSupport.h"

using namespace tav;

namespace {

using hostile::Archive;
using hostile::Entry;

Archive SmallArchive() {
  Archive archive;
  Entry stored;
  stored.name = "a.txt";
  stored.data = "plain stored text\n";
  Entry deflated;
  deflated.name = "d/b.txt";
  deflated.method = 8;
  deflated.data = hostile::DeflateFixed("deflated!", 2);
  deflated.plain = "deflated!" + std::string(2 * 258, '!');
  archive.entries = {stored, deflated, hostile::EncryptedStored("c.txt", "secret text", "pw")};
  return archive;
}

hostile::RunOptions Options() {
  hostile::RunOptions options;
  options.password = "pw";
  return options;
}

// What must hold for any variant: files are whole items, failures are known kinds.
void ExpectSound(const hostile::Outcome& outcome, const std::set<std::string>& contents) {
  EXPECT_TRUE(outcome.strays.empty()) << outcome.strays.front();
  for (const auto& [name, content] : outcome.files)
    EXPECT_EQ(contents.count(content), 1u) << name << ": " << content.size() << " bytes";
  for (const hostile::Failure& f : outcome.failures) EXPECT_NE(f.errorClass, ecOther) << f.name;
}

TEST(DamagedArchive, TheValidArchiveExtractsWhole) {
  const Archive archive = SmallArchive();
  const hostile::Outcome outcome = hostile::Run(archive.Build(), Options());
  ASSERT_TRUE(outcome.loaded) << outcome.loadError;
  EXPECT_EQ(outcome.testsPassed, 3);
  const std::map<std::string, std::string> expected = {{"a.txt", archive.entries[0].Content()},
                                                       {"d/b.txt", archive.entries[1].Content()},
                                                       {"c.txt", archive.entries[2].Content()}};
  EXPECT_EQ(outcome.files, expected);
}

TEST(DamagedArchive, EveryTruncationFailsToLoad) {
  const std::string bytes = SmallArchive().Build();
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const hostile::Outcome outcome = hostile::Run(bytes.substr(0, length), Options());
    EXPECT_TRUE(outcome.strays.empty());
    EXPECT_TRUE(outcome.files.empty());
    if (length == 0) {
      // An empty file is an empty archive.
      EXPECT_TRUE(outcome.loaded);
      EXPECT_EQ(outcome.items, 0);
    } else {
      EXPECT_FALSE(outcome.loaded);
      // No end record left, or one cut short: the ZIP error or the stream's read error.
      if (outcome.loadErrorCode != AbErrZipInvalid) {
        EXPECT_EQ(outcome.loadError, "Stream read error");
      }
    }
  }
}

TEST(DamagedArchive, EveryFlippedByteEndsInAnErrorOrWholeFiles) {
  const Archive archive = SmallArchive();
  const std::string bytes = archive.Build();
  std::set<std::string> contents;
  for (const Entry& e : archive.entries) contents.insert(e.Content());
  for (size_t at = 0; at < bytes.size(); ++at) {
    SCOPED_TRACE(at);
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
    const hostile::Outcome outcome = hostile::Run(damaged, Options());
    ExpectSound(outcome, contents);
  }
}

}  // namespace
