#include <ppmd/Ppmd8.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "archive/AbExcept.h"
#include "archive/AbThreadSpares.h"
#include "methods/AbMethodBuffers.h"
#include "methods/AbMethodCodecs.h"

namespace tav {

namespace {

constexpr std::string_view kName = "PPMd";
// ZIP's PPMd header, two bytes little-endian: bits 0-3 the model order less one, bits 4-11
// the model's memory in MiB less one, bits 12-15 the restore method (what the model does
// when its memory is full: 0 restart, 1 cut off; 7-Zip writes no other).
constexpr unsigned kRestoreMethods = 2;
// The largest memory the header can state; the whole of it is allocated up front.
constexpr uint32_t kMemoryMax = uint32_t{256} << 20;
static_assert(((0xFFFu >> 4) + 1) << 20 == kMemoryMax);

// The byte reader the range decoder calls for each byte. Past the item's bytes it gives
// zeros, as PPMd's reader must, and remembers that it did: the stream was cut short.
struct TPpmdByteReader {
  IByteIn Face;  // first: PPMd hands back a pointer to it
  TAbPackedReader* Packed;
  bool RanOut;

  static Byte Read(IByteInPtr face) {
    auto* self = reinterpret_cast<TPpmdByteReader*>(const_cast<IByteIn*>(face));
    uint8_t byte = 0;
    if (!self->Packed->Next(byte)) self->RanOut = true;
    return byte;
  }
};
static_assert(offsetof(TPpmdByteReader, Face) == 0);

// The model and its memory. The memory outlives its item where the thread keeps spares
// (archive/AbThreadSpares.h): 7-Zip's default of 16 MiB would otherwise be allocated and
// faulted in again for every item.
class TPpmdModel {
 public:
  explicit TPpmdModel(uint32_t memory) : Size(memory) {
    if (TAbThreadSpares* spares = AbThreadSpares()) {
      // Memory of another size goes before this one is allocated.
      if (spares->ModelMemorySize == Size) Memory = std::move(spares->ModelMemory);
      spares->ModelMemory.reset();
    }
    if (!Memory) Memory = std::make_unique_for_overwrite<uint8_t[]>(Size + kAlignSlack);
    // PPMd asks its allocator for the memory once, here; the model never frees it itself.
    THandout handout{{&THandout::Allocate, &THandout::Release}, Memory.get(), Size + kAlignSlack};
    Ppmd8_Construct(&Model);
    if (!Ppmd8_Alloc(&Model, Size, &handout.Face)) throw std::bad_alloc();
  }
  TPpmdModel(const TPpmdModel&) = delete;
  TPpmdModel& operator=(const TPpmdModel&) = delete;

  // Gives the memory to the thread's spares for its next item (after an item decoded whole).
  void Keep() {
    if (TAbThreadSpares* spares = AbThreadSpares()) {
      spares->ModelMemory = std::move(Memory);
      spares->ModelMemorySize = Size;
    }
  }

  CPpmd8 Model;

 private:
  // PPMd puts its model at a multiple of 4 bytes from the end of the memory it asks for.
  static constexpr size_t kAlignSlack = 4;

  // The allocator PPMd's model takes: it hands out the memory held here.
  struct THandout {
    ISzAlloc Face;  // first: PPMd hands back a pointer to it
    uint8_t* Bytes;
    size_t Size;

    static void* Allocate(ISzAllocPtr face, size_t size) {
      const auto* self = reinterpret_cast<const THandout*>(face);
      return size <= self->Size ? self->Bytes : nullptr;
    }
    static void Release(ISzAllocPtr, void*) {}
  };
  static_assert(offsetof(THandout, Face) == 0);

  const uint32_t Size;
  std::unique_ptr<uint8_t[]> Memory;
};

}  // namespace

void AbDecodePpmd(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output) {
  TAbPackedReader packed(input, item.PackedSize);
  TAbUnpackedWriter unpacked(output, item.ExpectedSize, kName);
  uint8_t low = 0;
  uint8_t high = 0;
  if (!packed.Next(low) || !packed.Next(high)) throw EAbZipCorruptData(kName, "the data end early");
  const unsigned header = low | high << 8;
  const unsigned order = (header & 0xF) + 1;
  const uint32_t memory = (((header >> 4) & 0xFF) + 1) << 20;
  const unsigned restoreMethod = header >> 12;
  static_assert(PPMD8_MAX_ORDER == 16);
  if (order < PPMD8_MIN_ORDER || restoreMethod >= kRestoreMethods)
    throw EAbZipCorruptData(kName, "invalid model settings");

  TPpmdModel model(memory);
  CPpmd8& ppmd = model.Model;
  TPpmdByteReader reader{{&TPpmdByteReader::Read}, &packed, false};
  ppmd.Stream.In = &reader.Face;
  if (!Ppmd8_Init_RangeDec(&ppmd)) throw EAbZipCorruptData(kName, "the stream is damaged");
  Ppmd8_Init(&ppmd, order, restoreMethod);

  // Symbols until the end mark. 7-Zip writes one after the item's bytes; a stream that stops
  // at the item's size without it is taken too, as 7-Zip takes it.
  int symbol = 0;
  while (unpacked.Room() > 0 && !reader.RanOut) {
    const auto out = unpacked.Free();
    const size_t room = static_cast<size_t>(std::min<int64_t>(unpacked.Room(), out.size()));
    size_t made = 0;
    while (made < room && (symbol = Ppmd8_DecodeSymbol(&ppmd)) >= 0)
      out[made++] = static_cast<uint8_t>(symbol);
    unpacked.Commit(made);
    if (symbol < 0) break;
  }
  // At the item's size with bytes left: the end mark must be next.
  bool beyondSize = false;
  if (symbol >= 0 && !reader.RanOut && !packed.AtEnd()) {
    symbol = Ppmd8_DecodeSymbol(&ppmd);
    beyondSize = symbol >= 0;
  }
  if (reader.RanOut) throw EAbZipCorruptData(kName, "the data end early");
  if (beyondSize) throw EAbZipCorruptData(kName, "the data go on past the item's size");
  if (symbol == PPMD8_SYM_ERROR || (symbol == PPMD8_SYM_END && !Ppmd8_RangeDec_IsFinishedOK(&ppmd)))
    throw EAbZipCorruptData(kName, "the stream is damaged");
  if (!packed.AtEnd()) throw EAbZipCorruptData(kName, "data after the end of the stream");
  unpacked.Flush();
  model.Keep();
}

}  // namespace tav
