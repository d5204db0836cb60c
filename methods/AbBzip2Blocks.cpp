// A bzip2 item decoded a block at a time on several threads, through libbz2 alone.
//
// The stream: "BZh" and a level digit; blocks, each opened by the 48-bit magic 0x314159265359
// at any bit offset; then the magic 0x177245385090, the stream's CRC (each block's CRC folded
// in: combined = rotl(combined, 1) ^ block), and zero bits to a byte. Streams may follow one
// another (pbzip2 writes a stream per block). Blocks carry no length: the next magic is where
// one ends.
//
// Every magic found in the packed bits makes a candidate block [magic, next magic). Each is
// handed to libbz2 as a stream of its own: the stream's header, the candidate's bits moved to
// a byte boundary, the end magic, and as the stream's CRC the block's own (a stream of one
// block folds to it). Whether a candidate that starts at a true block decodes is settled by
// the same bits a decoder of the whole stream reads, up to the block's end; after it, libbz2
// must read our end magic and the block's CRC. So a candidate decodes only where it is one
// whole block, ending exactly where the next magic starts, with its CRC right.
//
// A magic may also occur by chance inside a block's coded data; it cuts the block into two
// candidates, and the first fails to decode. The first candidate in the item's order that
// fails is therefore joined with the next ones until they decode as one block; one that
// grows past the largest block a level allows is damage, and libbz2 then decodes from that
// block's start as it would within the whole stream, so that its error is the item's. At the
// start of a stream, and whenever the layout between streams is not as expected, the rest of
// the item goes to libbz2 as it is, which gives exactly what one thread would. The stream's
// CRC is checked against the fold of its blocks' CRCs once they are all written.
//
// The decoded blocks are written in order, with their CRC-32 computed by the thread that
// decoded them; at most kEntriesPerThread blocks per thread are read ahead of the writer.
#include "methods/AbBzip2Blocks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "archive/AbCodecThreads.h"
#include "archive/AbCrc32.h"
#include "archive/AbExcept.h"

namespace tav {

namespace {

constexpr std::string_view kName = "BZip2";

constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;
constexpr int kMagicBits = 48;
constexpr int kHeaderBytes = 4;  // "BZh" and the level digit

// Decoded blocks are held and written in pieces, each with its CRC-32.
constexpr size_t kPieceSize = 64 * 1024;
// A block holds at most 900 kB of run-length coded bytes, but runs of one byte make up to
// 45 MB of output: beyond this, the decoding thread only checks the block, and the writer
// decodes it again straight into the item's output.
constexpr size_t kHeldOutputLimit = size_t{4} << 20;
// Blocks read ahead of the writer, per thread that decodes: enough that no thread waits for
// the next block while one is written.
constexpr size_t kEntriesPerThread = 2;

// The most bits a block of a level can take, from the fields' widths: magic and CRC, the
// randomised bit, the BWT origin (24), the byte map (16 + 16 * 16), the table and selector
// counts (3 + 15), at most 32767 selectors of up to 6 bits, six tables of 258 code lengths
// of at most 5 + 19 * 2 + 1 bits each, and one symbol of at most 20 bits per byte of the
// block and its end. A candidate longer than this holds no block.
constexpr int64_t LargestBlockBits(int level) {
  return kMagicBits + 32 + 1 + 24 + 16 + 256 + 3 + 15 + 32767 * 6 + 6 * (5 + 258 * 39) +
         (int64_t{100000} * level + 1) * 20;
}
static_assert(LargestBlockBits(9) < int64_t{3} << 23, "a level-9 block fits in 3 MiB");

// The first two whole bytes of either magic at each of its 8 bit offsets: what the scan tests
// at every byte before it reads 48 bits.
std::array<bool, 65536> MagicPairs() {
  std::array<bool, 65536> pairs{};
  for (const uint64_t magic : {kBlockMagic, kEndMagic})
    for (int skipped = 0; skipped < 8; ++skipped)
      pairs[(magic >> (kMagicBits - 16 - skipped)) & 0xFFFF] = true;
  return pairs;
}

// The size of each block of TAbBzip2Memory is kept in the unit before the block.
size_t KeptSize(const std::max_align_t* block) { return *reinterpret_cast<const size_t*>(block); }

// The item's packed bytes from Base on, read as they are needed, addressed by bit from the
// item's start, most significant bit of a byte first.
class TPackedWindow {
 public:
  explicit TPackedWindow(TAbPackedReader& packed) : Packed(packed) {}

