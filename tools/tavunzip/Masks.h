// Which items a run takes: the masks and the -x exclusions of the command line, matched by
// unzip's wildcards (Wildcards.h) over the whole stored name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/tavunzip/Wildcards.h"

namespace tav {

// Whether an item of this name is taken: it matches a mask (any name does where no mask was
// given) and no exclusion. `utf8` and `starsStopAtSlash` (-W): see UnzipMatch. Inline: it is
// asked once per entry, and a run without masks, the usual one, then costs nothing per entry.
inline bool MasksSelect(const std::vector<std::string>& masks,
                        const std::vector<std::string>& exclusions, std::string_view name,
                        bool ignoreCase, bool utf8, bool starsStopAtSlash = false) {
  bool match = masks.empty();
  for (const std::string& mask : masks)
    match = match || UnzipMatch(mask, name, ignoreCase, utf8, starsStopAtSlash);
  for (const std::string& mask : exclusions)
    match = match && !UnzipMatch(mask, name, ignoreCase, utf8, starsStopAtSlash);
  return match;
}

}  // namespace tav
