// The legacy methods: stored, shrunk (method 1), reduced (2 to 5) and imploded (6).
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbThreadSpares.h"
#include "archive/AbUnzipHelper.h"
#include "archive/detail/AbUnZPrcDetail.h"

namespace tav {

using AbUnZPrcDetail::LoadLE64;

namespace {

// TAbUnzipHelper::Dictionary of implode's 8 KiB dictionary.
constexpr uint8_t kDictionary8K = 2;

}  // namespace

// Legacy methods
//
// Corrupt shrunk, reduced or imploded data that would overrun a table (a follower set of more
// than 32 bytes, a tree description for more values than the tree holds, a shrink code chain
// longer than the stack or looping, a shrink code size past 13 bits) ends the item there: what
// was decoded so far is written and the CRC check rejects it.

void TAbUnzipHelper::uzUnStore() {
  if (PackedLeft <= 0) return;
  while (PackedLeft > 0) {
    const int32_t size = uzBlockSize();
    const int32_t got = size > 0 ? Input->Read(InBuffer.get(), size) : 0;
    if (got <= 0) throw EAbReadError();
    uzWrite(InBuffer.get(), got);
    PackedLeft -= got;
    uzOfferProgress();
  }
  OutFill = 0;
}

namespace {

// Where the legacy bit reader gets its bytes: blocks of the item's compressed bytes, read from
// the codec input into a buffer that is not owned. Kept apart from the bit state so that its
// out-of-line calls never make the loops keep their bits in memory.
class TLegacyBlocks {
 public:
  TLegacyBlocks(TAbCodecInput& input, int64_t packedSize, uint8_t* buffer, int32_t capacity)
      : Input(input), PackedLeft(packedSize), Buffer(buffer), Capacity(capacity) {}
  TLegacyBlocks(const TLegacyBlocks&) = delete;
  TLegacyBlocks& operator=(const TLegacyBlocks&) = delete;

  const uint8_t* Data() const { return Buffer; }

  // Moves the keep bytes at from to the front and reads behind them what the input holds of
  // the item; returns how many bytes the buffer then holds, or -1 when nothing more could be
  // read (the buffer untouched). Never raises: an input that ends early is raised by Next
  // when a byte is needed.
  [[gnu::noinline]] int32_t TopUp(int32_t from, int32_t keep) {
    const int32_t size = BlockSize(Capacity - keep);
    if (size <= 0) return -1;
    std::memmove(Buffer, Buffer + from, static_cast<size_t>(keep));
    const int32_t got = Input.Read(Buffer + keep, size);
    if (got <= 0) return keep;
    PackedLeft -= got;
    return keep + got;
  }

  // Reads the next block into the buffer, returning its size; 0 when the item's bytes are all
  // read. Raises EAbReadError when the input ends before them.
  [[gnu::noinline]] int32_t Next() {
    if (PackedLeft <= 0) return 0;
    const int32_t size = BlockSize(Capacity);
    const int32_t got = size > 0 ? Input.Read(Buffer, size) : 0;
    if (got <= 0) throw EAbReadError();
    PackedLeft -= got;
    return got;
  }

 private:
  int32_t BlockSize(int32_t room) {
    return static_cast<int32_t>(
        std::max<int64_t>(0, std::min<int64_t>({PackedLeft, room, Input.Available()})));
  }

  TAbCodecInput& Input;
  int64_t PackedLeft;
  uint8_t* const Buffer;
  const int32_t Capacity;
};

// The one bit reader of shrink, reduce and implode: up to 64 bits at hand in a local buffer,
// refilled eight bytes at a time from the blocks, which it tops up before they run dry. Bits
// come least significant first. Everything here is inline, so the loops hold the bit state in
// registers.
//
// Invariant (as inflate's): the bits above Count are zero or the next input bits at their
// right place, so a refill may OR in bytes it has ORed before.
//
// Past the item's compressed bytes, reading goes on as the engine has always read there: a
// read that runs out repeats the bits the last byte still held when the read began (the whole
// byte where the read took all of it; nothing, so zeros, where the previous read ended on a
// byte boundary). Ended tells the loops that this has happened.
class TLegacyBitReader {
 public:
  explicit TLegacyBitReader(TLegacyBlocks& blocks) : Blocks(blocks) {}
  TLegacyBitReader(const TLegacyBitReader&) = delete;
  TLegacyBitReader& operator=(const TLegacyBitReader&) = delete;