  int64_t End() const { return Base + static_cast<int64_t>(Bytes.size()); }
  // Reads until the window holds the bytes before byteEnd; false where the item ends first.
  bool Ensure(int64_t byteEnd) {
    while (End() < byteEnd)
      if (!ReadMore()) return false;
    return true;
  }
  uint8_t Byte(int64_t at) const { return Bytes[static_cast<size_t>(at - Base)]; }
  // count (1 to 57) bits from bit on; those past the item read as zero.
  uint64_t Bits(int64_t bit, int count) const {
    uint64_t word = 0;
    for (int64_t at = bit >> 3; at < (bit >> 3) + 8; ++at) word = word << 8 | (at < End() ? Byte(at) : 0);
    return (word << (bit & 7)) >> (64 - count);
  }
  // The first magic of either kind that starts from fromBit to lastBit, or -1 where there is
  // none (the item ends first).
  int64_t FindMagic(int64_t fromBit, int64_t lastBit, bool& isEnd);
  // Forgets the bytes before byte. The window is moved only when most of it is forgotten, so
  // that a byte is moved about once.
  void Drop(int64_t byte) {
    const auto dropped = static_cast<size_t>(std::clamp<int64_t>(byte - Base, 0, End() - Base));
    if (dropped < Bytes.size() / 2) return;
    Bytes.erase(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(dropped));
    Base += static_cast<int64_t>(dropped);
  }

 private:
  bool ReadMore() {
    const auto in = Packed.Peek();
    if (in.empty()) return false;
    Bytes.insert(Bytes.end(), in.begin(), in.end());
    Packed.Take(in.size());
    return true;
  }

  TAbPackedReader& Packed;
  int64_t Base = 0;
  std::vector<uint8_t> Bytes;
};

int64_t TPackedWindow::FindMagic(int64_t fromBit, int64_t lastBit, bool& isEnd) {
  static const std::array<bool, 65536> pairs = MagicPairs();
  // A magic that starts 1 to 7 bits before byte q (or at it) covers bytes q and q + 1 whole,
  // and ends in byte q + 5 at the latest.
  int64_t q = fromBit >> 3;
  const int64_t lastQ = (lastBit + 7) >> 3;
  for (;;) {
    const int64_t stop = std::min(End() - 5, lastQ + 1);
    for (; q < stop; ++q) {
      const size_t at = static_cast<size_t>(q - Base);
      if (!pairs[Bytes[at] << 8 | Bytes[at + 1]]) continue;
      for (int skipped = 7; skipped >= 0; --skipped) {
        const int64_t bit = 8 * q - skipped;
        if (bit < fromBit || bit > lastBit) continue;
        const uint64_t magic = Bits(bit, kMagicBits);
        if (magic == kBlockMagic || magic == kEndMagic) {
          isEnd = magic == kEndMagic;
          return bit;
        }
      }
    }
    if (q > lastQ || !ReadMore()) return -1;
  }
}

// One entry of the item's order: a candidate block, or the end of a stream.
struct TBlockEntry {
  enum class TOutcome { Held, TooLarge, Failed };

  int64_t Start = 0;  // the bit where its magic starts
  int64_t End = 0;    // the bit where the next magic starts
  bool StreamEnd = false;
  int Level = 9;     // of its stream
  uint32_t Crc = 0;  // the block's CRC as stored, or the stream's
  std::vector<uint8_t> Stream;  // the stream of one block given to libbz2

  // Set by the thread that decodes it, before Done.
  TOutcome Outcome = TOutcome::Failed;
  std::vector<uint8_t> Output;
  std::vector<uint32_t> PieceCrcs;  // of each kPieceSize of Output
  std::exception_ptr Error;         // out of memory
  std::atomic<bool> Done = false;
};

// Bits put one after another into bytes, most significant first.
class TBitWriter {
 public:
  explicit TBitWriter(std::vector<uint8_t>& bytes) : Bytes(bytes) {}
  void Put(uint64_t value, int count) {  // count: 1 to 32
    Pending = Pending << count | (value & ((uint64_t{1} << count) - 1));
    PendingBits += count;
    while (PendingBits >= 8) {
      PendingBits -= 8;
      Bytes.push_back(static_cast<uint8_t>(Pending >> PendingBits));
    }
  }
  void PadToByte() {
    if (PendingBits > 0) Put(0, 8 - PendingBits);
  }

