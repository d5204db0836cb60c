// TRegistryRaw against the real registry.
#include <gtest/gtest.h>

#include <string>

#include "launcher/Reg.h"

using namespace tav;

namespace {

// Checks registry reads and writes under one scratch key of the current user, with values stored
// or inspected through direct Windows calls so that the class under test is not its own witness.
// Each test starts and ends with that key deleted. Tests either let the class create the key or
// store values first, then open it with false as the second argument. Reads report failure through
// default results, which the tests compare exactly.
const char* const TestKey = "SOFTWARE\\Orvan\\RegistryRawTest";

class RegTest : public ::testing::Test {
 protected:
  // Deleting beforehand too clears what an interrupted run left behind. The result is ignored
  // because the key may not exist.
  void SetUp() override { RegDeleteTreeA(HKEY_CURRENT_USER, TestKey); }
  void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, TestKey); }
  // RegSetKeyValueA creates the key when it is missing, so a later OpenKey with false succeeds. A
  // failed assertion leaves only this helper, not the calling test.
  static void Store(const char* name, DWORD type, const std::string& bytes) {
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, TestKey, name, type, bytes.data(),
                              static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  // The result keeps a string's closing zero, so expected values must count it. Any failure gives
  // "(none)", including data over 512 bytes.
  static std::string Stored(const char* name) {
    char data[512];
    DWORD size = sizeof data;
    if (RegGetValueA(HKEY_CURRENT_USER, TestKey, name, RRF_RT_ANY, nullptr, data, &size) !=
        ERROR_SUCCESS)
      return "(none)";
    return std::string(data, size);
  }
};

TEST_F(RegTest, WithoutAKeyEverythingGivesItsDefault) {
  TRegistryRaw registry;
  EXPECT_EQ(registry.RootKey, HKEY_CURRENT_USER);
  EXPECT_FALSE(registry.IsOpen);
  EXPECT_EQ(registry.ReadInteger("Disk"), -1);
  EXPECT_EQ(registry.ReadString("Group"), "0");
  EXPECT_FALSE(registry.ValueExists("Group"));
  registry.WriteInteger("Disk", 5);
  registry.WriteString("Group", "x");
  registry.CloseKey();
  EXPECT_FALSE(registry.OpenKey(TestKey, false));  // nothing was created
  EXPECT_FALSE(registry.IsOpen);
}

TEST_F(RegTest, CreatesWritesAndReadsBack) {
  TRegistryRaw registry;
  ASSERT_TRUE(registry.OpenKey(TestKey, true));
  registry.WriteInteger("Disk", -2);
  registry.WriteString("Group", "Programy");
  EXPECT_TRUE(registry.ValueExists("Disk"));
  EXPECT_FALSE(registry.ValueExists("Missing"));
  EXPECT_EQ(registry.ReadInteger("Disk"), -2);
  EXPECT_EQ(registry.ReadString("Group"), "Programy");
  // With a key open, an unreadable integer gives -2; with none open it gives -1.
  EXPECT_EQ(registry.ReadInteger("Missing"), -2);
  EXPECT_EQ(registry.ReadString("Missing"), "0");
  registry.CloseKey();
  // -2 is 0xFFFFFFFE, stored lowest byte first.
  EXPECT_EQ(Stored("Disk"), std::string("\xFE\xFF\xFF\xFF", 4));
  EXPECT_EQ(Stored("Group"), std::string("Programy\0", 9));
}

TEST_F(RegTest, ReadsByTheSizeOfTheData) {
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
    int32_t integer;
    std::string text;
  };
  const std::string long255(255, 'a'), long256(256, 'b'), long300(300, 'c');
  // An integer needs exactly four bytes, whatever the type: 01 02 03 04 reads as 0x04030201, while
  // six bytes give -2. Text ends at the first zero, so the number 7 reads as "\x07".
  const Case cases[] = {
      {"Text255", REG_SZ, long255 + '\0', -2, long255},
      {"Text256", REG_SZ, long256 + '\0', -2, "0"},     // 257 bytes with the zero
      {"Binary256", REG_BINARY, long256, -2, long256},  // no zero: all 256 bytes
      {"Text300", REG_SZ, long300 + '\0', -2, "0"},
      {"Six", REG_BINARY, std::string("\x01\x02\x03\x04\x05\x06", 6), -2,
       "\x01\x02\x03\x04\x05\x06"},
      {"Four", REG_BINARY, std::string("\x01\x02\x03\x04", 4), 0x04030201, "\x01\x02\x03\x04"},
      {"Dword", REG_DWORD, std::string("\x07\x00\x00\x00", 4), 7, "\x07"},
  };
  for (const Case& c : cases) Store(c.name, c.type, c.bytes);
  TRegistryRaw registry;
  ASSERT_TRUE(registry.OpenKey(TestKey, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registry.ReadInteger(c.name), c.integer);
    EXPECT_EQ(registry.ReadString(c.name), c.text);
  }
}

TEST_F(RegTest, ReadOnlyKeyIgnoresWrites) {
  Store("Group", REG_SZ, std::string("before\0", 7));
  TRegistryRaw registry;
  ASSERT_TRUE(registry.OpenKey(TestKey, false));
  registry.WriteString("Group", "after");
  registry.WriteInteger("Disk", 1);
  registry.CloseKey();
  EXPECT_EQ(Stored("Group"), std::string("before\0", 7));
  EXPECT_EQ(Stored("Disk"), "(none)");
}

TEST_F(RegTest, KeyExistsLeavesNoKeyOpen) {
  Store("Group", REG_SZ, std::string("x\0", 2));
  TRegistryRaw registry;
  // Opening a key first shows that KeyExists also closes one that was already open.
  ASSERT_TRUE(registry.OpenKey("SOFTWARE", false));
  EXPECT_TRUE(registry.KeyExists(TestKey));
  EXPECT_FALSE(registry.IsOpen);
  EXPECT_FALSE(registry.KeyExists("SOFTWARE\\Orvan\\NoSuchKey"));
  EXPECT_FALSE(registry.IsOpen);
  // The root is read at each opening; changing it leaves an open key alone.
  ASSERT_TRUE(registry.OpenKey(TestKey, false));
  registry.RootKey = HKEY_LOCAL_MACHINE;
  EXPECT_EQ(registry.ReadString("Group"), "x");
  // The key exists only under the current user, so this opening fails, and the failure also closes
  // the key opened before.
  EXPECT_FALSE(registry.OpenKey(TestKey, false));
  EXPECT_FALSE(registry.IsOpen);
}

}  // namespace
