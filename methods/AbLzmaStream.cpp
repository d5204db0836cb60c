/*
 * Drives a liblzma decoder, set up beforehand by the caller, from packed bytes to decoded ones. On
 * each turn Run lends liblzma the reader's and writer's own buffers, then reports to both how much
 * was used. A result other than LZMA_OK or the stream's end becomes an exception in Fail.
 */
#include "methods/AbLzmaStream.h"

#include <new>

#include "archive/AbExcept.h"

namespace tav {

void TAbLzmaStream::Fail(lzma_ret result, std::string_view method) {
  switch (result) {
    case LZMA_MEM_ERROR:
      throw std::bad_alloc();
    case LZMA_MEMLIMIT_ERROR:
      throw EAbZipMemoryLimit(method, AbMebibytes(lzma_memusage(&Stream)) + " to decode, beyond " +
                                          AbMebibytes(lzma_memlimit_get(&Stream)));
    case LZMA_FORMAT_ERROR:
      throw EAbZipCorruptData(method, "not a stream of this method");
    case LZMA_OPTIONS_ERROR:
      throw EAbZipCorruptData(method, "settings the decoder does not take");
    case LZMA_BUF_ERROR:
      throw EAbZipCorruptData(method, "the data end early");
    default:
      throw EAbZipCorruptData(method, "the stream is damaged");
  }
}

void TAbLzmaStream::Run(TAbPackedReader& packed, TAbUnpackedWriter& unpacked,
                        std::string_view method) {
  for (;;) {
    const auto in = packed.Peek();
    const auto out = unpacked.Free();
    Stream.next_in = in.data();
    Stream.avail_in = in.size();
    Stream.next_out = out.data();
    Stream.avail_out = out.size();
    // Told the input is over, liblzma answers LZMA_BUF_ERROR where the stream is cut short,
    // instead of waiting for more.
    const lzma_ret result = lzma_code(&Stream, in.empty() ? LZMA_FINISH : LZMA_RUN);
    // Both counts are settled before the result is looked at: the call that returns
    // LZMA_STREAM_END may itself have taken and made bytes.
    packed.Take(in.size() - Stream.avail_in);
    unpacked.Commit(out.size() - Stream.avail_out);
    if (result == LZMA_STREAM_END) break;
    if (result != LZMA_OK) Fail(result, method);
  }
  // Checked before the flush, so the last partial chunk is not written when bytes trail the
  // stream.
  if (!packed.AtEnd()) throw EAbZipCorruptData(method, "data after the end of the stream");
  unpacked.Flush();
}

}  // namespace tav