 private:
  std::vector<uint8_t>& Bytes;
  uint64_t Pending = 0;
  int PendingBits = 0;
};

// The block [start, end) of window as a stream of its own.
void MakeBlockStream(const TPackedWindow& window, TBlockEntry& entry) {
  std::vector<uint8_t>& out = entry.Stream;
  const int64_t bits = entry.End - entry.Start;
  out.reserve(static_cast<size_t>(bits / 8) + 16);
  out.assign({'B', 'Z', 'h', static_cast<uint8_t>('0' + entry.Level)});
  // Whole bytes moved by the block's bit offset; the block's last byte lies before its end.
  const int shift = static_cast<int>(entry.Start & 7);
  const int64_t first = entry.Start >> 3;
  for (int64_t k = 0; k < bits / 8; ++k) {
    const unsigned pair = unsigned{window.Byte(first + k)} << 8 |
                          (shift != 0 ? window.Byte(first + k + 1) : 0);
    out.push_back(static_cast<uint8_t>(pair >> (8 - shift)));
  }
  TBitWriter tail(out);
  const int left = static_cast<int>(bits % 8);
  if (left > 0) tail.Put(window.Bits(entry.End - left, left), left);
  tail.Put(kEndMagic >> 16, 32);
  tail.Put(kEndMagic & 0xFFFF, 16);
  tail.Put(entry.Crc, 32);
  tail.PadToByte();
}

// Decodes a candidate on whichever thread takes it; never throws.
void DecodeBlock(TBlockEntry& entry, TAbBzip2Memory& memory) noexcept {
  try {
    TAbBzip2Decoder decoder(&memory);
    bz_stream& stream = decoder.Stream;
    stream.next_in = reinterpret_cast<char*>(entry.Stream.data());
    stream.avail_in = static_cast<unsigned>(entry.Stream.size());
    std::vector<uint8_t>& out = entry.Output;
    out.resize(kHeldOutputLimit / 4);
    size_t made = 0;
    int result = BZ_OK;
    for (;;) {
      stream.next_out = reinterpret_cast<char*>(out.data() + made);
      stream.avail_out = static_cast<unsigned>(out.size() - made);
      result = BZ2_bzDecompress(&stream);
      made = out.size() - stream.avail_out;
      if (result != BZ_OK || stream.avail_out != 0 || out.size() == kHeldOutputLimit) break;
      out.resize(std::min(out.size() * 2, kHeldOutputLimit));
    }
    const bool tooLarge = result == BZ_OK && stream.avail_out == 0;
    if (tooLarge) {
      // Only checked here, decoded again by the writer.
      out = {};
      std::vector<uint8_t> scratch(kPieceSize);
      do {
        stream.next_out = reinterpret_cast<char*>(scratch.data());
        stream.avail_out = static_cast<unsigned>(scratch.size());
        result = BZ2_bzDecompress(&stream);
      } while (result == BZ_OK && stream.avail_out == 0);
    }
    // The stream must end with what it was given: an end earlier or later is no block.
    if (result != BZ_STREAM_END || stream.avail_in != 0) {
      out = {};
      return;
    }
    if (tooLarge) {
      entry.Outcome = TBlockEntry::TOutcome::TooLarge;
      return;
    }
    entry.Outcome = TBlockEntry::TOutcome::Held;
    out.resize(made);
    for (size_t at = 0; at < made; at += kPieceSize) {
      uint32_t crc = 0xFFFFFFFF;
      AbUpdateCRC(crc, out.data() + at, static_cast<uint32_t>(std::min(kPieceSize, made - at)));
      entry.PieceCrcs.push_back(~crc);
    }
  } catch (...) {
    entry.Error = std::current_exception();
  }
}

// The candidates waiting for a thread, and the threads of the pool that decode them.
struct TBlockQueue {
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::shared_ptr<TBlockEntry>> Waiting;
  TAbBzip2Memory Memory;
  int Helpers = 0;
  bool Ending = false;

