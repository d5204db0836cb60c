// Imploded data (method 6): Shannon-Fano trees for lengths, distances and, optionally,
// literals, over a 4 KiB or 8 KiB dictionary.
#pragma once

#include "AbCodec.h"

namespace tav {

// The option bits of implode (TAbCodecItem::Options; ZIP: general purpose flag bits 1 and 2).
constexpr uint16_t AbImplode8KDictionary = 0x0002;
constexpr uint16_t AbImplodeThreeTrees = 0x0004;

// Decodes the item up to its ExpectedSize, with the dictionary and trees its Options name. A
// tree description for more values than the tree holds ends the item before any output, which
// the caller's CRC check rejects. Raises EAbReadError where the input ends before the item's
// compressed size.
void AbUnImplode(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output);

}  // namespace tav