  bool Ended() const { return InputEnded; }

  // Makes at least n bits (up to 56) available from the bytes at hand; false where the careful
  // path must take the step (fewer than eight bytes at hand: its Read tops them up, which keeps
  // the call out of the loops' fast path).
  bool Have(uint32_t n) { return Count >= n || Refill(false); }

  uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(Buf & ((uint64_t{1} << n) - 1)); }
  void Drop(uint32_t n) {
    Buf >>= n;
    Count -= n;
  }
  uint32_t Take(uint32_t n) {
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  // The next n bits (1 to 16), from wherever they are: the careful path.
  uint32_t Read(uint32_t n) {
    if (Count < n) Fill(n);
    return Take(n);
  }

 private:
  // Makes at least 56 bits available; false when fewer than eight bytes are at hand (after
  // topping the blocks up where topUp says so).
  bool Refill(bool topUp) {
    if (End - Next < 8) {
      if (!topUp) return false;
      const int32_t held = Blocks.TopUp(Next, End - Next);
      if (held < 0) return false;
      Next = 0;
      End = held;
      if (End < 8) return false;
    }
    Buf |= LoadLE64(Blocks.Data() + Next) << Count;
    Next += static_cast<int32_t>((63 - Count) >> 3);
    Count |= 56;
    return true;
  }

  // Adds bytes until n bits are at hand, one at a time near the end of the input.
  void Fill(uint32_t n) {
    if (Refill(true)) return;
    while (Count < n) {
      if (Next == End) {
        Next = 0;
        End = Blocks.Next();
      }
      if (Next == End) {
        InputEnded = true;
        const uint64_t last = Count >= 8 ? (Buf >> (Count - 8)) & 0xFF : Buf;
        Buf |= last << Count;
      } else {
        Buf |= uint64_t{Blocks.Data()[Next++]} << Count;
      }
      Count += 8;
    }
  }

  TLegacyBlocks& Blocks;
  uint64_t Buf = 0;
  uint32_t Count = 0;
  int32_t Next = 0;
  int32_t End = 0;
  bool InputEnded = false;
};

}  // namespace

namespace {

constexpr int32_t kShrinkTableSize = 8193;
constexpr int32_t kShrinkFirstFree = 257;
constexpr int32_t kShrinkCodeLimit = 8192;
constexpr int kShrinkMaxCodeSize = 13;
constexpr int16_t kShrinkFree = -1;
static_assert((1 << kShrinkMaxCodeSize) <= kShrinkTableSize);

}  // namespace

void TAbUnzipHelper::uzUnShrink() {
  std::vector<int16_t> prefix(kShrinkTableSize, kShrinkFree);
  std::vector<uint8_t> suffix(kShrinkTableSize, 0);
  // Slack behind the stack: a short string leaves it as 16 bytes.
  constexpr int32_t kStringSlack = 16;
  std::vector<uint8_t> stack(kShrinkTableSize + kStringSlack);
  for (int32_t c = 0; c < 256; ++c) {
    prefix[c] = 0;
    suffix[c] = static_cast<uint8_t>(c);
  }
  int codeSize = 9;
  int32_t nextFree = kShrinkFirstFree;
  auto findFree = [&](int32_t from) {
    while (from < kShrinkCodeLimit && prefix[from] != kShrinkFree) ++from;
    return from;
  };
  // Frees the codes below nextFree that no other code below nextFree has as its prefix.
  std::vector<uint8_t> isPrefix(kShrinkTableSize);
  auto partialClear = [&] {
    std::fill(isPrefix.begin() + kShrinkFirstFree, isPrefix.begin() + nextFree, uint8_t{0});
    for (int32_t c = kShrinkFirstFree; c < nextFree; ++c)
      if (prefix[c] != kShrinkFree) isPrefix[prefix[c]] = 1;  // a prefix is a code, below 8192
    for (int32_t c = kShrinkFirstFree; c < nextFree; ++c)
      if (prefix[c] != kShrinkFree && !isPrefix[c]) prefix[c] = kShrinkFree;
    nextFree = findFree(kShrinkFirstFree);
  };

  TLegacyBlocks blocks(*Input, PackedLeft, InBuffer.get(), InBufferSize);
  TLegacyBitReader bits(blocks);
  // A code takes at most 13 bits.
  auto readCode = [&]() {
    if (bits.Have(kShrinkMaxCodeSize)) return static_cast<int32_t>(bits.Take(codeSize));
    return static_cast<int32_t>(bits.Read(codeSize));
  };
  // The string of a code: its first character, then the stack's top depth bytes, as the
  // byte output takes them; in one piece when no flush falls inside.
  auto writeString = [&](uint8_t first, int32_t depth) {
    const uint8_t* const from = stack.data() + (kShrinkTableSize - depth);
    const int64_t filled = int64_t{OutTotal} + OutFill;
    const int32_t n = depth + 1;
    if (OutFill + n < OutBufferSize && !(filled < ExpectedSize && filled + n >= ExpectedSize)) {
      uint8_t* const to = OutBuffer.get() + OutFill;
      to[0] = first;
      // The bytes past the string are written again before anything reads them.
      if (depth <= kStringSlack && OutFill + 1 + kStringSlack <= OutBufferSize)
        std::memcpy(to + 1, from, kStringSlack);
      else
        std::memcpy(to + 1, from, static_cast<size_t>(depth));
      OutFill += n;
      return;
    }
    uzWriteByte(first);
    for (int32_t i = 0; i < depth; ++i) uzWriteByte(from[i]);
  };

  [&] {
    int32_t previous = readCode();
    if (bits.Ended()) return;
    uint8_t firstChar = static_cast<uint8_t>(previous);
    uzWriteByte(firstChar);
    while (!bits.Ended()) {
      int32_t code = readCode();
      while (code == 256 && !bits.Ended()) {
        const int32_t subcode = readCode();
        if (subcode == 1) {
          if (codeSize == kShrinkMaxCodeSize) return;  // corrupt: codes past the tables
          ++codeSize;
        } else if (subcode == 2) {
          partialClear();
        }
        code = readCode();
      }
      if (bits.Ended()) break;

      // The string is gathered back to front at the end of the stack.
      const int32_t incoming = code;
      int32_t depth = 0;
      auto push = [&](uint8_t b) {
        if (depth == kShrinkTableSize) return false;
        stack[kShrinkTableSize - ++depth] = b;
        return true;
      };
      if (prefix[code] == kShrinkFree) {
        // Not defined yet: the previous string plus its own first character.
        if (!push(firstChar)) return;
        code = previous;
      }
      while (code >= kShrinkFirstFree) {
        bool pushed;
        if (prefix[code] == kShrinkFree) {
          pushed = push(firstChar);
          code = previous;
        } else {
          pushed = push(suffix[code]);
          code = prefix[code];
        }
        if (!pushed) return;  // corrupt: a chain longer than the stack, or a loop
      }
      firstChar = suffix[code];
      writeString(firstChar, depth);

      if (nextFree < kShrinkCodeLimit) {
        prefix[nextFree] = static_cast<int16_t>(previous);
        suffix[nextFree] = firstChar;
        nextFree = findFree(nextFree + 1);
      }
      previous = incoming;
    }
  }();
}

namespace {

// The output buffer of reduce and implode outlives its item where the thread keeps spares:
// allocated and released per item, it made the heap shrink and grow again every time, and the
// system calls and page faults cost more than decoding a short item does.
std::unique_ptr<uint8_t[]> TakeSpareLegacyBuffer(size_t size) {
  if (TAbThreadSpares* spares = AbThreadSpares(); spares && spares->LegacyBuffer)
    return std::move(spares->LegacyBuffer);
  return std::make_unique_for_overwrite<uint8_t[]>(size);
}

// Output of reduce and implode: the decoded bytes go to one linear buffer that is also the
// history the copies read from, and reach the output in batches of kSendSize bytes (the last
// one shorter), with progress offered after each batch. The history starts as kMaxDistance
// zeros, which a match reaching before the first byte reads. Once kSlideAt bytes have been
// sent, the last kMaxDistance of them and what is not yet sent move to the front.
class TLegacyOutput {
 public:
  explicit TLegacyOutput(TAbCodecOutput& output)
      : Output(output), Buf(TakeSpareLegacyBuffer(static_cast<size_t>(kBufferSize))) {
    // Only the history in front of the first byte is read before it is written.
    std::memset(Buf.get(), 0, kMaxDistance);
  }
  ~TLegacyOutput() {
    if (TAbThreadSpares* spares = AbThreadSpares()) spares->LegacyBuffer = std::move(Buf);
  }
  TLegacyOutput(const TLegacyOutput&) = delete;
  TLegacyOutput& operator=(const TLegacyOutput&) = delete;

