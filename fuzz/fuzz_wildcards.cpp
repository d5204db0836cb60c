// tavunzip's wildcards: a pattern and a name of any bytes, each in an exactly sized buffer of
// its own, must be matched without a read outside them, in every mode. Where both are ASCII,
// every mode must agree with a plain reference: the rules written as the backtracking
// recursion they describe (memoised, so that it stays fast), with -C folding ASCII letters.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tools/tavunzip/Wildcards.h"

using namespace tav;

namespace {

class ReferenceMatcher {
 public:
  ReferenceMatcher(std::string_view pattern, std::string_view name, bool ignoreCase)
      : p_(pattern),
        n_(name),
        ignoreCase_(ignoreCase),
        memo_((p_.size() + 1) * (n_.size() + 1), kUnknown) {}

  bool Match(size_t p = 0, size_t n = 0) {
    signed char& known = memo_[p * (n_.size() + 1) + n];
    if (known == kUnknown) known = Compute(p, n) ? 1 : 0;
    return known != 0;
  }

 private:
  static constexpr signed char kUnknown = -1;

  char Fold(char c) const {
    return ignoreCase_ && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }

  // The position of the character a token stands for: the one a "\" quotes, if any.
  size_t Quoted(size_t at) const { return p_[at] == '\\' && at + 1 < p_.size() ? at + 1 : at; }

  bool Compute(size_t p, size_t n) {
    if (p == p_.size()) return n == n_.size();
    if (p_[p] == '*') return Match(p + 1, n) || (n < n_.size() && Match(p, n + 1));
    if (n == n_.size()) return false;
    const char c = Fold(n_[n]);
    if (p_[p] == '?') return Match(p + 1, n + 1);
    if (p_[p] == '[') {
      // The set's "]": the first one after the set's first member.
      size_t q = p + 1;
      const bool negated = q < p_.size() && (p_[q] == '!' || p_[q] == '^');
      if (negated) ++q;
      const size_t first = q;
      bool found = false;
      while (q < p_.size() && (p_[q] != ']' || q == first)) {
        q = Quoted(q);
        char low = p_[q], high = low;
        if (q + 2 < p_.size() && p_[q + 1] == '-' && p_[q + 2] != ']') {
          q = Quoted(q + 2);
          high = p_[q];
        }
        if (c >= Fold(low) && c <= Fold(high)) found = true;
        ++q;
      }
      if (q < p_.size()) return found != negated && Match(q + 1, n + 1);
      return n_[n] == '[' && Match(p + 1, n + 1);  // no "]": a plain "["
    }
    return Fold(p_[Quoted(p)]) == c && Match(Quoted(p) + 1, n + 1);
  }

  std::string_view p_;
  std::string_view n_;
  bool ignoreCase_;
  std::vector<signed char> memo_;
};

bool IsAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The text in a heap buffer of exactly its size.
std::unique_ptr<char[]> Exactly(std::string_view text) {
  auto copy = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), copy.get());
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 600) return -1;
  const fuzz::FuzzBytes input(data, size);
  fuzz::FieldReader fields(input.Data(), input.Size());
  const uint8_t modes = fields.U8();
  // Pattern and name are split at the first zero byte.
  const std::string rest = fields.Text(size);
  const size_t split = rest.find('\0');
  const std::string patternText = rest.substr(0, split);
  const std::string nameText = split == std::string::npos ? std::string() : rest.substr(split + 1);
  const auto patternBytes = Exactly(patternText), nameBytes = Exactly(nameText);
  const std::string_view pattern(patternBytes.get(), patternText.size());
  const std::string_view name(nameBytes.get(), nameText.size());

  const bool ignoreCase = (modes & 1) != 0;
  const bool utf8 = UnzipMatch(pattern, name, ignoreCase, true);
  const bool bytes = UnzipMatch(pattern, name, ignoreCase, false);
  if (IsAscii(pattern) && IsAscii(name)) {
    const bool expected = ReferenceMatcher(pattern, name, ignoreCase).Match();
    if (utf8 != expected || bytes != expected) __builtin_trap();
  }
  // -W's matching reads the same texts: nothing outside them, whatever they hold; without a
  // "/" in the name it agrees with the classic matching.
  const bool stopping = UnzipMatch(pattern, name, ignoreCase, (modes & 2) != 0, true);
  if (name.find('/') == std::string_view::npos &&
      stopping != ((modes & 2) != 0 ? utf8 : bytes))
    __builtin_trap();
  return 0;
}
