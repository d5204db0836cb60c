/*
 * Decides whether a name is taken, masks first and exclusions after them.
 */
#include "tools/tavunzip/Masks.h"

#include "tools/tavunzip/Wildcards.h"

bool MasksSelect(const std::vector<std::string>& masks, const std::vector<std::string>& exclusions,
                 std::string_view name, bool ignoreCase, bool utf8) {
  bool match = masks.empty();
  for (const std::string& mask : masks) match = match || UnzipMatch(mask, name, ignoreCase, utf8);
  // An exclusion outweighs any mask: with mask "*.txt" and exclusion "a.txt", a.txt is left out.
  for (const std::string& mask : exclusions)
    match = match && !UnzipMatch(mask, name, ignoreCase, utf8);
  return match;
}
