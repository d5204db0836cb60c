// The wildcard matcher against a plain reference: the rules of AbPatternMatch written as the
// backtracking recursion they describe (memoised, so that it stays fast), compared on every
// input; AbFileMatch and the path helpers must merely finish without fault.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/AbUtils.h"
#include "fuzz/FuzzSupport.h"

using namespace tav;

namespace {

class ReferenceMatcher {
 public:
  ReferenceMatcher(const std::string& source, const std::string& pattern)
      : s_(source), p_(pattern), memo_((s_.size() + 3) * (p_.size() + 3), kUnknown) {}

  // Positions are 1-based.
  bool Match(size_t i, size_t j) {
    if (s_.empty()) return p_.empty();
    if (j == 1 && (p_ == "*.*" || p_ == "*")) return true;
    if (p_.empty()) return i == s_.size() + 1;
    return Loop(i, j);
  }

 private:
  static constexpr signed char kUnknown = -1;

  bool Loop(size_t i, size_t j) {
    signed char& known = memo_[i * (p_.size() + 3) + j];
    if (known != kUnknown) return known != 0;
    bool result = false;
    for (;;) {
      if (i > s_.size() && j > p_.size()) {
        result = true;
        break;
      }
      if (j > p_.size()) break;
      if (p_[j - 1] == '*') {
        if (j == p_.size()) {
          result = true;
          break;
        }
        for (size_t k = i; k <= s_.size() + 1 && !result; ++k) result = Loop(k, j + 1);
        break;
      }
      if (i > s_.size() || (p_[j - 1] != '?' && s_[i - 1] != p_[j - 1])) break;
      ++i;
      ++j;
    }
    known = result ? 1 : 0;
    return result;
  }

  const std::string& s_;
  const std::string& p_;
  std::vector<signed char> memo_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 600) return -1;
  const fuzz::FuzzBytes input(data, size);
  fuzz::FieldReader fields(input.Data(), input.Size());
  const uint8_t startChoice = fields.U8();
  // Source and pattern are split at the first zero byte; a small alphabet in the pattern
  // gives the matcher's backtracking real work.
  const std::string rest = fields.Text(size);
  const size_t split = rest.find('\0');
  const std::string source = rest.substr(0, split);
  const std::string pattern = split == std::string::npos ? std::string() : rest.substr(split + 1);

  // Start positions from 1 to one past Len + 1: the last is outside the text.
  const size_t i = 1 + (startChoice & 0x0F) % (source.size() + 2);
  const size_t j = 1 + (startChoice >> 4) % (pattern.size() + 2);
  ReferenceMatcher reference(source, pattern);
  const bool expected = reference.Match(i, j);
  const bool actual =
      AbPatternMatch(source, static_cast<int32_t>(i), pattern, static_cast<int32_t>(j));
  if (expected != actual) __builtin_trap();

  AbFileMatch(source, pattern);
  std::string drive, path, file;
  AbParseFileName(source, drive, path, file);
  for (int32_t n = 0; n < 4; ++n) AbFindNthSlash(source, n);
  std::string fixed = source;
  AbUnfixName(fixed);
  return 0;
}
