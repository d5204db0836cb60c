/*
 * Keeps the table of registered codecs and serves both ends of decoding: an input that tells how
 * much of its source is left, and an output that passes bytes to a sink while counting them and
 * carrying their CRC-32. Progress sets that count against the expected size and can stop the work
 * with an exception.
 */
#include "archive/AbCodec.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "archive/AbCrc32.h"
#include "archive/AbExcept.h"
#include "archive/detail/AbUnZPrcDetail.h"

namespace tav {

namespace {

// The codecs a program registered. A registered codec stays as long as the program: the map
// hands out pointers to its values, which a later registration of the same method overwrites
// in place.
class TCodecRegistry {
 public:
  void Register(uint16_t method, const TAbCodec& codec) {
    const std::lock_guard<std::mutex> hold(Turn);
    Codecs[method] = codec;
  }

  const TAbCodec* Find(uint16_t method) const {
    const std::lock_guard<std::mutex> hold(Turn);
    const auto it = Codecs.find(method);
    return it == Codecs.end() ? nullptr : &it->second;
  }

 private:
  mutable std::mutex Turn;
  std::map<uint16_t, TAbCodec> Codecs;
};

TCodecRegistry& Registry() {
  static TCodecRegistry registry;
  return registry;
}

}  // namespace

void AbRegisterCodec(uint16_t method, const TAbCodec& codec) { Registry().Register(method, codec); }

const TAbCodec* AbFindRegisteredCodec(uint16_t method) { return Registry().Find(method); }

int64_t TAbStreamInput::Available() {
  if (SourceSize < 0) SourceSize = Source.GetSize();
  return std::max<int64_t>(0, SourceSize - Source.GetPosition());
}

void TAbCheckedOutput::Write(const uint8_t* data, int32_t count) {
  if (count <= 0) return;
  Sink.WriteBuffer(data, count);
  WrittenTotal += count;
  AbUpdateCRC(RunningCrc, data, static_cast<uint32_t>(count));
}

void TAbCheckedOutput::WriteChecked(const uint8_t* data, int32_t count, uint32_t crc) {
  if (count <= 0) return;
  Sink.WriteBuffer(data, count);
  WrittenTotal += count;
  // RunningCrc is kept inverted, so it is turned into a finished CRC for the combination and then
  // back. crc must be the finished CRC-32 of just these count bytes.
  RunningCrc = ~AbCrc32Combine(~RunningCrc, crc, count);
}

void TAbCheckedOutput::Progress() {
  const uint8_t percent = AbUnZPrcDetail::ItemPercentage(WrittenTotal, ExpectedSize);
  // The event is called only when the percentage differs from the last one reported, however often
  // a codec calls this.
  if (percent == LastPercent || !Event || !*Event) return;
  LastPercent = percent;
  bool abort = false;
  (*Event)(percent, abort);
  if (abort) throw EAbUserAbort();
}

}  // namespace tav