  // Bytes produced so far.
  int64_t Total() const { return Written + static_cast<int64_t>(Pos - Sent); }

  void Literal(uint8_t b) {
    Buf[Pos++] = b;
    if (Pos >= Limit) Settle();
  }

  // Repeats length bytes from distance bytes back (1 to kMaxDistance).
  void Copy(uint32_t distance, uint32_t length) {
    if (length == 0) return;
    CopyBack(Buf.get() + Pos, distance, length);
    Pos += length;
    if (Pos >= Limit) Settle();
  }

  // Runs a decoding loop; on every way out what was decoded is written, and the byte output
  // then holds nothing.
  template <class Body>
  void Run(Body body) {
    try {
      body();
    } catch (...) {
      try {
        SendRest();
      } catch (...) {
        // The decoding failure is the one to report.
      }
      throw;
    }
    SendRest();
  }

 private:
  static constexpr ptrdiff_t kMaxDistance = 8192;  // implode's 8 KiB dictionary; reduce: 4096
  // Implode: 63 + 255 plus the minimum match, which is the tree count (a byte); reduce: 258.
  static constexpr ptrdiff_t kMaxLength = 63 + 255 + 255;
  static constexpr ptrdiff_t kSendSize = 32768;
  // Sent reaches kSlideAt after two batches: the slide moves kMaxDistance bytes (and a
  // match's worth at most) for every 64 KiB produced.
  static constexpr ptrdiff_t kSlideAt = kMaxDistance + 2 * kSendSize;
  // CopyBack writes up to 7 bytes past a copy; they lie past the write position, where
  // nothing is read before it is written.
  static constexpr ptrdiff_t kCopyOverrun = 7;
  // A write starts below Limit, which lies at most kSendSize past a Sent below kSlideAt.
  static constexpr ptrdiff_t kBufferSize = kSlideAt + kSendSize + kMaxLength + kCopyOverrun;

