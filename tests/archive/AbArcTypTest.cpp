/*
 * Tests the archive list, its items and the base archive through their public calls, with no
 * archive format involved. Items are built from a name alone and handed to a list; lookups by name
 * then give back indexes, which the later tests use to reach tags, masks and events. Loading is
 * driven by a small subclass whose reading step is a function supplied by each case, so success,
 * plain failure and failure with an invalid status can be told apart. Only the last test opens a
 * real file, found through an environment variable.
 */
#include "archive/AbArcTyp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

using namespace tav;

namespace {

// Builds an item that has nothing but a stored name. The caller owns it until it is passed to a
// list's Add, after which the tests reach it through the plain pointer from Get.
std::unique_ptr<TAbArchiveItem> Item(const std::string& name) {
  auto item = std::make_unique<TAbArchiveItem>();
  item->SetFileName(name);
  return item;
}

// README.TXT and readme.txt must share bucket 31: Find ignores ASCII case, so two spellings it
// treats as equal have to hash to the same place.
TEST(AbArchiveList, GenerateHash) {
  const struct {
    std::string name;
    int32_t bucket;
  } cases[] = {{"", 0}, {"A", 65}, {"AB", 85}, {"README.TXT", 31}, {"readme.txt", 31}};
  for (const auto& c : cases) EXPECT_EQ(TAbArchiveList::GenerateHash(c.name), c.bucket) << c.name;
  // Bytes above 127 and long names stay inside the table.
  for (const std::string& name : {std::string(300, '\xFF'), std::string("\x80\xF0\x0F", 3)}) {
    // The result is a signed number, so the lower bound needs its own check: bytes such as 0xFF
    // are negative where char is signed and could otherwise lead to an index below 0.
    EXPECT_GE(TAbArchiveList::GenerateHash(name), 0);
    EXPECT_LT(TAbArchiveList::GenerateHash(name), TAbArchiveList::BucketCount);
  }
}

// Names added in order, an optional change, then lookups with their expected indexes.
struct ListCase {
  const char* what;
  // The place of a name here is also the index that Add must return for it.
  std::vector<std::string> names;
  // May be null, in which case the list is looked up just as it was filled.
  std::function<void(TAbArchiveList&)> change;
  // Pairs of a name to look up and the index expected for it, -1 meaning not found.
  std::vector<std::pair<std::string, int32_t>> finds;
};

TEST(AbArchiveList, Find) {
  // The name a.txt stands at 3 and at 7, with other names between and before, so a lookup that
  // stopped at the first match would give 3 instead of 7.
  const std::vector<std::string> twoDupes = {"x0", "x1", "x2", "a.txt", "x4", "x5", "x6", "a.txt"};
  const ListCase cases[] = {
      {"empty list", {}, nullptr, {{"a.txt", -1}, {"", -1}}},
      {"ASCII case folds, blanks count",
       {"Tav2L.exe"},
       nullptr,
       {{"TAV2L.EXE", 0}, {"tav2l.exe", 0}, {"Tav2L.exe ", -1}, {"Tav2L", -1}}},
      {"separators differ", {"data/a.txt"}, nullptr, {{"data/a.txt", 0}, {"data\\a.txt", -1}}},
      {"accented letters do not fold",
       {"\xC9t\xE9.txt"},
       nullptr,
       {{"\xC9T\xC9.TXT", -1}, {"\xC9t\xE9.TXT", 0}}},
      {"the later of two items", twoDupes, nullptr, {{"a.txt", 7}, {"x5", 5}}},
      {"clear", {"a", "b"}, [](TAbArchiveList& l) { l.Clear(); }, {{"a", -1}, {"b", -1}}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    TAbArchiveList list;
    for (std::size_t i = 0; i < c.names.size(); ++i)
      EXPECT_EQ(list.Add(Item(c.names[i])), static_cast<int32_t>(i));
    // Calling an empty std::function throws std::bad_function_call, hence the test before the
    // call.
    if (c.change) c.change(list);
    for (const auto& [name, index] : c.finds) EXPECT_EQ(list.Find(name), index) << name;
    // Looks up every item by its own name. A unique name gives i itself and a repeated one a later
    // index: for the a.txt at 3 the answer is 7, so the check is "at least i" and not "equal to
    // i". After Clear the count is 0 and nothing is looked up.
    for (int32_t i = 0; i < list.GetCount(); ++i)
      EXPECT_EQ(list.Find(list.Get(i)->GetFileName()) >= i, true);
  }
}

// The name index grows with the list: every name is found among thousands, and the later of
// two equal names wins.
TEST(AbArchiveList, IndexGrowsWithTheList) {
  constexpr int32_t kCount = 3000;
  TAbArchiveList list;
  // Each name is added twice, 1500 places apart: d/7.txt goes to 7 and to 1507. The lookup below
  // asks in capitals and must get 1507, which tests case folding and the later-wins rule at full
  // size.
  for (int32_t i = 0; i < kCount; ++i) list.Add(Item("d/" + std::to_string(i % 1500) + ".txt"));
  for (int32_t i = 0; i < 1500; ++i)
    ASSERT_EQ(list.Find("D/" + std::to_string(i) + ".TXT"), i + 1500);
}

TEST(AbArchiveList, IndexErrors) {
  TAbArchiveList list;
  EXPECT_EQ(list.GetCount(), 0);
  list.Add(Item("a"));
  list.Add(Item("b"));
  // With two items the valid indexes are 0 and 1, so -1 and 2 are the nearest wrong ones on either
  // side.
  for (int32_t bad : {-1, 2}) EXPECT_THROW(list.Get(bad), EListError);
  try {
    list.Get(2);
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (2)");
  }
  // The refused calls must leave the list as it was: same count, same indexes by name.
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.Find("a"), 0);
  EXPECT_EQ(list.Find("b"), 1);
  EXPECT_EQ(list.Find("c"), -1);
}

// The table fixes how a mask meets a stored name. A drive and root in the mask are ignored, either
// slash fits the other, and case does not count. A mask without a folder matches in any folder,
// but one with a folder needs it: docs\*.txt takes docs/readme.txt and refuses readme.txt. An
// empty mask matches the folder entry docs/ but not a file.
TEST(AbArchiveItem, MatchesStoredName) {
  const struct {
    std::string mask, name;
    bool matches;
  } cases[] = {
      {"C:\\*.exe", "setup.exe", true},
      {"*.txt", "docs/readme.txt", true},
      {"docs\\*.txt", "docs/readme.txt", true},
      {"docs/*.txt", "docs/readme.txt", true},
      {"docs\\*.txt", "readme.txt", false},
      {"*.TXT", "Readme.txt", true},
      {"", "docs/", true},
      {"", "readme.txt", false},
      {"*.exe", "setup.txt", false},
  };
  for (const auto& c : cases) {
    auto item = Item(c.name);
    EXPECT_EQ(item->MatchesStoredName(c.mask), c.matches) << c.mask << " / " << c.name;
  }
}

TEST(AbArchiveItem, PathsAndDiskName) {
  auto item = Item("docs/sub/a.txt");
  // Written with forward slashes on purpose: the mask below uses backslashes and must still match.
  // The mask docs\*.txt fails because the folder is compared from the drive on, not just by its
  // last part.
  item->DiskName = "C:/Out/docs/a.txt";
  EXPECT_EQ(item->GetStoredPath(), "");  // "/" is not a separator of the stored name
  EXPECT_EQ(Item("docs\\a.txt")->GetStoredPath(), "docs\\");
  EXPECT_TRUE(item->MatchesDiskName("C:\\Out\\docs\\*.txt"));
  EXPECT_FALSE(item->MatchesDiskName("docs\\*.txt"));
}

// An archive over a memory stream whose reading is scripted by the test.
class TScriptedArchive : public TAbArchive {
 public:
  TScriptedArchive() : TAbArchive(&stream_, "scripted") {}
  void LoadArchive() override {
    // Noted before the loader runs, since the loader may set another status or throw.
    statusWhileLoading = GetStatus();
    if (loader) loader(*this);
  }
  std::function<void(TScriptedArchive&)> loader;
  // Starts at a value the test does not expect, so finding asBusy afterwards proves that
  // LoadArchive ran and saw it.
  TAbArchiveStatus statusWhileLoading = asInvalid;

