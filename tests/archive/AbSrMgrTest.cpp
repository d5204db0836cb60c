/*
 * Tests the lookup of message texts by number, both through a reader opened on a named resource
 * and directly on tables in memory. The reader tests cover known and absent ids, tables that are
 * missing or invalid, switching to another table and copying into buffers of fixed size. The table
 * tests build STR0 data byte by byte, then find an entry with FindIdent and pass it to EntryText
 * for its text. Damaged tables must yield no text and no read beyond their bytes.
 */
#include "archive/AbSrMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

using namespace tav;

namespace {

using Bytes = std::vector<unsigned char>;

// Lowest byte first, whatever the byte order of the machine: 0x1000 becomes 00 10 00 00.
void PutLe32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<unsigned char>(value >> shift));
}

// A STR0 table of the given (id, ASCII text) pairs, in the order given.
Bytes MakeTable(const std::vector<std::pair<int32_t, std::string>>& messages) {
  // The layout is a signature, a count, one 12-byte entry per message (id, offset, length), then
  // the texts as UTF-16LE. Nothing is sorted here; the callers pass their ids in ascending order.
  Bytes table = {'S', 'T', 'R', '0'};
  PutLe32(table, static_cast<uint32_t>(messages.size()));
  // Offsets count bytes from the start of the table. With three messages the first text begins at
  // 8 + 3 * 12 = 44.
  uint32_t offset = static_cast<uint32_t>(8 + 12 * messages.size());
  for (const auto& [id, text] : messages) {
    PutLe32(table, static_cast<uint32_t>(id));
    PutLe32(table, offset);
    // The length counts characters, while the offset below advances by two bytes for each.
    PutLe32(table, static_cast<uint32_t>(text.size()));
    offset += static_cast<uint32_t>(2 * text.size());
  }
  for (const auto& message : messages)
    for (char c : message.second) {
      table.push_back(static_cast<unsigned char>(c));
      table.push_back(0);
    }
  return table;
}

