// The decoders of the archivers' methods, one file each, as the codec table takes them
// (archive/AbCodec.h). Each streams through the fixed buffers of AbMethodBuffers.h and raises
// EAbZipCorruptData for data that break its format, end early or go on after their end
// (trailing bytes within the item's packed size are an error for every method), and
// EAbZipMemoryLimit for a header that asks for more memory than the method's limit.
#pragma once

#include "../archive/AbCodec.h"

namespace tav {

// bzip2 (ZIP method 12): one bzip2 stream, or several one after another as pbzip2 writes.
void AbDecodeBzip2(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output);
// LZMA (14): ZIP's LZMA header, then a raw LZMA stream, ended by its end marker where flag
// bit 1 says so, by the item's size otherwise.
void AbDecodeLzma(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output);
// XZ (95): .xz streams, one or several.
void AbDecodeXz(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output);
// Zstandard (93, and 20 as early writers numbered it): Zstandard frames, one or several.
void AbDecodeZstd(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output);
// PPMd (98): variant I revision 1 after ZIP's two-byte header.
void AbDecodePpmd(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output);

// The limits on what a header may ask for. The largest dictionary xz and 7-Zip's LZMA write on
// request is 1.5 GiB (xz --lzma2=dict=1536MiB; 7-Zip's -md beyond that needs its 64-bit build
// and LZMA2's 7z container, not ZIP); the window of zstd --long=31 is 2 GiB, the format's
// largest; a PPMd header cannot ask for more than 256 MiB. A 32-bit program may still fail to
// get what the limit allows: that is an out-of-memory failure, not a refusal.
inline constexpr uint64_t kAbLzmaDictionaryLimit = uint64_t{1536} << 20;
inline constexpr int kAbZstdWindowLogLimit = 31;

}  // namespace tav
