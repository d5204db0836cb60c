// Deflated data (method 8) and Deflate64 (method 9, PKWARE's "enhanced deflating"): the
// inflater, AbInflate.cpp, with its table builder in AbInflateTables.cpp.
#pragma once

#include <cstdint>

#include "AbCodec.h"

namespace tav {

constexpr uint16_t AbDeflateMethod = 8;
constexpr uint16_t AbDeflate64Method = 9;

// How the data ended.
enum class TAbInflateEnd : uint8_t {
  FinalBlock,  // with their final block
  InputEnded,  // with the item's compressed bytes, before the final block did
};

// Inflates the item: Deflate64 where its Method is 9, deflate otherwise. Raises
// EAbZipInflateBlock, naming the fault, for a malformed block, and EAbReadError where the
// input ends before the item's compressed size; what was decoded has reached the output.
//
// Inside an item (strict false) the inflater lets through what the item's CRC check rejects:
// a distance before the first byte reads zeros, a length repeat with no length before it
// repeats a 0, and data cut short end quietly (InputEnded). A raw stream, which has no CRC,
// is inflated strictly: those distances and repeats are refused as malformed blocks, and the
// caller refuses data that end early.
TAbInflateEnd AbInflate(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output,
                        bool strict);

// The codec of methods 8 and 9: AbInflate inside an item.
void AbInflateItem(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output);

}  // namespace tav