  // Takes the earliest waiting candidate and decodes it; the lock is held on entry and exit.
  void DecodeNext(std::unique_lock<std::mutex>& hold) {
    const std::shared_ptr<TBlockEntry> entry = std::move(Waiting.front());
    Waiting.pop_front();
    hold.unlock();
    DecodeBlock(*entry, Memory);
    entry->Done = true;
    hold.lock();
    Changed.notify_all();
  }

  void Help() {
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
      Changed.wait(hold, [this] { return Ending || !Waiting.empty(); });
      if (Ending) break;
      DecodeNext(hold);
    }
    --Helpers;
    Changed.notify_all();
  }
};

// Threads of the pool that help while this lives.
class TBlockHelpers {
 public:
  explicit TBlockHelpers(TAbCodecThreads& pool) : Queue(std::make_shared<TBlockQueue>()) {
    for (unsigned k = 0; k < pool.Places(); ++k) {
      {
        const std::lock_guard<std::mutex> hold(Queue->Lock);
        ++Queue->Helpers;
      }
      if (pool.TryRun([queue = Queue] { queue->Help(); })) continue;
      const std::lock_guard<std::mutex> hold(Queue->Lock);
      --Queue->Helpers;
      break;
    }
    Count = Queue->Helpers;
  }
  // The helpers end once their blocks are decoded: what they decode is the entries', which
  // they share, but the pool's places should be free when the item is done.
  ~TBlockHelpers() {
    std::unique_lock<std::mutex> hold(Queue->Lock);
    Queue->Ending = true;
    Queue->Changed.notify_all();
    Queue->Changed.wait(hold, [this] { return Queue->Helpers == 0; });
  }
  TBlockHelpers(const TBlockHelpers&) = delete;
  TBlockHelpers& operator=(const TBlockHelpers&) = delete;

  int Threads() const { return Count; }
  TAbBzip2Memory& Memory() { return Queue->Memory; }
  void Submit(std::shared_ptr<TBlockEntry> entry) {
    const std::lock_guard<std::mutex> hold(Queue->Lock);
    Queue->Waiting.push_back(std::move(entry));
    Queue->Changed.notify_one();
  }
  // Waits until entry is decoded, decoding what waits meanwhile on this thread.
  void Complete(const TBlockEntry& entry) {
    std::unique_lock<std::mutex> hold(Queue->Lock);
    while (!entry.Done) {
      if (!Queue->Waiting.empty())
        Queue->DecodeNext(hold);
      else
        Queue->Changed.wait(hold);
    }
  }
  // Forgets the candidates no thread has taken.
  void Forget() {
    const std::lock_guard<std::mutex> hold(Queue->Lock);
    Queue->Waiting.clear();
  }

 private:
  std::shared_ptr<TBlockQueue> Queue;
  int Count = 0;
};

// The item's bytes from a bit on for libbz2, behind a stream header where the bit starts a
// block.
class TWindowSource final : public TAbBzip2Source {
 public:
  TWindowSource(TPackedWindow& window, int64_t bit, int headerLevel)
      : Window(window), Bit(bit), Buffer(kPieceSize) {
    if (headerLevel > 0)
      Header = {'B', 'Z', 'h', static_cast<uint8_t>('0' + headerLevel)};
  }
  std::span<const uint8_t> Peek() override {
    if (Begin == Filled) Refill();
    return {Buffer.data() + Begin, Filled - Begin};
  }
  void Take(size_t count) override { Begin += count; }

