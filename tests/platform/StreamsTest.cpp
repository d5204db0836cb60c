#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "common/TempFolder.h"

TEST(MemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream stream;
  stream.WriteBuffer("hello world", 11);
  EXPECT_EQ(stream.GetSize(), 11);
  EXPECT_EQ(stream.Seek(-5, soFromEnd), 6);
  char word[6] = {};
  EXPECT_EQ(stream.Read(word, 100), 5);
  EXPECT_STREQ(word, "world");
  EXPECT_EQ(stream.Read(word, 1), 0);
  EXPECT_EQ(stream.Seek(-3, soFromCurrent), 8);
  stream.SetSize(4);
  EXPECT_EQ(stream.GetPosition(), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.Memory()), 4), "hell");
}

TEST(MemoryStream, ReadBufferPastTheEndIsAFilerError) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  stream.SetPosition(1);
  char buffer[8];
  EXPECT_THROW(stream.ReadBuffer(buffer, 3), EReadError);
  try {
    stream.SetPosition(0);
    stream.ReadBuffer(buffer, 4);
    FAIL();
  } catch (const EFilerError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

TEST(FileStream, CreateWriteReopenAndRead) {
  TempFolder folder;
  const std::string name = folder.Path("data.bin");
  {
    TFileStream out(name, fmCreate);
    out.WriteBuffer("0123456789", 10);
    EXPECT_EQ(out.GetSize(), 10);
  }
  TFileStream in(name, fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(in.GetSize(), 10);
  EXPECT_EQ(in.Seek(3, soFromBeginning), 3);
  char buffer[4] = {};
  in.ReadBuffer(buffer, 3);
  EXPECT_STREQ(buffer, "345");
  EXPECT_EQ(in.Seek(-2, soFromEnd), 8);
  EXPECT_EQ(in.Read(buffer, 4), 2);
  EXPECT_THROW(in.ReadBuffer(buffer, 1), EReadError);
}

TEST(FileStream, OpenAndCreateFailuresNameTheFile) {
  TempFolder folder;
  const std::string missing = folder.Path("missing.bin");
  try {
    TFileStream in(missing, fmOpenRead | fmShareDenyNone);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.bin"), std::string::npos) << e.what();
  }
  EXPECT_THROW(TFileStream(folder.Path("no\\such\\dir.bin"), fmCreate), EFCreateError);
}

TEST(ObjectList, OwnsItsObjectsAndChecksIndexes) {
  TObjectList<std::string> list;
  EXPECT_EQ(list.Add(std::make_unique<std::string>("a")), 0);
  EXPECT_EQ(list.Add(std::make_unique<std::string>("b")), 1);
  list.Put(0, std::make_unique<std::string>("c"));
  EXPECT_EQ(*list.Get(0), "c");
  EXPECT_EQ(list.IndexOf(list.Get(1)), 1);
  list.Delete(0);
  EXPECT_EQ(*list.Get(0), "b");
  for (int32_t bad : {-1, 1}) {
    try {
      list.Get(bad);
      FAIL();
    } catch (const EListError& e) {
      EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
}

namespace {
struct Listener {
  int total = 0;
  void Add(int value) { total += value; }
};
}  // namespace

TEST(Event, BoundMethodIsCalledAndUnsetIsSkipped) {
  Listener listener;
  TEvent<int> event(&listener, &Listener::Add);
  ASSERT_TRUE(event);
  EXPECT_EQ(event.Object(), &listener);
  event(5);
  event(2);
  EXPECT_EQ(listener.total, 7);
  TEvent<int> unset;
  EXPECT_FALSE(unset);
  unset(1);  // skipped
}