// Overwrites four bytes in place and leaves the size alone; at + 3 must lie inside the table,
// since the index is not checked.
void PatchLe32(Bytes& table, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) table[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Widens char by char, which is right for ASCII only.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(AbSrMgr, EngineMessagesByIdAndAbsentIdsGiveEmptyText) {
  const struct {
    int32_t id;
    const char* text;
  } cases[] = {
      {1, "Cannot extract file - newer version required"},
      {9, "Process aborted by user"},
      {23, "Failed CRC Check"},
      {51, "Cannot extract file - unsupported compression method %d"},
      {0, ""},
      {35, ""},
      {-1, ""},
      {1000000, ""},
  };
  // An absent id is no error, whether it lies below the known ones, far above them or, like 35,
  // between them. The %d of message 51 comes back unfilled, for the caller to format.
  for (const auto& c : cases) EXPECT_EQ(AbStrRes().GetString(c.id), c.text) << c.id;
}

TEST(AbSrMgr, TablesComeWithTheLibraryWhenTheProgramCarriesNone) {
  // This runner carries no table of the engine's among its resources (BAD_STRINGS only), as a
  // program that just links the library: the texts are the library's own.
  for (const char* name : {"AB_STRINGS_ENGLISH", "ABSRMGR_STRINGS"})
    EXPECT_EQ(FindRCDataResource(MainInstance(), name), nullptr) << name;
  EXPECT_EQ(AbStrRes().GetString(23), "Failed CRC Check");
}

TEST(AbSrMgr, ReaderOwnMessages) {
  TAbStringResource reader(MainInstance(), "ABSRMGR_STRINGS");
  // The placeholder stays in the text as stored; GetString formats nothing.
  EXPECT_EQ(reader.GetString(1), "String not found: %d");
  EXPECT_EQ(reader.GetString(5), "Invalid string resource");
  EXPECT_EQ(reader.GetString(6), "");
}

// A resource that is found but holds no valid table and a name that is not found at all give
// different messages, both from the constructor.
TEST(AbSrMgr, ResourceFailures) {
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"BAD_STRINGS", "Invalid string resource"},
      {"NO_SUCH_TABLE", "String resource not found: NO_SUCH_TABLE"},
      // The name is cut to 255 characters before it is looked up and reported.
      {std::string(300, 'X'), "String resource not found: " + std::string(255, 'X')},
  };
  for (const auto& c : cases) {
    try {
      TAbStringResource reader(MainInstance(), c.name);
      // Reached only if the constructor did not throw.
      ADD_FAILURE() << "no error for " << c.name;
    } catch (const EStringResourceError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(AbSrMgr, ChangeResourceAndClosedReader) {
  TAbStringResource reader(MainInstance(), "ABSRMGR_STRINGS");
  // The same reader object serves another table afterwards, and ids then refer to that one.
  reader.ChangeResource(MainInstance(), "AB_STRINGS_ENGLISH");
  EXPECT_EQ(reader.GetString(20), "Cannot inflate block");
  // A failed change leaves the reader closed; reading it then is an error, not a crash.
  EXPECT_THROW(reader.ChangeResource(MainInstance(), "BAD_STRINGS"), EStringResourceError);
  // EXPECT_THROW would check only the type; the message has to be compared as well.
  try {
    reader.GetString(20);
    ADD_FAILURE() << "a closed reader read a text";
  } catch (const EStringResourceError& e) {
    EXPECT_EQ(e.Message(), "Cannot lock resource");
  }
  // A reader closed by a failed change can be opened again by a successful one.
  reader.ChangeResource(MainInstance(), "AB_STRINGS_ENGLISH");
  EXPECT_EQ(reader.GetString(20), "Cannot inflate block");
}

// The size counts elements including the terminator. "Failed CRC Check" has 16 characters, so 17
// holds it whole, 16 cuts the last letter and 1 leaves room for the terminator alone.
TEST(AbSrMgr, FixedSizeBuffers) {
  TAbStringResource& strings = AbStrRes();
  const struct {
    int32_t id;
    int32_t size;
    const char* expected;
  } cases[] = {
      {23, 64, "Failed CRC Check"},
      {23, 17, "Failed CRC Check"},  // exactly the text and its terminator
      {23, 16, "Failed CRC Chec"},
      {23, 1, ""},
      {35, 64, ""},
  };
  for (const auto& c : cases) {
    // One element more than the call is told about; its '#' must survive.
    std::vector<char> ansi(static_cast<std::size_t>(c.size) + 1, '#');
    std::vector<char16_t> wide(static_cast<std::size_t>(c.size) + 1, u'#');
    EXPECT_STREQ(strings.GetAsciiZ(c.id, ansi.data(), c.size), c.expected);
    EXPECT_EQ(ansi[static_cast<std::size_t>(c.size)], '#') << "wrote past the buffer";
    // For wide text the size is in char16_t units, not bytes.
    EXPECT_EQ(std::u16string(strings.GetWideChar(c.id, wide.data(), c.size)), U16(c.expected));
    EXPECT_EQ(wide[static_cast<std::size_t>(c.size)], u'#') << "wrote past the buffer";
  }
  char untouched = '#';
  // With size 0 not even a terminator fits, so nothing may be written. The pointers are compared
  // because the buffer is no terminated string.
  EXPECT_EQ(strings.GetAsciiZ(23, &untouched, 0), &untouched);
  EXPECT_EQ(untouched, '#');
}

TEST(AbStr0, SearchFindsEveryEntryAndNothingBetween) {
  // Odd and even counts, from a single entry up to eight, put the searched entry at the start, in
  // the middle and at the end of the index. The ids run from -20 in steps of 10, so from three
  // entries on they reach 0 and must be compared as signed numbers to be in ascending order.
  for (std::size_t count : {1u, 2u, 3u, 7u, 8u}) {
    std::vector<std::pair<int32_t, std::string>> messages;
    for (std::size_t k = 0; k < count; ++k)
      messages.emplace_back(static_cast<int32_t>(10 * k) - 20, "m" + std::to_string(k));
    const Bytes table = MakeTable(messages);
    for (const auto& [id, text] : messages) {
      const auto entry = AbStr0::FindIdent(table.data(), table.size(), id);
      ASSERT_TRUE(entry) << "id " << id << " of " << count;
      EXPECT_EQ(AbStr0::EntryText(table.data(), table.size(), *entry), U16(text));
      // Neighbouring ids are 10 apart, so id + 5 and id - 1 fall into the gaps, before the first
      // entry or after the last.
      EXPECT_FALSE(AbStr0::FindIdent(table.data(), table.size(), id + 5)) << id + 5;
      EXPECT_FALSE(AbStr0::FindIdent(table.data(), table.size(), id - 1)) << id - 1;
    }
  }
  // A table without messages is just the 8-byte header, and it is valid.
  const Bytes empty = MakeTable({});
  EXPECT_TRUE(AbStr0::IsValidTable(empty.data(), empty.size()));
  EXPECT_FALSE(AbStr0::FindIdent(empty.data(), empty.size(), 0));
}

TEST(AbStr0, DamagedTablesAreNeverReadOutside) {
  // 66 bytes: an 8-byte header, 36 bytes of index and texts of 6, 6 and 10 bytes. A count of 6
  // would need 8 + 72 = 80 bytes for header and index alone.
  const Bytes good = MakeTable({{1, "one"}, {2, "two"}, {3, "three"}});
  const std::size_t firstEntry = 8;
  // Damage to the count or the index makes the whole table invalid; damage to one text's offset or
  // length leaves the table valid and costs only that text. The length 0x80000000 doubles to 0 in
  // 32 bits, so a byte count computed in that width would look harmless.
  const struct {
    const char* what;
    std::size_t at;  // where to patch; SIZE_MAX: cut the table to `value` bytes instead
    uint32_t value;
    bool validTable;
    int32_t id;  // whose text must come back as nothing
  } cases[] = {
      {"count past the end", 4, 6, false, 1},
      {"negative count", 4, 0xFFFFFFFF, false, 1},
      {"huge count", 4, 0x7FFFFFFF, false, 1},
      {"cut inside the index", SIZE_MAX, 20, false, 1},
      {"cut inside the header", SIZE_MAX, 6, false, 1},
      {"text offset past the end", firstEntry + 4, 0x1000, true, 1},
      {"negative text offset", firstEntry + 4, 0xFFFFFFF0, true, 1},
      {"text length past the end", firstEntry + 12 + 8, 0x100, true, 2},
      {"negative text length", firstEntry + 12 + 8, 0x80000000, true, 2},
      {"last text cut short", SIZE_MAX, static_cast<uint32_t>(good.size() - 1), true, 3},
  };
  for (const auto& c : cases) {
    Bytes table = good;
    if (c.at == SIZE_MAX)
      table.resize(c.value);
    else
      PatchLe32(table, c.at, c.value);
    // A copy of exactly the table's size, so that a read past it is caught by the sanitizers.
    const auto copy = std::make_unique<unsigned char[]>(table.size());
    std::memcpy(copy.get(), table.data(), table.size());
    EXPECT_EQ(AbStr0::IsValidTable(copy.get(), table.size()), c.validTable) << c.what;
    const auto entry = AbStr0::FindIdent(copy.get(), table.size(), c.id);
    // Here the index is intact, so the entry must be found; otherwise the check of its text below
    // would be skipped unnoticed.
    if (c.validTable) {
      EXPECT_TRUE(entry) << c.what;
    }
    // In an invalid table the search may or may not find an entry, but no text may come from it.
    if (entry) {
      EXPECT_FALSE(AbStr0::EntryText(copy.get(), table.size(), *entry)) << c.what;
    }
  }
}

}  // namespace