  // Copies length (at least 1) bytes from distance bytes back, where overlapping copies
  // repeat the bytes they have just written; may write kCopyOverrun bytes further.
  static void CopyBack(uint8_t* to, uint32_t distance, uint32_t length) {
    const uint8_t* from = to - distance;
    uint8_t* const end = to + length;
    if (distance >= 8) {
      // Each eight-byte piece reads bytes written before it.
      do {
        std::memcpy(to, from, 8);
        to += 8;
        from += 8;
      } while (to < end);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      do {
        *to++ = *from++;
      } while (to < end);
    }
  }

  // Sends a full batch, offers progress and slides the buffer back when it is due. Out of
  // line, so that the decoding loops take Literal and Copy inline.
  [[gnu::noinline]] void Settle() {
    Send(static_cast<int32_t>(kSendSize));
    Output.Progress();
    if (Sent >= kSlideAt) {
      const ptrdiff_t delta = Sent - kMaxDistance;
      std::memmove(Buf.get(), Buf.get() + delta, static_cast<size_t>(Pos - delta));
      Pos -= delta;
      Sent -= delta;
    }
    Limit = Sent + kSendSize;
  }

  void Send(int32_t count) {
    Output.Write(Buf.get() + Sent, count);
    Written += count;
    Sent += count;
  }

