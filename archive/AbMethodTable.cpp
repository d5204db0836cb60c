/*
 * Answers which ZIP methods are known and which can be decoded, from one constant table ordered by
 * number. The entry lookup is a binary search, and the codec lookup builds on it: registered
 * codecs are asked first, then the decoder in the method's entry. A second array, parallel to the
 * table, wraps those decoders as codecs, so one index serves both.
 */
#include "archive/AbMethodTable.h"

#include <algorithm>
#include <array>

#include "archive/AbCipherLayer.h"
#include "archive/AbInflate.h"
#include "archive/AbUnImplode.h"
#include "archive/AbUnReduce.h"
#include "archive/AbUnShrink.h"
#include "archive/AbUnStore.h"

namespace tav {

namespace {

// Names as unzip 6.0 gives them; the methods it does not name (it lists them as "Unk:093")
// get short names of ours in its style.
constexpr TAbMethodInfo kMethods[] = {
    {.Method = 0, .ListName = "Stored", .Verb = "extracting", .Builtin = AbUnStore},
    {.Method = 1, .ListName = "Shrunk", .Verb = "unshrinking", .Builtin = AbUnShrink},
    {.Method = 2,
     .ListName = "Reduce1",
     .UnzipName = "reduce",
     .Verb = "unreducing",
     .Builtin = AbUnReduce},
    {.Method = 3,
     .ListName = "Reduce2",
     .UnzipName = "reduce",
     .Verb = "unreducing",
     .Builtin = AbUnReduce},
    {.Method = 4,
     .ListName = "Reduce3",
     .UnzipName = "reduce",
     .Verb = "unreducing",
     .Builtin = AbUnReduce},
    {.Method = 5,
     .ListName = "Reduce4",
     .UnzipName = "reduce",
     .Verb = "unreducing",
     .Builtin = AbUnReduce},
    {.Method = 6, .ListName = "Implode", .Verb = "exploding", .Builtin = AbUnImplode},
    {.Method = 7, .ListName = "Token", .UnzipName = "tokenize"},
    {.Method = 8, .ListName = "Defl", .Builtin = AbInflateItem},
    {.Method = 9, .ListName = "Def64", .Builtin = AbInflateItem},
    {.Method = 10, .ListName = "ImplDCL", .UnzipName = "DCL implode"},
    {.Method = 12, .ListName = "BZip2", .Description = "bzip2", .Verb = "bunzipping"},
    {.Method = 14, .ListName = "LZMA", .Description = "LZMA", .UnzipName = "LZMA"},
    {.Method = 18, .ListName = "Terse", .UnzipName = "IBM/Terse"},
    {.Method = 19, .ListName = "IBMLZ77", .UnzipName = "IBM LZ77"},
    {.Method = 20, .ListName = "Zstd", .Alias = true},
    {.Method = 93, .ListName = "Zstd", .Description = "Zstandard"},
    {.Method = 95, .ListName = "XZ", .Description = "XZ"},
    {.Method = 97, .ListName = "WavPack", .UnzipName = "WavPack"},
    {.Method = 98, .ListName = "PPMd", .Description = "PPMd", .UnzipName = "PPMd"},
    {.Method = 99, .ListName = "AES", .Description = "AES encryption", .CipherLayer = true},
};

// The numbers must rise strictly, so a duplicate stops the build just as a misplaced entry does.
constexpr bool RisingNumbers() {
  for (std::size_t i = 1; i < std::size(kMethods); ++i)
    if (kMethods[i - 1].Method >= kMethods[i].Method) return false;
  return true;
}
static_assert(RisingNumbers(), "AbFindMethodInfo searches the table by number");

// The engine's own codecs, one per entry of the table (unused where the entry has none).
const std::array<TAbCodec, std::size(kMethods)>& BuiltinCodecs() {
  // Built once, on the first call, while other threads wait; being static, it keeps its addresses,
  // so AbFindCodec may hand out pointers to its elements.
  static const auto codecs = [] {
    std::array<TAbCodec, std::size(kMethods)> made{};
    for (std::size_t i = 0; i < std::size(kMethods); ++i)
      made[i] = TAbCodec{kMethods[i].ListName, kMethods[i].Builtin};
    return made;
  }();
  return codecs;
}

}  // namespace

std::span<const TAbMethodInfo> AbKnownMethods() { return kMethods; }

// A registered codec wins over the engine's own, for method 8 as well. Method 12 has an entry but
// no Builtin, so without a registered codec the result is null.
const TAbCodec* AbFindCodec(uint16_t method) {
  if (const TAbCodec* registered = AbFindRegisteredCodec(method)) return registered;
  const TAbMethodInfo* info = AbFindMethodInfo(method);
  if (!info || !info->Builtin) return nullptr;
  // The entry's index, not its number: the table has gaps, so method 12 sits at index 11.
  return &BuiltinCodecs()[static_cast<std::size_t>(info - std::begin(kMethods))];
}

const TAbMethodInfo* AbFindMethodInfo(uint16_t method) {
  const auto it = std::lower_bound(
      std::begin(kMethods), std::end(kMethods), method,
      [](const TAbMethodInfo& info, uint16_t number) { return info.Method < number; });
  // The search stops at the first number not below the one asked for: 11 lands on the entry for 12
  // and 100 on the end, which must be ruled out before the entry is read.
  return it != std::end(kMethods) && it->Method == method ? it : nullptr;
}

bool AbMethodIsRead(uint16_t method) {
  return AbFindCodec(method) != nullptr || AbFindCipherLayer(method) != nullptr;
}

}  // namespace tav
