// Reduced data (methods 2 to 5, compression factors 1 to 4): follower sets that shorten each
// byte's code by the byte before it, and a run-length step that repeats earlier bytes.
#pragma once

#include "AbCodec.h"

namespace tav {

// Decodes the item with the factor of its Method (2 to 5; another raises
// EAbZipInvalidFactor), up to its ExpectedSize. A follower set of more than 32 bytes ends the
// item before any output, which the caller's CRC check rejects. Raises EAbReadError where the
// input ends before the item's compressed size.
void AbUnReduce(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output);

}  // namespace tav
