#include "archive/AbUtils.h"

#include <array>
#include <cstddef>

#include "platform/SysUtils.h"

namespace tav {

namespace {

// ---------------------------------------------------------------------------------------------
// Bit reversal

constexpr std::array<uint8_t, 256> MakeReversedBytes() {
  std::array<uint8_t, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned r = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (n & (1u << bit)) r |= 0x80u >> bit;
    table[n] = static_cast<uint8_t>(r);
  }
  return table;
}
constexpr std::array<uint8_t, 256> ReversedBytes = MakeReversedBytes();
static_assert(ReversedBytes[1] == 0x80 && ReversedBytes[2] == 0x40 && ReversedBytes[0xF0] == 0x0F);

// The "?" of Windows' long-path prefix "\\?\" is no wildcard.
bool HasWildcard(const std::string& path) {
  const std::size_t from = path.rfind("\\\\?\\", 0) == 0 ? 4 : 0;
  return path.find_first_of("*?", from) != std::string::npos;
}
bool HasDoubleBackslash(const std::string& path) { return path.find("\\\\") != std::string::npos; }

}  // namespace

uint8_t AbPercentage(int32_t part, int32_t whole) {
  // Above this whole the counts are scaled down by 256 (rounded), as progress has always been
  // reported; the arithmetic below is 64-bit anyway so that no part can overflow it.
  constexpr int32_t ScaleAbove = 16384000;
  const auto scale = [](int32_t value) {
    return static_cast<int32_t>((static_cast<uint32_t>(value) + 128u) >> 8);
  };
  if (whole > ScaleAbove) {
    part = scale(part);
    whole = scale(whole);
  }
  if (whole <= 0) return 0;
  if (whole <= part) return 100;
  if (part <= 0) return 0;  // a negative part reads as nothing done
  return static_cast<uint8_t>(static_cast<int64_t>(part) * 100 / whole);
}

void AbReverseBits(uint16_t& w) {
  w = static_cast<uint16_t>(ReversedBytes[w & 0xFF] << 8 | ReversedBytes[w >> 8]);
}

void AbUnfixName(std::string& path) {
  for (char& c : path)
    if (c == '/') c = '\\';
}

bool AbDirectoryExists(const std::string& path) {
  // The whole path is asked for, however long: cutting it to a fixed length could name a
  // different, existing folder.
  if (HasWildcard(path)) return false;
  return DirectoryExists(path);
}

void AbCreateDirectory(const std::string& path) {
  if (AbDirectoryExists(path)) return;
  // Skip the components that name the drive ("C:\"), the root ("\tmp") or the share
  // ("\\server\share\"). A relative path starts with a folder of its own: it is created
  // first, so that "a\b" made in the current directory does not ask for "a\b" in one step.
  const bool rooted =
      !path.empty() && (path[0] == '\\' || (kColonInPaths && path.find(':') != std::string::npos));
  int32_t n = HasDoubleBackslash(path) ? 5 : rooted ? 2 : 1;
  const auto whole = static_cast<int32_t>(path.size());
  for (;; ++n) {
    const int32_t length = AbFindNthSlash(path, n);
    const std::string prefix = path.substr(0, static_cast<std::size_t>(length));
    if (!AbDirectoryExists(prefix) && !CreateDir(prefix)) {
      const int32_t code = GetLastOSError();
      // Another thread (or program) may have made the same folder at the same moment: a
      // folder that exists after a failed attempt is what was asked for.
      if (!AbDirectoryExists(prefix)) throw EInOutError(SysErrorMessage(code), code);
    }
    if (length >= whole) break;
  }
}

int32_t AbFindNthSlash(const std::string& path, int32_t n) {
  int32_t found = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] == '\\' && ++found == n) return static_cast<int32_t>(i);
  return static_cast<int32_t>(path.size());
}

void AbParseFileName(std::string fileSpec, std::string& drive, std::string& path,
                     std::string& file) {
  if (fileSpec.find('/') != std::string::npos) AbUnfixName(fileSpec);
  file = ExtractFileName(fileSpec);
  path = ExtractFilePath(fileSpec);
  if (HasDoubleBackslash(path)) {
    const auto k = static_cast<std::size_t>(AbFindNthSlash(path, 4));
    drive = path.substr(0, k);
    path.erase(0, k + 1);  // the share and the backslash behind it; erase stops at the end
  } else if (const auto colon = path.find(':'); colon != std::string::npos) {
    drive = path.substr(0, colon + 1);
    path.erase(0, colon + 1);
    if (!path.empty() && path.front() == '\\') path.erase(0, 1);
  }
}

bool AbFileMatch(std::string fileName, std::string fileMask) {
  fileName = AsciiUpperCase(std::move(fileName));
  fileMask = AsciiUpperCase(std::move(fileMask));
  const std::string maskPath = ExtractFilePath(fileMask);
  if (!maskPath.empty() && !AbPatternMatch(ExtractFilePath(fileName), 1, maskPath, 1)) return false;
  return AbPatternMatch(ExtractFileName(fileName), 1, ExtractFileName(fileMask), 1);
}

bool AbPatternMatch(const std::string& source, int32_t i, const std::string& pattern, int32_t j) {
  if (source.empty()) return pattern.empty();
  if (j == 1 && (pattern == "*.*" || pattern == "*")) return true;
  if (pattern.empty()) return i == static_cast<int32_t>(source.size()) + 1;
  if (i < 1 || j < 1) return false;

  // "*" matches any run, "?" one character. Backtracking only to the latest "*" finds a match
  // whenever one exists, as trying every span of every star would, but in polynomial time: an
  // earlier star can never help once a later one has been placed, because the later one can
  // absorb whatever extra span the earlier one would have taken.
  const std::size_t sourceEnd = source.size();
  const std::size_t patternEnd = pattern.size();
  std::size_t s = static_cast<std::size_t>(i) - 1;
  std::size_t p = static_cast<std::size_t>(j) - 1;
  bool starSeen = false;
  std::size_t starPattern = 0;
  std::size_t starSource = 0;
  for (;;) {
    if (s >= sourceEnd && p >= patternEnd) return true;
    if (p < patternEnd && pattern[p] == '*') {
      if (p + 1 == patternEnd) return true;
      if (s > sourceEnd) return false;
      starSeen = true;
      starPattern = p;
      starSource = s;
      ++p;
      continue;
    }
    if (p < patternEnd && s < sourceEnd && (pattern[p] == '?' || pattern[p] == source[s])) {
      ++s;
      ++p;
      continue;
    }
    if (!starSeen || starSource >= sourceEnd) return false;
    s = ++starSource;
    p = starPattern + 1;
  }
}

void TAbPadLock::SetLocked(bool value) {
  if (value) {
    if (IsMultiThread()) {
      section_.Enter();
      ++count_;
    }
  } else if (count_ > 0) {
    --count_;
    section_.Leave();
  }
}

}  // namespace tav
