/*
 * Moves an item's bytes through one fixed buffer on each side. The reader refills only once its
 * buffer is used up; the writer holds decoded bytes until a flush, so a codec must flush after its
 * last commit or lose the tail.
 */
#include "methods/AbMethodBuffers.h"

#include <algorithm>
#include <string>

#include "archive/AbExcept.h"

namespace tav {

TAbPackedReader::TAbPackedReader(TAbCodecInput& input, int64_t packedSize)
    : Input(input),
      Unread(std::max<int64_t>(packedSize, 0)),
      Buffer(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)) {}

void TAbPackedReader::Refill() {
  Begin = End = 0;
  if (Unread == 0) return;
  const auto count = static_cast<int32_t>(std::min<int64_t>(Unread, kBufferSize));
  const int32_t got = Input.Read(Buffer.get(), count);
  // A source that ends before the item does: the item's end, where the codec finds its
  // stream cut short.
  Unread = got > 0 ? Unread - got : 0;
  End = static_cast<size_t>(std::max(got, 0));
}

TAbUnpackedWriter::TAbUnpackedWriter(TAbCodecOutput& output, int64_t expectedSize,
                                     std::string_view method)
    : Output(output),
      ExpectedSize(expectedSize),
      Method(method),
      Buffer(std::make_unique_for_overwrite<uint8_t[]>(kChunkSize)) {}

void TAbUnpackedWriter::Flush() {
  // Room already counts the bytes in the chunk, so an oversized chunk is refused before it is
  // written: with 40000 expected and 32768 written, another full chunk makes it -25536.
  if (Room() < 0) throw EAbZipCorruptData(Method, "the data go on past the item's size");
  if (Filled == 0) return;
  Output.Write(Buffer.get(), static_cast<int32_t>(Filled));
  Written += static_cast<int64_t>(Filled);
  Filled = 0;
  Output.Progress();
}

void TAbUnpackedWriter::WriteChecked(std::span<const uint8_t> data, uint32_t crc) {
  // Goes first to keep the bytes in order.
  Flush();
  if (Room() < static_cast<int64_t>(data.size()))
    throw EAbZipCorruptData(Method, "the data go on past the item's size");
  Output.WriteChecked(data.data(), static_cast<int32_t>(data.size()), crc);
  Written += static_cast<int64_t>(data.size());
  Output.Progress();
}

std::string AbMebibytes(uint64_t bytes) {
  // Rounds up: 1048577 bytes show as 2 MiB.
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

}  // namespace tav
