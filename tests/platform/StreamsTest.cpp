/*
 * Takes the memory, file and buffered file streams, the owning object list and the bound event
 * through small scenarios whose positions and sizes can be worked out by hand. Read may return
 * fewer bytes than asked, while ReadBuffer raises an error when it can't fill the request. File
 * tests work in a temporary folder and end the writing stream's scope before another stream opens
 * the file. The buffered stream is compared step by step with the plain one, then judged by what a
 * plain stream finds in the file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "common/TempFolder.h"

using namespace tav;

TEST(MemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream stream;
  stream.WriteBuffer("hello world", 11);
  EXPECT_EQ(stream.GetSize(), 11);
  EXPECT_EQ(stream.Seek(-5, soFromEnd), 6);
  char word[6] = {};
  // Asks for 100 bytes with a six-byte array: only five lie between position 6 and the end, so
  // they fit, and the zeroed sixth byte ends the string.
  EXPECT_EQ(stream.Read(word, 100), 5);
  EXPECT_STREQ(word, "world");
  EXPECT_EQ(stream.Read(word, 1), 0);
  EXPECT_EQ(stream.Seek(-3, soFromCurrent), 8);
  // The position stands at 8, past the new size, so it has to come back to 4.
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
  // The same kind of failure must also be catchable as EFilerError; an unrelated type would leave
  // the try block and fail the test.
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

// The buffered stream must answer every read and seek exactly as the plain file stream does:
// a random walk of both over one file, with buffers smaller and larger than the pieces read.
TEST(BufferedFileStream, ReadsAndSeeksLikeThePlainFileStream) {
  TempFolder folder;
  const std::string name = folder.Path("data.bin");
  std::string content(5000, '\0');
  // i * 7 alone repeats every 256 bytes; i / 251 shifts later stretches, so byte 256 is 1 where
  // byte 0 is 0 and a read from the wrong place shows.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  {
    TFileStream out(name, fmCreate);
    out.WriteBuffer(content.data(), static_cast<int32_t>(content.size()));
  }
  for (const int32_t bufferSize : {1, 7, 512, 65536}) {
    TFileStream plain(name, fmOpenRead | fmShareDenyNone);
    TBufferedFileStream buffered(name, fmOpenRead | fmShareDenyNone, bufferSize);
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t range) {
      // The fixed seed makes a failing step repeatable; the low eight bits are dropped because
      // they have short periods in such a generator. Results run from 0 to range - 1.
      seed = seed * 1103515245 + 12345;
      return static_cast<int32_t>((seed >> 8) % range);
    };
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE(testing::Message() << "buffer " << bufferSize << ", step " << step);
      switch (next(4)) {
        case 0: {
          const int32_t count = next(4) == 0 ? next(3000) : next(40);
          // Different fillers, so a byte counted as read but never stored makes the two differ.
          std::string a(static_cast<size_t>(count), 'a'), b(static_cast<size_t>(count), 'b');
          const int32_t got = plain.Read(a.data(), count);
          ASSERT_EQ(buffered.Read(b.data(), count), got);
          ASSERT_EQ(a.substr(0, static_cast<size_t>(got)), b.substr(0, static_cast<size_t>(got)));
          break;
        }
        case 1: {
          const int origin = next(3);
          // From the beginning this gives -500 to 5499, otherwise -3000 to 2999, so targets can
          // fall before the start or past the end of the 5000 bytes, where both streams must still
          // agree.
          const int64_t offset = next(6000) - (origin == soFromBeginning ? 500 : 3000);
          ASSERT_EQ(buffered.Seek(offset, origin), plain.Seek(offset, origin));
          break;
        }
        case 2:
          ASSERT_EQ(buffered.GetSize(), plain.GetSize());
          break;
        default:
          ASSERT_EQ(buffered.GetPosition(), plain.GetPosition());
      }
    }
  }
}

TEST(BufferedFileStream, WritesAndSizeChangesReachTheFileAndLaterReads) {
  TempFolder folder;
  const std::string name = folder.Path("data.bin");
  {
    TFileStream out(name, fmCreate);
    out.WriteBuffer("0123456789", 10);
  }
  {
    TBufferedFileStream file(name, fmOpenReadWrite | fmShareDenyNone, 4);
    char buffer[8] = {};
    file.ReadBuffer(buffer, 3);  // fills the buffer with "0123"
    file.WriteBuffer("ab", 2);   // at 3, inside the buffered bytes
    file.SetPosition(2);
    file.ReadBuffer(buffer, 4);
    // Byte 2 is old, a and b were written over 3 and 4, and 5 comes from beyond the first four
    // buffered bytes.
    EXPECT_EQ(std::string(buffer, 4), "2ab5");
    file.Seek(0, soFromEnd);
    file.WriteBuffer("XY", 2);
    EXPECT_EQ(file.GetSize(), 12);
    // Cuts off the Y; the position, 12 after the write, must follow down to 11.
    file.SetSize(11);
    EXPECT_EQ(file.GetSize(), 11);
    EXPECT_EQ(file.GetPosition(), 11);
    file.SetPosition(8);
    EXPECT_EQ(file.Read(buffer, 8), 3);
    EXPECT_EQ(std::string(buffer, 3), "89X");
  }
  TFileStream check(name, fmOpenRead | fmShareDenyNone);
  std::string all(11, '\0');
  check.ReadBuffer(all.data(), 11);
  EXPECT_EQ(all, "012ab56789X");
}

TEST(FileStream, OpenAndCreateFailuresNameTheFile) {
  TempFolder folder;
  const std::string missing = folder.Path("missing.bin");
  try {
    TFileStream in(missing, fmOpenRead | fmShareDenyNone);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.bin"), std::string::npos) << e.what();
    // The path and the system's code come apart from the text, for a caller's own words.
    EXPECT_EQ(e.Path, missing);
    EXPECT_NE(e.ErrorCode, 0);
  }
  EXPECT_THROW(TFileStream(folder.Path("no\\such\\dir.bin"), fmCreate), EFCreateError);
  try {
    TFileStream out(folder.Path("no\\such\\dir.bin"), fmCreate);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Path, folder.Path("no\\such\\dir.bin"));
    EXPECT_NE(e.ErrorCode, 0);
  }
}

TEST(ObjectList, OwnsItsObjectsAndChecksIndexes) {
  TObjectList<std::string> list;
  EXPECT_EQ(list.Add(std::make_unique<std::string>("a")), 0);
  EXPECT_EQ(list.Add(std::make_unique<std::string>("b")), 1);
  list.Put(0, std::make_unique<std::string>("c"));
  EXPECT_EQ(*list.Get(0), "c");
  EXPECT_EQ(list.IndexOf(list.Get(1)), 1);
  // The second item moves down to index 0, which leaves -1 and 1 as the nearest indexes out of
  // range.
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
  // The event works on the listener itself, not on a copy: both calls add to its total, 5 + 2 = 7.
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
