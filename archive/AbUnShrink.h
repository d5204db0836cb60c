// Shrunk data (method 1): PKWARE's LZW, with codes of 9 to 13 bits, a code size raised and a
// partial clearing of the table by escape codes.
#pragma once

#include "AbCodec.h"

namespace tav {

// Decodes the item. Corrupt data that would overrun a table (a code chain longer than the
// stack or looping, a code size past 13 bits) end the item there: what was decoded so far is
// written and the caller's CRC check rejects it. Raises EAbReadError where the input ends
// before the item's compressed size.
void AbUnShrink(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output);

}  // namespace tav