  void SendRest() {
    if (Pos > Sent) Send(static_cast<int32_t>(Pos - Sent));
  }

  TAbCodecOutput& Output;
  int64_t Written = 0;
  std::unique_ptr<uint8_t[]> Buf;
  ptrdiff_t Pos = kMaxDistance;   // next write position
  ptrdiff_t Sent = kMaxDistance;  // bytes before it have been written to the output
  ptrdiff_t Limit = kMaxDistance + kSendSize;
};

constexpr uint8_t kReduceLengthMask[4] = {0x7F, 0x3F, 0x1F, 0x0F};
constexpr uint8_t kReduceEscape = 0x90;
constexpr uint32_t kReduceMaxFollowers = 32;

// Bits needed for an index into a follower set of count bytes (1 to 32).
inline int FollowerIndexBits(uint32_t count) {
  int bits = 1;
  while ((1u << bits) < count) ++bits;
  return bits;
}

}  // namespace

void TAbUnzipHelper::uzUnReduce() {
  const int factor = Method - 1;
  if (factor < 1 || factor > 4) throw EAbZipInvalidFactor();
  const uint8_t lengthMask = kReduceLengthMask[factor - 1];

  struct TFollowers {
    uint8_t Count;
    uint8_t IndexBits;
    std::array<uint8_t, kReduceMaxFollowers> Bytes;
  };
  TLegacyBlocks blocks(*Input, PackedLeft, InBuffer.get(), InBufferSize);
  TLegacyBitReader bits(blocks);
  std::vector<TFollowers> followers(256, TFollowers{0, 0, {}});
  for (int i = 255; i >= 0; --i) {
    const uint32_t count = bits.Read(6);
    if (count > kReduceMaxFollowers) return;  // corrupt: more followers than a set holds
    followers[i].Count = static_cast<uint8_t>(count);
    followers[i].IndexBits = static_cast<uint8_t>(count == 0 ? 0 : FollowerIndexBits(count));
    for (uint32_t j = 0; j < count; ++j)
      followers[i].Bytes[j] = static_cast<uint8_t>(bits.Read(8));
  }

  TLegacyOutput out(*Output);
  out.Run([&] {
    uint8_t lastByte = 0;
    int state = 0;
    uint32_t v = 0;
    uint32_t length = 0;
    while (!bits.Ended() && out.Total() < ExpectedSize) {
      uint8_t x;
      const TFollowers& set = followers[lastByte];
      // A byte takes at most 9 bits.
      if (bits.Have(9)) {
        if (set.Count == 0 || bits.Take(1) == 1)
          x = static_cast<uint8_t>(bits.Take(8));
        else
          x = set.Bytes[bits.Take(set.IndexBits)];
      } else {
        if (set.Count == 0 || bits.Read(1) == 1)
          x = static_cast<uint8_t>(bits.Read(8));
        else
          x = set.Bytes[bits.Read(set.IndexBits)];
      }
      lastByte = x;
      if (bits.Ended()) break;
      switch (state) {
        case 0:
          if (x == kReduceEscape)
            state = 1;
          else
            out.Literal(x);
          break;
        case 1:
          if (x == 0) {
            out.Literal(kReduceEscape);
            state = 0;
          } else {
            v = x;
            length = v & lengthMask;
            state = length == lengthMask ? 2 : 3;
          }
          break;
        case 2:
          length += x;
          state = 3;
          break;
        default: {
          const uint32_t distance = ((v >> (8 - factor)) * 256) + x + 1;
          out.Copy(distance, length + 3);
          state = 0;
          break;
        }
      }
    }
  });
}

namespace {

// A Shannon-Fano tree of implode as its description gives it: the values sorted by bit length
// (stable, so by value within a length; unused values have length 0), each with its code
// reversed into arrival order. Decoding reads bits one at a time until they equal the code of
// an entry of that length (the first such entry in this order), or returns 0 once they are
// longer than the longest code; Peek and the length ranges give the same result faster.
struct TShannonFanoEntry {
  uint16_t Code;
  uint8_t Value;
  uint8_t BitLength;
};

constexpr uint32_t kMaxShannonFanoLength = 16;
// Codes up to this many bits decode with one lookup.
constexpr uint32_t kShannonFanoPeekBits = 10;

struct TShannonFanoTree {
  std::vector<TShannonFanoEntry> Entries;
  // Per pattern of the next kShannonFanoPeekBits bits: Value | bits consumed << 8 when the
  // search stops within them; 0 where it reads further.
  std::array<uint16_t, 1u << kShannonFanoPeekBits> Peek;
  // Entries of bit length n are [Start[n], Start[n + 1]).
  std::array<uint16_t, kMaxShannonFanoLength + 2> Start;
  uint32_t Longest = 0;

