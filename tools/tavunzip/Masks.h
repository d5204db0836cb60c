// Which items a run takes: the masks and the -x exclusions of the command line, matched by
// unzip's wildcards (Wildcards.h) over the whole stored name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether an item of this name is taken: it matches a mask (any name does where no mask was
// given) and no exclusion. `utf8`: names and masks are UTF-8 (see UnzipMatch).
bool MasksSelect(const std::vector<std::string>& masks, const std::vector<std::string>& exclusions,
                 std::string_view name, bool ignoreCase, bool utf8);
