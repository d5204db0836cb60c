// The unzipper component: defaults, opening and closing, setters that keep an open archive in
// step, event forwarding with the component as Sender, and the password request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZipBuilder.h"
#include "archive/AbUnZper.h"
#include "common/TempFolder.h"
#include "common/TestFiles.h"

using namespace tav;

namespace {

using zipbuilder::Entry;

// Only name and data are set; the builder's defaults do the rest. Method 0 with clear flags makes
// a plain stored item, and because crcGiven stays false the CRC is computed from the data.
Entry Stored(const std::string& name, const std::string& data) {
  Entry e;
  e.name = name;
  e.data = data;
  return e;
}

// The archive is always t.zip in the given folder, so a second call with the same folder would
// replace the first archive. Entries keep their order, which is why the tests can address items by
// index.
std::string MakeArchive(const TempFolder& temp, const std::vector<Entry>& entries) {
  zipbuilder::Archive archive;
  archive.entries = entries;
  const std::string path = temp.Path("t.zip");
  WriteAll(path, archive.Build());
  return path;
}

// Queries on a component with no archive answer with neutral values (0, -1, an empty string, null,
// asInvalid) instead of raising.
TEST(UnZipperTest, DefaultsAndQueriesWithoutAnArchive) {
  TAbUnZipper unzipper(nullptr);
  EXPECT_EQ(unzipper.GetExtractOptions(), TAbExtractOptions{eoCreateDirs});
  EXPECT_EQ(unzipper.GetPasswordRetries(), 3);
  EXPECT_EQ(unzipper.GetPassword(), "");
  EXPECT_EQ(unzipper.GetBaseDirectory(), "");
  EXPECT_EQ(unzipper.GetFileName(), "");
  EXPECT_EQ(unzipper.GetVersion(), "2.01");
  // Setting the version is accepted but has no effect: the value read back is still 2.01.
  unzipper.SetVersion("9.99");
  EXPECT_EQ(unzipper.GetVersion(), "2.01");
  EXPECT_EQ(unzipper.GetCount(), 0);
  EXPECT_EQ(unzipper.FindFile("a.txt"), -1);
  EXPECT_EQ(unzipper.FindItem(nullptr), -1);
  EXPECT_EQ(unzipper.GetStatus(), asInvalid);
  EXPECT_EQ(unzipper.GetZipArchive(), nullptr);
  EXPECT_EQ(unzipper.GetZipfileComment(), "");
}

TEST(UnZipperTest, MissingFileLeavesNoArchiveAndRequestsRefuse) {
  TempFolder temp;
  TAbUnZipper unzipper(nullptr);
  int changes = 0;
  unzipper.OnChange = [&](void* sender) {
    EXPECT_EQ(sender, &unzipper);
    ++changes;
  };
  // Opening a missing file does not raise. The change is still reported once, although no archive
  // results from it.
  unzipper.OpenArchive(temp.Path("missing.zip"));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(unzipper.GetZipArchive(), nullptr);
  EXPECT_EQ(unzipper.GetCount(), 0);
  EXPECT_EQ(unzipper.FindFile("a.txt"), -1);
  EXPECT_EQ(unzipper.GetStatus(), asInvalid);
  TMemoryStream stream;
  // Anything that needs an archive to act on raises EAbNoArchive. GetItem belongs to this group,
  // while GetCount and FindFile above merely answer 0 and -1.
  EXPECT_THROW(unzipper.ExtractAt(0, ""), EAbNoArchive);
  EXPECT_THROW(unzipper.ExtractFiles("*"), EAbNoArchive);
  EXPECT_THROW(unzipper.ExtractFilesEx("*", ""), EAbNoArchive);
  EXPECT_THROW(unzipper.ExtractTaggedItems(), EAbNoArchive);
  EXPECT_THROW(unzipper.ExtractToStream("a.txt", &stream), EAbNoArchive);
  EXPECT_THROW(unzipper.TestTaggedItems(), EAbNoArchive);
  EXPECT_THROW(unzipper.TagItems("*"), EAbNoArchive);
  EXPECT_THROW(unzipper.UnTagItems("*"), EAbNoArchive);
  EXPECT_THROW(unzipper.ClearTags(), EAbNoArchive);
  EXPECT_THROW(unzipper.GetItem(0), EAbNoArchive);
}

TEST(UnZipperTest, OpensAValidArchiveAndClosesIt) {
  TempFolder temp;
  const std::string path = MakeArchive(temp, {Stored("a.txt", "1"), Stored("Dir/Name.exe", "2")});
  TAbUnZipper unzipper(nullptr);
  unzipper.OpenArchive(path);
  ASSERT_NE(unzipper.GetZipArchive(), nullptr);
  EXPECT_EQ(unzipper.GetCount(), 2);
  // The entry was written as Dir/Name.exe, so finding it under this spelling shows that the lookup
  // ignores case. Index 1 is its place in the list given to MakeArchive.
  EXPECT_EQ(unzipper.FindFile("dir/name.EXE"), 1);
  EXPECT_EQ(unzipper.FindItem(unzipper.GetItem(1)), 1);
  EXPECT_EQ(unzipper.GetStatus(), asIdle);
  // The archive chose the program's folder; the component's empty base directory wins.
  EXPECT_EQ(unzipper.GetZipArchive()->GetBaseDirectory(), "");

  // The handler is attached only after opening, so the counter sees the change reported by closing
  // and nothing earlier.
  int changes = 0;
  unzipper.OnChange = [&](void*) { ++changes; };
  unzipper.CloseArchive();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(unzipper.GetZipArchive(), nullptr);
  unzipper.CloseArchive();  // no file name: nothing happens
  EXPECT_EQ(changes, 1);
}

TEST(UnZipperTest, FileThatIsNoArchiveRaisesFromOpening) {
  TempFolder temp;
  // A hundred bytes exceed the 22 bytes of a bare end record, so it is the content that gets
  // refused and not the length. Unlike a missing file, this raises.
  WriteAll(temp.Path("not.zip"), std::string(100, 'x'));
  TAbUnZipper unzipper(nullptr);
  EXPECT_THROW(unzipper.OpenArchive(temp.Path("not.zip")), EAbZipInvalid);
  EXPECT_EQ(unzipper.GetStatus(), asInvalid);
}

TEST(UnZipperTest, SettersReachTheOpenArchiveAndTheNextOne) {
  TempFolder temp;
  const std::string path = MakeArchive(temp, {Stored("a.txt", "1")});
  // The folder has to exist before the archive is opened, since an open archive refuses a base
  // directory that is not there.
  CreateDir(temp.Path("out"));
  TAbUnZipper unzipper(nullptr);
  // Without an archive only the component changes; the next archive takes the values.
  unzipper.SetPassword("p1");
  unzipper.SetExtractOptions({eoRestorePath});
  unzipper.SetPasswordRetries(5);
  // With no archive open the folder is not checked, and the text is kept exactly as given,
  // trailing backslash included. It must be replaced by a real folder before opening.
  unzipper.SetBaseDirectory("no such folder\\");
  EXPECT_EQ(unzipper.GetBaseDirectory(), "no such folder\\");
  unzipper.SetBaseDirectory(temp.Path("out\\"));
  unzipper.OpenArchive(path);
  auto* archive = static_cast<TAbZipArchive*>(unzipper.GetZipArchive());
  EXPECT_EQ(archive->GetPassword(), "p1");
  EXPECT_EQ(archive->GetExtractOptions(), TAbExtractOptions{eoRestorePath});
  EXPECT_EQ(archive->GetPasswordRetries(), 5);
  // The value was set as out with a trailing backslash; once an archive has taken it, both the
  // archive and the component return it without one.
  EXPECT_EQ(archive->GetBaseDirectory(), temp.Path("out"));
  EXPECT_EQ(unzipper.GetBaseDirectory(), temp.Path("out"));

  // With an archive both change at once; a folder that does not exist is refused.
  unzipper.SetPassword("p2");
  unzipper.SetExtractOptions({eoCreateDirs});
  unzipper.SetPasswordRetries(1);
  EXPECT_THROW(unzipper.SetBaseDirectory(temp.Path("missing")), EAbNoSuchDirectory);
  // An empty base directory is accepted even though it names no folder, so it can be used to clear
  // the setting.
  unzipper.SetBaseDirectory("");
  EXPECT_EQ(archive->GetPassword(), "p2");
  EXPECT_EQ(unzipper.GetPassword(), "p2");
  EXPECT_EQ(archive->GetExtractOptions(), TAbExtractOptions{eoCreateDirs});
  EXPECT_EQ(archive->GetPasswordRetries(), 1);
  EXPECT_EQ(archive->GetBaseDirectory(), "");

  // Each setting is kept once: what is set on the archive is the component's too, and stays
  // with the component for the next archive.
  archive->SetPassword("p3");
  archive->SetExtractOptions({eoRestorePermissions});
  archive->SetPasswordRetries(7);
  archive->SetBaseDirectory(temp.Path("out"));
  EXPECT_EQ(unzipper.GetPassword(), "p3");
  EXPECT_EQ(unzipper.GetExtractOptions(), TAbExtractOptions{eoRestorePermissions});
  EXPECT_EQ(unzipper.GetPasswordRetries(), 7);
  EXPECT_EQ(unzipper.GetBaseDirectory(), temp.Path("out"));
  unzipper.CloseArchive();
  unzipper.OpenArchive(path);
  // The earlier pointer belonged to the archive that was just closed, so it has to be fetched
  // again before use.
  archive = static_cast<TAbZipArchive*>(unzipper.GetZipArchive());
  EXPECT_EQ(archive->GetPassword(), "p3");
  EXPECT_EQ(archive->GetPasswordRetries(), 7);
}

TEST(UnZipperTest, EventsArriveWithTheComponentAsSender) {
  TempFolder temp;
  const std::string path = MakeArchive(temp, {Stored("a.txt", "1"), Stored("b/", "")});
  TAbUnZipper unzipper(nullptr);
  std::vector<std::string> seen;
  auto expectSender = [&](void* sender, const char* event) {
    EXPECT_EQ(sender, &unzipper) << event;
    seen.push_back(event);
  };
  // Handlers are attached before opening because opening itself reports events: progress comes
  // first and load last.
  unzipper.OnLoad = [&](void* sender) { expectSender(sender, "load"); };
  unzipper.OnArchiveProgress = [&](void* sender, uint8_t, bool&) {
    expectSender(sender, "progress");
  };
  unzipper.OnConfirmProcessItem = [&](void* sender, TAbArchiveItem*, TAbProcessType type,
                                      bool& confirm) {
    EXPECT_EQ(type, ptExtract);
    EXPECT_TRUE(confirm);
    expectSender(sender, "confirm");
  };
  unzipper.OnArchiveItemProgress = [&](void* sender, TAbArchiveItem* item, uint8_t, bool&) {
    // Holds only because the folder entry b/ fails before any item progress is reported for it.
    EXPECT_EQ(item->GetFileName(), "a.txt");
    expectSender(sender, "item progress");
  };
  unzipper.OnProcessItemFailure = [&](void* sender, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                      int32_t, const std::string&) {
    expectSender(sender, "failure");
  };
  unzipper.OpenArchive(path);
  EXPECT_EQ(seen.front(), "progress");
  EXPECT_EQ(seen.back(), "load");

  const std::string saved = GetCurrentDir();
  // Base directory and new name are both empty, so extraction writes to the current directory.
  // That is process-wide state, hence it is saved here and restored at the end.
  SetCurrentDir(temp.Root());
  seen.clear();
  unzipper.ExtractAt(0, "");
  // Only the first and last events are checked, so the number of progress reports in between may
  // vary.
  EXPECT_EQ(seen.front(), "confirm");
  EXPECT_EQ(seen.back(), "item progress");
  seen.clear();
  unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
  unzipper.ExtractAt(1, "");  // a folder entry names no file
  // The exact list also proves that no item progress came. ExtractAt returns normally here because
  // a failure handler is attached; without one the failure would be raised.
  EXPECT_EQ(seen, (std::vector<std::string>{"confirm", "failure"}));
  unzipper.CloseArchive();
  SetCurrentDir(saved);
}

// A failed item that no handler hears of is raised, on the component and on an archive used
// without one alike: a request that failed must not pass for one that succeeded. The file
// is not left behind, and the next request runs as before.
TEST(UnZipperTest, FailureWithoutAHandlerIsRaised) {
  TempFolder temp;
  Entry bad = Stored("bad.txt", "payload");
  bad.crcGiven = true;
  // Flipping one bit guarantees a value that differs from the true CRC. crcGiven makes the builder
  // write it to both the local and the central header instead of computing the right one.
  bad.crc = zipbuilder::Crc32("payload") ^ 1;
  const std::string path = MakeArchive(temp, {bad, Stored("good.txt", "fine")});
  const std::string saved = GetCurrentDir();
  SetCurrentDir(temp.Root());
  TAbUnZipper unzipper(nullptr);
  unzipper.OpenArchive(path);
  EXPECT_THROW(unzipper.ExtractAt(0, ""), EAbZipBadCRC);
  EXPECT_THROW(unzipper.ExtractFiles("*.txt"), EAbZipBadCRC);
  EXPECT_FALSE(FileExists(temp.Path("bad.txt")));
  TAbArchive& archive = *unzipper.GetZipArchive();
  // Emptying the archive's own handler takes the component out of the path, so the next call tests
  // the archive raising by itself.
  archive.OnProcessItemFailure = {};
  EXPECT_THROW(archive.ExtractAt(0, ""), EAbZipBadCRC);
  EXPECT_NO_THROW(unzipper.ExtractAt(1, ""));
  EXPECT_TRUE(FileExists(temp.Path("good.txt")));
  unzipper.CloseArchive();
  SetCurrentDir(saved);
}

TEST(UnZipperTest, PasswordRequestReplacesThePassword) {
  const std::string plain = "secret contents";
  Entry e;
  e.name = "s.txt";
  // Bit 0 of the flags marks the entry as encrypted.
  e.flags = 1;
  zipbuilder::Encrypter encrypter("right");
  // Traditional encryption puts 12 bytes before the data: 11 of filler, then the high byte of the
  // CRC, by which a password can be checked. With 15 bytes of plain text, the entry's data is 27
  // bytes.
  std::string header(11, 'h');
  header += static_cast<char>(zipbuilder::Crc32(plain) >> 24);
  // Header and text go through one call because the keys advance with every plain byte;
  // enciphering them separately from fresh keys would not decrypt.
  e.data = encrypter.Encrypt(header + plain);
  // The CRC must be that of the plain text. Left to itself the builder would compute it over the
  // enciphered bytes.
  e.crcGiven = true;
  e.crc = zipbuilder::Crc32(plain);
  TempFolder temp;
  const std::string path = MakeArchive(temp, {e});

  TAbUnZipper unzipper(nullptr);
  unzipper.SetPassword("wrong");
  int asked = 0;
  unzipper.OnNeedPassword = [&](void* sender, std::string& newPassword) {
    EXPECT_EQ(sender, &unzipper);
    ++asked;
    newPassword = "right";
  };
  unzipper.SetBaseDirectory(temp.Root());
  unzipper.OpenArchive(path);
  unzipper.ExtractAt(0, "");
  EXPECT_EQ(ReadAll(temp.Path("s.txt")), plain);
  // The first answer was right, so there is no second request, and the new password replaces the
  // wrong one in both the component and the archive.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(unzipper.GetPassword(), "right");
  EXPECT_EQ(static_cast<TAbZipArchive*>(unzipper.GetZipArchive())->GetPassword(), "right");
}

TEST(UnZipperTest, LoadingAndDesigningStates) {
  TempFolder temp;
  const std::string path = MakeArchive(temp, {Stored("a.txt", "1")});
  TAbBaseComponent form(nullptr);
  // The form is declared first and so outlives the component it owns. Its loading and designing
  // states reach the component through this ownership.
  TAbUnZipper unzipper(&form);
  EXPECT_EQ(unzipper.GetOwner(), &form);
  int changes = 0;
  unzipper.OnChange = [&](void*) { ++changes; };
  // While its owner loads, the file name already opens the archive; Loaded reports a change.
  form.BeginLoading();
  unzipper.SetFileName(path);
  EXPECT_EQ(unzipper.GetCount(), 1);
  EXPECT_EQ(changes, 1);
  form.EndLoading();
  EXPECT_EQ(changes, 2);
  // While designing, the name is only stored.
  form.SetDesigning(true);
  unzipper.SetFileName("");
  EXPECT_EQ(unzipper.GetFileName(), "");
  // The name is empty now, yet the archive opened earlier is still there with its one item.
  EXPECT_EQ(unzipper.GetCount(), 1);
}

}  // namespace