  explicit TShannonFanoTree(size_t values) : Entries(values) {}

  // Fills Peek, Start and Longest from Entries.
  void Index() {
    Longest = 0;
    for (const auto& e : Entries) Longest = std::max<uint32_t>(Longest, e.BitLength);
    uint32_t at = 0;
    for (uint32_t n = 0; n < Start.size(); ++n) {
      while (at < Entries.size() && Entries[at].BitLength < n) ++at;
      Start[n] = static_cast<uint16_t>(at);
    }
    Peek.fill(0);
    for (const auto& e : Entries) {
      const uint32_t count = e.BitLength;
      // A code with bits above its length never equals count bits.
      if (count == 0 || count > kShannonFanoPeekBits || e.Code >= (1u << count)) continue;
      for (uint32_t pattern = e.Code; pattern < Peek.size(); pattern += 1u << count)
        if (Peek[pattern] == 0) Peek[pattern] = static_cast<uint16_t>(e.Value | count << 8);
    }
    if (Longest < kShannonFanoPeekBits)
      for (auto& e : Peek)
        if (e == 0) e = static_cast<uint16_t>((Longest + 1) << 8);
  }
};

}  // namespace

void TAbUnzipHelper::uzUnImplode() {
  const int lowBits = Dictionary == kDictionary8K ? 7 : 6;
  const int32_t minMatch = TreeCount;

  // Reads a tree description; false when it describes more values than the tree holds.
  TLegacyBlocks blocks(*Input, PackedLeft, InBuffer.get(), InBufferSize);
  TLegacyBitReader bits(blocks);
  auto readTree = [&bits](TShannonFanoTree& sf) {
    std::vector<TShannonFanoEntry>& tree = sf.Entries;
    for (size_t i = 0; i < tree.size(); ++i) tree[i] = {0, static_cast<uint8_t>(i), 0};
    const uint32_t bytes = bits.Read(8) + 1;
    size_t next = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
      const uint32_t b = bits.Read(8);
      const uint32_t repeat = (b >> 4) + 1;
      if (next + repeat > tree.size()) return false;
      for (uint32_t r = 0; r < repeat; ++r)
        tree[next++].BitLength = static_cast<uint8_t>((b & 0x0F) + 1);
    }
    std::stable_sort(tree.begin(), tree.end(),
                     [](const auto& a, const auto& b) { return a.BitLength < b.BitLength; });
    uint32_t code = 0;
    uint32_t increment = 0;
    uint8_t lastLength = 0;
    for (size_t i = tree.size(); i-- > 0;) {
      code += increment;
      if (tree[i].BitLength != lastLength) {
        lastLength = tree[i].BitLength;
        increment = (1u << 16) >> lastLength;
      }
      uint16_t reversed = static_cast<uint16_t>(code);
      AbReverseBits(reversed);
      tree[i].Code = reversed;
    }
    sf.Index();
    return true;
  };
  // The search bit by bit: the careful way near the end of the input.
  auto decodeSlow = [&bits](const TShannonFanoTree& sf) -> uint32_t {
    const std::vector<TShannonFanoEntry>& tree = sf.Entries;
    uint32_t code = 0;
    uint32_t count = 0;
    size_t index = 0;
    for (;;) {
      code |= bits.Read(1) << count;
      ++count;
      while (index < tree.size() && tree[index].BitLength < count) ++index;
      if (index >= tree.size()) return 0;
      for (size_t i = index; i < tree.size() && tree[i].BitLength == count; ++i)
        if (tree[i].Code == code) return tree[i].Value;
    }
  };
  // The same search on the bits at hand, which hold the longest one (17 bits).
  auto decode = [](const TShannonFanoTree& sf, TLegacyBitReader& in) -> uint32_t {
    const uint16_t e = sf.Peek[in.Peek(kShannonFanoPeekBits)];
    if (e != 0) {
      in.Drop(e >> 8);
      return e & 0xFFu;
    }
    for (uint32_t count = kShannonFanoPeekBits + 1;; ++count) {
      if (count > sf.Longest) {
        in.Drop(count);
        return 0;
      }
      const uint32_t bits = in.Peek(count);
      for (uint32_t i = sf.Start[count]; i < sf.Start[count + 1]; ++i) {
        if (sf.Entries[i].Code == bits) {
          in.Drop(count);
          return sf.Entries[i].Value;
        }
      }
    }
  };