 private:
  void Refill() {
    Begin = Filled = 0;
    if (!Header.empty()) {
      std::copy(Header.begin(), Header.end(), Buffer.begin());
      Filled = Header.size();
      Header.clear();
      return;
    }
    const int64_t first = Bit >> 3;
    const int shift = static_cast<int>(Bit & 7);
    Window.Drop(first);
    Window.Ensure(first + static_cast<int64_t>(kPieceSize) + 1);
    const auto count = static_cast<size_t>(
        std::clamp<int64_t>(Window.End() - first, 0, static_cast<int64_t>(kPieceSize)));
    for (size_t k = 0; k < count; ++k) {
      const int64_t at = first + static_cast<int64_t>(k);
      const unsigned pair =
          unsigned{Window.Byte(at)} << 8 | (at + 1 < Window.End() ? Window.Byte(at + 1) : 0);
      Buffer[k] = static_cast<uint8_t>(pair >> (8 - shift));
    }
    Filled = count;
    Bit += static_cast<int64_t>(count) * 8;
  }

  TPackedWindow& Window;
  int64_t Bit;
  std::vector<uint8_t> Header;
  std::vector<uint8_t> Buffer;
  size_t Begin = 0;
  size_t Filled = 0;
};

class TBlockDecoder {
 public:
  TBlockDecoder(TAbPackedReader& packed, TAbUnpackedWriter& unpacked, TBlockHelpers& helpers)
      : Window(packed),
        Unpacked(unpacked),
        Helpers(helpers),
        AheadLimit(kEntriesPerThread * static_cast<size_t>(helpers.Threads() + 1)) {}

  void Run() {
    for (;;) {
      while (!Entries.empty() && Entries.front()->Done) WriteFront();
      if (Scan != TScan::ItemEnd && Entries.size() < AheadLimit) {
        FindNext();
      } else if (Entries.empty()) {
        return;
      } else {
        Helpers.Complete(*Entries.front());
      }
    }
  }

 private:
  enum class TScan { StreamStart, InStream, ItemEnd };

  // The next candidate block, or the stream's start or end, in the packed bytes.
  void FindNext() {
    if (Scan == TScan::StreamStart) {
      StartStream();
      return;
    }
    bool isEnd = false;
    const int64_t next =
        Window.FindMagic(BlockStart + kMagicBits, BlockStart + LargestBlockBits(Level), isEnd);
    if (next < 0) {
      // No block ends where one could: damaged or cut short.
      if (WriteAll()) DecodeRestFromBlock(BlockStart);
      return;
    }
    Submit(BlockStart, next);
    AfterBlock(next, isEnd);
  }

  void StartStream() {
    const int64_t at = StreamByte;
    if (!LooksLikeStream(at)) {
      // Whatever is there (nothing, or not bzip2, or damage), libbz2 tells it as one thread.
      if (WriteAll()) DecodeRestFromStream(at);
      return;
    }
    Level = Window.Byte(at + 3) - '0';
    FirstStream = false;
    const int64_t magic = at * 8 + kHeaderBytes * 8;
    AfterBlock(magic, Window.Bits(magic, kMagicBits) == kEndMagic);
  }

  // Whether a stream header and a magic start at byte.
  bool LooksLikeStream(int64_t byte) {
    if (!Window.Ensure(byte + kHeaderBytes + kMagicBits / 8)) return false;
    if (Window.Byte(byte) != 'B' || Window.Byte(byte + 1) != 'Z' || Window.Byte(byte + 2) != 'h')
      return false;
    const uint8_t level = Window.Byte(byte + 3);
    if (level < '1' || level > '9') return false;
    const uint64_t magic = Window.Bits(byte * 8 + kHeaderBytes * 8, kMagicBits);
    return magic == kBlockMagic || magic == kEndMagic;
  }

  // The scan goes on from a magic that ends a block (or a stream's header).
  void AfterBlock(int64_t magic, bool isEnd) {
    if (!isEnd) {
      Scan = TScan::InStream;
      BlockStart = magic;
      return;
    }
    // The stream's CRC follows the end magic; the next stream starts at the next byte.
    const int64_t crcBit = magic + kMagicBits;
    const int64_t nextStream = (crcBit + 32 + 7) >> 3;
    if (!Window.Ensure(nextStream)) {
      if (WriteAll()) throw EAbZipCorruptData(kName, "the data end early");
      return;
    }
    auto end = std::make_shared<TBlockEntry>();
    end->Start = magic;
    end->StreamEnd = true;
    end->Crc = static_cast<uint32_t>(Window.Bits(crcBit, 32));
    end->Done = true;
    Entries.push_back(std::move(end));
    StreamByte = nextStream;
    if (!Window.Ensure(nextStream + 1)) {
      Scan = TScan::ItemEnd;
    } else if (LooksLikeStream(nextStream)) {
      Scan = TScan::StreamStart;
    } else if (WriteAll()) {
      // A true end of a stream (its blocks decoded up to it) with other bytes after it.
      DecodeRestFromStream(nextStream);
    }
  }

