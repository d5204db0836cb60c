// Stored data (method 0): the item's bytes as they are, block by block.
#pragma once

#include "AbCodec.h"

namespace tav {

// Copies the item's PackedSize bytes from input to output in blocks of up to 4096 bytes,
// offering progress after each. Raises EAbReadError where the input ends before them.
void AbUnStore(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output);

}  // namespace tav