  TShannonFanoTree literals(TreeCount == 3 ? 256 : 0);
  TShannonFanoTree lengths(64);
  TShannonFanoTree distances(64);
  if (TreeCount == 3 && !readTree(literals)) return;  // corrupt: ends the item
  if (!readTree(lengths) || !readTree(distances)) return;

  TLegacyOutput out(*Output);
  out.Run([&] {
    while (!bits.Ended() && out.Total() < ExpectedSize) {
      // A step takes at most 1 + 7 + 17 + 17 + 8 = 50 bits.
      if (bits.Have(50)) {
        if (bits.Take(1) == 1) {
          const uint32_t literal = TreeCount == 3 ? decode(literals, bits) : bits.Take(8);
          out.Literal(static_cast<uint8_t>(literal));
        } else {
          const uint32_t low = bits.Take(static_cast<uint32_t>(lowBits));
          const uint32_t high = decode(distances, bits);
          const uint32_t distance = (high << lowBits) | low;
          uint32_t length = decode(lengths, bits);
          if (length == 63) length += bits.Take(8);
          length += static_cast<uint32_t>(minMatch);
          out.Copy(distance + 1, length);
        }
        continue;
      }
      if (bits.Read(1) == 1) {
        const uint32_t literal = TreeCount == 3 ? decodeSlow(literals) : bits.Read(8);
        out.Literal(static_cast<uint8_t>(literal));
      } else {
        const uint32_t low = bits.Read(lowBits);
        const uint32_t high = decodeSlow(distances);
        const uint32_t distance = (high << lowBits) | low;
        uint32_t length = decodeSlow(lengths);
        if (length == 63) length += bits.Read(8);
        length += static_cast<uint32_t>(minMatch);
        out.Copy(distance + 1, length);
      }
    }
  });
}

}  // namespace tav
