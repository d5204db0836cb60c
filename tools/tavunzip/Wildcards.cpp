#include "tools/tavunzip/Wildcards.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tools/tavunzip/CaseFold.h"
#include "archive/AbUtf8.h"

namespace tav {

namespace {

// A byte that is no character of the text's encoding (a stray byte of UTF-8, or any byte from
// 0x80 of an 8-bit code page) is this plus the byte: above every code point, so that it equals
// only itself, folds to nothing else, and ranges of such bytes compare by byte.
constexpr char32_t kStrayByte = 0x110000;

// The character at text[at] (at < text.size()), and its length in bytes. ASCII, the usual
// name, costs one test.
inline char32_t CharAt(std::string_view text, std::size_t at, std::size_t& length, bool utf8) {
  const auto lead = static_cast<uint8_t>(text[at]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  const char32_t code = utf8 ? DecodeUtf8(text, at, length) : kNotUtf8;
  if (code != kNotUtf8) return code;
  length = 1;
  return kStrayByte + lead;
}

// A-Z to a-z (the capitals differ from the small letters by bit 5), anything else as it is.
inline char32_t AsciiFold(char32_t c) { return c - 'A' < 26u ? c | 0x20u : c; }

inline char32_t Fold(char32_t c) {
  if (c < 0x80) return AsciiFold(c);
  return c < kStrayByte ? SimpleCaseFold(c) : c;
}

// The position of the character that the pattern's token at `at` stands for: after a
// backslash, the character it quotes; a backslash at the pattern's end stands for itself.
inline std::size_t Quoted(std::string_view pattern, std::size_t at) {
  return pattern[at] == '\\' && at + 1 < pattern.size() ? at + 1 : at;
}

enum class TSetMatch { NoSet, In, Out };

// Matches the character c (folded already with ignoreCase) against the set at pattern[p] ('[');
// sets p past the set's "]". NoSet for a "[" without its "]".
TSetMatch MatchSet(std::string_view pattern, std::size_t& p, char32_t c, bool ignoreCase,
                   bool utf8) {
  std::size_t q = p + 1;
  const bool negated = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
  if (negated) ++q;
  const std::size_t first = q;
  bool found = false;
  // "]", "-" and "\" are ASCII, and no byte of a longer UTF-8 sequence is ASCII: the bytes
  // tell. A quoted "]" or "-" is a member like any other.
  while (q < pattern.size() && (pattern[q] != ']' || q == first)) {
    std::size_t length;
    q = Quoted(pattern, q);
    char32_t low = CharAt(pattern, q, length, utf8);
    q += length;
    char32_t high = low;
    if (q + 1 < pattern.size() && pattern[q] == '-' && pattern[q + 1] != ']') {
      const std::size_t end = Quoted(pattern, q + 1);
      high = CharAt(pattern, end, length, utf8);
      q = end + length;
    }
    if (ignoreCase) {
      low = Fold(low);
      high = Fold(high);
    }
    if (c >= low && c <= high) found = true;
  }
  if (q >= pattern.size()) return TSetMatch::NoSet;
  p = q + 1;
  return found != negated ? TSetMatch::In : TSetMatch::Out;
}

// Whether the pattern's one-character token at pattern[p] (not "*") takes the name's character
// c; p moves past the token.
bool TokenTakes(std::string_view pattern, std::size_t& p, char32_t c, bool ignoreCase,
                bool utf8) {
  std::size_t length;
  if (pattern[p] == '?') {
    ++p;
    return c != '/';
  }
  if (pattern[p] == '[') {
    std::size_t after = p;
    const TSetMatch set = MatchSet(pattern, after, ignoreCase ? Fold(c) : c, ignoreCase, utf8);
    p = set == TSetMatch::NoSet ? p + 1 : after;
    return set == TSetMatch::In || (set == TSetMatch::NoSet && c == '[');
  }
  const std::size_t literal = Quoted(pattern, p);
  const char32_t m = CharAt(pattern, literal, length, utf8);
  p = literal + length;
  return m == c || (ignoreCase && Fold(m) == Fold(c));
}

// -W's matching: "*" stops at "/", "**" crosses it, "?" takes no "/" (a set may). As in
// unzip, only the last star grows on a mismatch, and a lone "*" that would have to grow over
// a "/" ends the match there: "**/*.txt" takes "a/y.txt" but not "a/b/q.txt", since the
// "**" is not tried again once the "*" after it has met a "/". A lone "*" that ends the
// pattern takes the rest of the name if no "/" is in it, and otherwise fails as a mismatch
// does (so "**/*" takes every name below a folder). Steps: at most the product of the lengths.
bool MatchStoppingAtSlash(std::string_view pattern, std::string_view name, bool ignoreCase,
                          bool utf8) {
  constexpr std::size_t kNoStar = std::string_view::npos;
  std::size_t p = 0, n = 0;
  std::size_t starP = kNoStar, starN = 0;
  bool starCrosses = false;
  for (;;) {
    bool taken = false;
    if (p < pattern.size() && pattern[p] == '*') {
      const std::size_t after = std::min(pattern.find_first_not_of('*', p), pattern.size());
      const bool crosses = after - p > 1;
      if (after < pattern.size()) {
        starP = p = after;
        starN = n;
        starCrosses = crosses;
        continue;
      }
      if (crosses || name.find('/', n) == std::string_view::npos) return true;
    } else if (n == name.size()) {
      if (p == pattern.size()) return true;
    } else if (p < pattern.size()) {
      std::size_t length;
      const char32_t c = CharAt(name, n, length, utf8);
      taken = TokenTakes(pattern, p, c, ignoreCase, utf8);
      if (taken) n += length;
    }
    if (taken) continue;
    // A mismatch: the last star takes one character more, where it may.
    if (starP == kNoStar || starN == name.size() || (!starCrosses && name[starN] == '/'))
      return false;
    std::size_t skipped = 1;
    if (static_cast<uint8_t>(name[starN]) >= 0x80) CharAt(name, starN, skipped, utf8);
    n = starN += skipped;
    p = starP;
  }
}

}  // namespace

bool UnzipMatch(std::string_view pattern, std::string_view name, bool ignoreCase, bool utf8,
                bool starsStopAtSlash) {
  if (starsStopAtSlash) return MatchStoppingAtSlash(pattern, name, ignoreCase, utf8);
  // Every token but "*" takes one character, so a mismatch needs to go back only to the last
  // "*", which then takes one character more: the steps are at most the product of the lengths.
  constexpr std::size_t kNoStar = std::string_view::npos;
  std::size_t p = 0, n = 0;
  std::size_t starP = kNoStar, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      const auto token = static_cast<uint8_t>(pattern[p]);
      const auto next = static_cast<uint8_t>(name[n]);
      if (token == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      // The usual step: an ASCII character against an ASCII character, no decoding.
      if ((token | next) < 0x80 && token != '?' && token != '[' && token != '\\') {
        if (token == next || (ignoreCase && AsciiFold(token) == AsciiFold(next))) {
          ++p;
          ++n;
          continue;
        }
      } else {
        std::size_t nameLength;
        const char32_t c = CharAt(name, n, nameLength, utf8);
        if (token == '?') {
          ++p;
          n += nameLength;
          continue;
        }
        if (token == '[') {
          std::size_t after = p;
          const TSetMatch set =
              MatchSet(pattern, after, ignoreCase ? Fold(c) : c, ignoreCase, utf8);
          if (set == TSetMatch::In || (set == TSetMatch::NoSet && c == '[')) {
            p = set == TSetMatch::In ? after : p + 1;
            n += nameLength;
            continue;
          }
        } else {
          std::size_t patternLength;
          const std::size_t literal = Quoted(pattern, p);
          const char32_t m = CharAt(pattern, literal, patternLength, utf8);
          if (m == c || (ignoreCase && Fold(m) == Fold(c))) {
            p = literal + patternLength;
            n += nameLength;
            continue;
          }
        }
      }
    }
    // A mismatch: the last "*" takes one character more, if there was one.
    if (starP == kNoStar) return false;
    p = starP;
    std::size_t skipped = 1;
    if (static_cast<uint8_t>(name[starN]) >= 0x80) CharAt(name, starN, skipped, utf8);
    n = starN += skipped;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace tav