  void Submit(int64_t start, int64_t end) {
    auto entry = std::make_shared<TBlockEntry>();
    if (!SpareBuffers.empty()) {
      entry->Stream = std::move(SpareBuffers.back());
      SpareBuffers.pop_back();
    }
    if (!SpareBuffers.empty()) {
      entry->Output = std::move(SpareBuffers.back());
      SpareBuffers.pop_back();
    }
    entry->Start = start;
    entry->End = end;
    entry->Level = Level;
    entry->Crc = static_cast<uint32_t>(Window.Bits(start + kMagicBits, 32));
    MakeBlockStream(Window, *entry);
    Entries.push_back(entry);
    Helpers.Submit(std::move(entry));
  }

  // Writes every entry read so far; false where a candidate failed and the scan was set
  // again from the block it started.
  bool WriteAll() {
    while (!Entries.empty()) {
      Helpers.Complete(*Entries.front());
      if (!WriteFront()) return false;
    }
    return true;
  }

  // Writes the first entry; false where it is a candidate that failed, after which the scan
  // goes on from the block it started.
  bool WriteFront() {
    const std::shared_ptr<TBlockEntry> entry = std::move(Entries.front());
    Entries.pop_front();
    if (entry->Error) std::rethrow_exception(entry->Error);
    if (entry->StreamEnd) {
      if (StreamCrc != entry->Crc) throw EAbZipCorruptData(kName, "the stream is damaged");
      StreamCrc = 0;
    } else if (entry->Outcome == TBlockEntry::TOutcome::Failed) {
      Entries.clear();
      Helpers.Forget();
      JoinCandidates(*entry);
      return false;
    } else {
      WriteBlock(*entry);
      // Written: its buffers serve the blocks to come, already in memory.
      SpareBuffers.push_back(std::move(entry->Stream));
      SpareBuffers.push_back(std::move(entry->Output));
    }
    Window.Drop((Entries.empty() ? ScanBit() : Entries.front()->Start) >> 3);
    return true;
  }

  void WriteBlock(const TBlockEntry& entry) {
    if (entry.Outcome == TBlockEntry::TOutcome::TooLarge) {
      TAbBzip2Decoder decoder(&Helpers.Memory());
      bz_stream& stream = decoder.Stream;
      // libbz2 only reads its input.
      stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(entry.Stream.data()));
      stream.avail_in = static_cast<unsigned>(entry.Stream.size());
      int result = BZ_OK;
      while (result == BZ_OK) {
        const auto out = Unpacked.Free();
        stream.next_out = reinterpret_cast<char*>(out.data());
        stream.avail_out = static_cast<unsigned>(out.size());
        result = BZ2_bzDecompress(&stream);
        Unpacked.Commit(out.size() - stream.avail_out);
      }
      // The decoding thread has seen it decode whole.
      if (result != BZ_STREAM_END) throw EAbZipCorruptData(kName, "the stream is damaged");
    } else {
      const std::vector<uint8_t>& out = entry.Output;
      for (size_t at = 0, piece = 0; at < out.size(); at += kPieceSize, ++piece)
        Unpacked.WriteChecked({out.data() + at, std::min(kPieceSize, out.size() - at)},
                              entry.PieceCrcs[piece]);
    }
    StreamCrc = (StreamCrc << 1 | StreamCrc >> 31) ^ entry.Crc;
  }

