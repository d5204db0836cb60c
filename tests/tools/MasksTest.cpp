/*
 * Checks MasksSelect against a table of mask lists, exclusion lists and names: an empty mask list
 * takes every name, an empty exclusion list leaves none out, and an exclusion wins over a matching
 * mask.
 */
#include "tools/tavunzip/Masks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tav;

namespace {

TEST(Masks, AnyMaskTakesAnItemAndAnyExclusionLeavesItOut) {
  const std::vector<std::string> none;
  const std::vector<std::string> masks = {"*.txt", "docs/*"};
  // The capitals in "*.TMP" matter: "x.tmp" is left out by it only when ignoreCase is true.
  const std::vector<std::string> exclusions = {"*/old*", "*.TMP"};
  const struct {
    // References, so the vectors above must outlive the table.
    const std::vector<std::string>& masks;
    const std::vector<std::string>& exclusions;
    const char* name;
    bool ignoreCase;
    bool taken;
  } cases[] = {
      {none, none, "anything", false, true},
      {masks, none, "a.txt", false, true},
      {masks, none, "docs/a.pdf", false, true},
      {masks, none, "a.pdf", false, false},
      {none, exclusions, "a.pdf", false, true},
      {none, exclusions, "docs/old.pdf", false, false},
      {masks, exclusions, "docs/old.txt", false, false},
      {masks, exclusions, "docs/new.txt", false, true},
      // -C folds case in the exclusions as in the masks.
      {masks, exclusions, "x.tmp", false, false},
      {none, exclusions, "x.tmp", false, true},
      {none, exclusions, "x.tmp", true, false},
      {masks, none, "DOCS/A.PDF", true, true},
  };
  // The last argument stays true throughout, so the table covers only that setting.
  for (const auto& c : cases)
    EXPECT_EQ(MasksSelect(c.masks, c.exclusions, c.name, c.ignoreCase, true), c.taken)
        << c.name << " masks " << ::testing::PrintToString(c.masks) << " exclusions "
        << ::testing::PrintToString(c.exclusions) << (c.ignoreCase ? " -C" : "");
}

}  // namespace