 private:
  TMemoryStream stream_;
};

// One scripted load: what the reading step does, whether Load must let an exception out, and the
// status and item count that must remain afterwards.
struct LoadCase {
  const char* what;
  std::function<void(TScriptedArchive&)> loader;
  bool raises;
  TAbArchiveStatus status;
  int32_t items;
};

TEST(AbArchive, LoadStatusAndEvents) {
  const LoadCase cases[] = {
      {"success", [](TScriptedArchive& a) { a.GetItemList().Add(Item("a")); }, false, asIdle, 1},
      {"failure without a status",
       [](TScriptedArchive& a) {
         // The item is added before the throw and is still counted afterwards: a failed load keeps
         // what was read up to then.
         a.GetItemList().Add(Item("a"));
         throw EAbZipInvalid();
       },
       true, asIdle, 1},
      {"failure after asInvalid",
       [](TScriptedArchive& a) {
         // The status has to be set before the throw. Load puts a busy archive back to asIdle when
         // it ends, but must leave asInvalid standing.
         a.SetStatus(asInvalid);
         throw EAbUserAbort();
       },
       true, asInvalid, 0},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedArchive archive;
    EXPECT_EQ(archive.GetStatus(), asIdle);
    EXPECT_TRUE(archive.GetBaseDirectory().empty());
    EXPECT_FALSE(archive.OnProgress);
    int loads = 0;
    void* sender = nullptr;
    // Counts the calls and keeps the sender. The event must come exactly once per Load, even when
    // the load fails, and name the archive itself.
    archive.OnLoad = TAbArchiveEvent([&](void* s) {
      ++loads;
      sender = s;
    });
    archive.loader = c.loader;
    if (c.raises)
      EXPECT_THROW(archive.Load(), EAbException);
    else
      archive.Load();
    EXPECT_EQ(archive.statusWhileLoading, asBusy);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(sender, static_cast<void*>(&archive));
    EXPECT_EQ(archive.GetStatus(), c.status);
    EXPECT_EQ(archive.GetItemCount(), c.items);
    // CheckValid follows the final status, not the exception: after the plain failure the archive
    // is idle again and passes.
    if (c.status == asInvalid)
      EXPECT_THROW(archive.CheckValid(), EAbNoArchive);
    else
      EXPECT_NO_THROW(archive.CheckValid());
  }
}

// Unlock turns asBusy back into asIdle, but a status of asInvalid set while locked has to survive
// it.
TEST(AbArchive, LockKeepsInvalidStatus) {
  TScriptedArchive archive;
  archive.Lock();
  EXPECT_EQ(archive.GetStatus(), asBusy);
  archive.Unlock();
  EXPECT_EQ(archive.GetStatus(), asIdle);
  archive.Lock();
  archive.SetStatus(asInvalid);
  archive.Unlock();
  EXPECT_EQ(archive.GetStatus(), asInvalid);
}

TEST(AbArchive, DispatchPresetsAndSender) {
  TScriptedArchive archive;
  // Add returns the index and Get turns it into a plain pointer. The list keeps ownership, so the
  // pointer is good only while the item stays in it.
  TAbArchiveItem* item = archive.GetItemList().Get(archive.GetItemList().Add(Item("a")));
  // Without handlers: confirmed, not aborted, whatever the caller passed in.
  bool confirm = false, abort = true;
  archive.DoConfirmProcessItem(item, ptExtract, confirm);
  EXPECT_TRUE(confirm);
  archive.DoArchiveProgress(50, abort);
  EXPECT_FALSE(abort);
  // Set to true again before each call, because the call before has just cleared it; otherwise the
  // check would pass even if the preset were missing.
  abort = true;
  archive.DoArchiveItemProgress(item, 50, abort);
  EXPECT_FALSE(abort);
  abort = true;
  archive.DoProgress(50, abort);
  EXPECT_FALSE(abort);
  archive.DoProcessItemFailure(item, ptExtract, ecEngine, 28, "Invalid file - not a PKZip file");

  // With handlers: the archive is the Sender and the answers come back.
  std::vector<std::string> calls;
  archive.OnConfirmProcessItem =
      TAbArchiveItemConfirmEvent([&](void* s, TAbArchiveItem* i, TAbProcessType t, bool& c) {
        EXPECT_EQ(s, static_cast<void*>(&archive));
        calls.push_back("confirm " + i->GetFileName() + " " + std::to_string(t));
        c = false;
      });
  archive.OnArchiveItemProgress = TAbArchiveItemProgressEvent([&](void*, TAbArchiveItem* i,
                                                                  uint8_t p, bool& a) {
    // The item is null when DoProgress runs with no current item, so the handler writes "-" in
    // place of a name.
    calls.push_back("item " + (i ? i->GetFileName() : std::string("-")) + " " + std::to_string(p));
    a = true;
  });
  archive.OnProcessItemFailure = TAbArchiveItemFailureEvent(
      [&](void*, TAbArchiveItem*, TAbProcessType, TAbErrorClass c, int32_t code,
          const std::string& message) {
        calls.push_back("failure " + std::to_string(c) + " " + std::to_string(code) + " " +
                        message);
      });
  // Confirm is still true from the first part, so false afterwards can only have come from the
  // handler.
  archive.DoConfirmProcessItem(item, ptExtract, confirm);
  EXPECT_FALSE(confirm);
  archive.DoProgress(7, abort);  // no current item yet
  archive.SetCurrentItem(item);
  archive.DoProgress(8, abort);
  EXPECT_TRUE(abort);
  archive.DoProcessItemFailure(item, ptExtract, ecInOutError, 5, "Access denied");
  // The numbers are the enum values as text: ptExtract gives 2 and ecInOutError gives 1. The order
  // shows that DoProgress passes on to the item event, first without and then with a current item.
  const std::vector<std::string> expected = {"confirm a 2", "item - 7", "item a 8",
                                             "failure 1 5 Access denied"};
  EXPECT_EQ(calls, expected);
}

TEST(AbArchive, FindAndTags) {
  TScriptedArchive archive;
  for (const char* name : {"a.txt", "b.txt", "c.exe", "dir/a.txt", "A.TXT"})
    archive.GetItemList().Add(Item(name));
  EXPECT_EQ(archive.FindFile("a.txt"), 4);
  EXPECT_EQ(archive.FindFile("DIR/A.TXT"), 3);
  EXPECT_EQ(archive.FindFile("c.exe "), -1);
  EXPECT_EQ(archive.FindItem(archive.GetItem(0)), 4);  // the later item of the same name
  // FindItem searches by the item's name and not by its address, so only an item whose name is not
  // repeated later gets its own index back.
  EXPECT_EQ(archive.FindItem(archive.GetItem(2)), 2);

  // The mask *.txt tags items 0, 1, 3 and 4, the last by ignoring case; b* then takes the tag off
  // item 1 only, which leaves T--TT.
  archive.TagItems("*.txt");
  archive.UnTagItems("b*");
  std::string tags;
  for (int32_t i = 0; i < archive.GetItemCount(); ++i)
    tags += archive.GetItem(i)->Tagged ? 'T' : '-';
  EXPECT_EQ(tags, "T--TT");
  archive.ClearTags();
  for (int32_t i = 0; i < archive.GetItemCount(); ++i) EXPECT_FALSE(archive.GetItem(i)->Tagged);
}

TEST(AbArchive, SetBaseDirectory) {
  const std::string folder = GetCurrentDir();
  const std::string missing = folder + "\\no-such-folder-here";
  TScriptedArchive archive;
  // One trailing backslash is dropped when stored, except where it is the whole path: "\" must not
  // become empty, as an empty value means no base directory.
  const struct {
    std::string value;
    std::string stored;
  } cases[] = {
      {folder + "\\", folder},
      {folder, folder},
      {"", ""},
      {"\\", "\\"},
  };
  for (const auto& c : cases) {
    archive.SetBaseDirectory(c.value);
    EXPECT_EQ(archive.GetBaseDirectory(), c.stored) << c.value;
  }
  // Sets a known good value first, so that the check at the end shows a refused folder leaves the
  // old one in place.
  archive.SetBaseDirectory(folder);
  EXPECT_THROW(archive.SetBaseDirectory(missing), EAbNoSuchDirectory);
  EXPECT_THROW(archive.SetBaseDirectory(missing + "\\"), EAbNoSuchDirectory);
  EXPECT_EQ(archive.GetBaseDirectory(), folder);
}

TEST(AbArchive, FileConstructor) {
  const char* root = std::getenv("TAV_TESTDATA");
  // Stops the test here, since building a std::string from a null pointer is undefined.
  ASSERT_NE(root, nullptr);
  const std::string legacy = std::string(root) + "/legacy/Zip.shrink.zip";
  TAbArchive archive(legacy, fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(archive.GetStatus(), asIdle);
  EXPECT_EQ(archive.GetArchiveName(), legacy);
  EXPECT_EQ(archive.GetOpenMode(), fmOpenRead | fmShareDenyNone);
  EXPECT_TRUE(archive.GetOwnsStream());
  EXPECT_EQ(archive.GetStream()->GetSize(), 71199);
  // The same default as over a stream or through a component: no base directory.
  EXPECT_EQ(archive.GetBaseDirectory(), "");
  // OnProgress is bound to the archive's own item progress.
  archive.OnArchiveItemProgress = TAbArchiveItemProgressEvent(
      [](void*, TAbArchiveItem*, uint8_t progress, bool& abort) { abort = progress > 50; });
  bool abort = false;
  // Goes in through OnProgress and must come out at the item handler above: 60 is over its limit
  // of 50, so abort turns true.
  archive.OnProgress(60, abort);
  EXPECT_TRUE(abort);
  // The base archive reads no format, and it does not write.
  EXPECT_THROW(archive.Load(), EAbstractError);
  EXPECT_EQ(archive.GetStatus(), asIdle);
  EXPECT_NO_THROW(archive.Save());

  EXPECT_THROW(TAbArchive(std::string(root) + "/no-such.zip", fmOpenRead | fmShareDenyNone),
               EFOpenError);
}

}  // namespace