  // A candidate from a true block's start failed: joined with the next candidates until they
  // decode as one block (a magic by chance inside it), on this thread.
  void JoinCandidates(const TBlockEntry& failed) {
    const int64_t start = failed.Start;
    int64_t end = failed.End;
    // The scan may have gone on into what looked like another stream.
    Level = failed.Level;
    for (;;) {
      bool isEnd = false;
      end = Window.FindMagic(end + 1, start + LargestBlockBits(Level), isEnd);
      if (end < 0) {
        DecodeRestFromBlock(start);
        return;
      }
      TBlockEntry joined;
      joined.Start = start;
      joined.End = end;
      joined.Level = Level;
      joined.Crc = failed.Crc;
      MakeBlockStream(Window, joined);
      DecodeBlock(joined, Helpers.Memory());
      if (joined.Error) std::rethrow_exception(joined.Error);
      if (joined.Outcome != TBlockEntry::TOutcome::Failed) {
        WriteBlock(joined);
        AfterBlock(end, isEnd);
        return;
      }
    }
  }

  // libbz2 decodes from a true block's start to the error it finds there, as it would have
  // within the whole stream.
  [[noreturn]] void DecodeRestFromBlock(int64_t block) {
    TWindowSource source(Window, block, Level);
    AbDecodeBzip2Streams(source, Unpacked, false);
    // Its stream's CRC cannot be the fold of blocks it did not see.
    throw EAbZipCorruptData(kName, "the stream is damaged");
  }

  // libbz2 decodes the rest of the item from the start of a stream, as one thread does.
  void DecodeRestFromStream(int64_t byte) {
    TWindowSource source(Window, byte * 8, 0);
    AbDecodeBzip2Streams(source, Unpacked, FirstStream);
    Scan = TScan::ItemEnd;
  }

  int64_t ScanBit() const {
    if (Scan == TScan::InStream) return BlockStart;
    return Scan == TScan::StreamStart ? StreamByte * 8 : Window.End() * 8;
  }

  TPackedWindow Window;
  TAbUnpackedWriter& Unpacked;
  TBlockHelpers& Helpers;
  const size_t AheadLimit;

  TScan Scan = TScan::StreamStart;
  bool FirstStream = true;
  int64_t StreamByte = 0;  // where the next stream starts
  int Level = 9;
  int64_t BlockStart = 0;  // of the block being scanned
  std::deque<std::shared_ptr<TBlockEntry>> Entries;  // read, not yet written, in order
  std::vector<std::vector<uint8_t>> SpareBuffers;     // of the blocks written
  uint32_t StreamCrc = 0;  // the fold of the written blocks' CRCs
};

}  // namespace

void* TAbBzip2Memory::Allocate(void* memory, int items, int size) {
  auto& self = *static_cast<TAbBzip2Memory*>(memory);
  const size_t bytes = static_cast<size_t>(items) * static_cast<size_t>(size);
  std::unique_ptr<std::max_align_t[]> block;
  {
    const std::lock_guard<std::mutex> hold(self.Lock);
    const auto kept = std::find_if(self.Kept.begin(), self.Kept.end(),
                                   [bytes](const auto& k) { return KeptSize(k.get()) == bytes; });
    if (kept != self.Kept.end()) {
      block = std::move(*kept);
      self.Kept.erase(kept);
    }
  }
  if (!block) {
    const size_t units = 1 + (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    try {
      block = std::make_unique_for_overwrite<std::max_align_t[]>(units);
    } catch (const std::bad_alloc&) {
      return nullptr;  // libbz2's own failure: BZ_MEM_ERROR
    }
    *reinterpret_cast<size_t*>(block.get()) = bytes;
  }
  return block.release() + 1;
}

void TAbBzip2Memory::Free(void* memory, void* address) {
  auto& self = *static_cast<TAbBzip2Memory*>(memory);
  std::unique_ptr<std::max_align_t[]> block(static_cast<std::max_align_t*>(address) - 1);
  const std::lock_guard<std::mutex> hold(self.Lock);
  self.Kept.push_back(std::move(block));
}

void AbDecodeBzip2Blocks(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output,
                         TAbCodecThreads& pool) {
  TAbPackedReader packed(input, item.PackedSize);
  TAbUnpackedWriter unpacked(output, item.ExpectedSize, kName);
  TBlockHelpers helpers(pool);
  if (helpers.Threads() == 0) {
    TPackedWindow window(packed);
    TWindowSource source(window, 0, 0);
    AbDecodeBzip2Streams(source, unpacked, true);
  } else {
    TBlockDecoder(packed, unpacked, helpers).Run();
  }
  unpacked.Flush();
}

}  // namespace tav
