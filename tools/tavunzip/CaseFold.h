// Simple case folding for tavunzip's -C: every code point folds to one code point, so that
// two names equal but for case have equal folded forms, in every script and on every system
// (no C library locale is asked: the Linux program is static and the user's locale varies).
// The table is generated at build time by tools/casefoldgen.py, which says what it holds and
// what it leaves out (the folds to several characters, such as sharp s to "ss").
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav {

// The table's two stages (see tools/casefoldgen.py): code points from kCaseFoldLimit up fold
// to themselves; below it, code point c folds to
//   c + kCaseFoldDeltas[kCaseFoldRows[kCaseFoldBlockRows[c / kCaseFoldBlock]][c % kCaseFoldBlock]].
constexpr std::size_t kCaseFoldBlock = 64;
extern const char32_t kCaseFoldLimit;
extern const uint8_t kCaseFoldBlockRows[];
extern const uint8_t kCaseFoldRows[][kCaseFoldBlock];
extern const int32_t kCaseFoldDeltas[];
// The Unicode version of the data the table was made from.
extern const char kCaseFoldUnicodeVersion[];

// The code point's simple case fold (a small letter for most capitals); any other value, a
// code point that folds to itself or none at all, comes back as it is.
inline char32_t SimpleCaseFold(char32_t code) {
  if (code >= kCaseFoldLimit) return code;
  const uint8_t row = kCaseFoldBlockRows[code / kCaseFoldBlock];
  return static_cast<char32_t>(static_cast<int32_t>(code) +
                               kCaseFoldDeltas[kCaseFoldRows[row][code % kCaseFoldBlock]]);
}

}  // namespace tav
