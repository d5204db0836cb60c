// Helpers the whole engine shares: percentages, bit reversal, path and name
// functions, the wildcard matcher and a lock. Text is 8-bit; positions are 1-based.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "../platform/SyncObjs.h"

namespace tav {

// part / whole as 0..100, without overflow for any 32-bit whole.
uint8_t AbPercentage(int32_t part, int32_t whole);
// Reverses the 16 bits of w in place.
void AbReverseBits(uint16_t& w);

// Converts "/" to "\" in place.
void AbUnfixName(std::string& path);
bool AbDirectoryExists(const std::string& path);
// Creates the path and every missing parent; raises EInOutError on failure.
void AbCreateDirectory(const std::string& path);
int32_t AbFindNthSlash(const std::string& path, int32_t n);
void AbParseFileName(std::string fileSpec, std::string& drive, std::string& path,
                     std::string& file);
bool AbFileMatch(std::string fileName, std::string fileMask);
// Matches source from position i (1-based) against pattern from position j.
bool AbPatternMatch(const std::string& source, int32_t i, const std::string& pattern, int32_t j);

// A lock that engages only in a multi-threaded process: a critical section, entered once per
// SetLocked(true). An archive takes none: it is used by one thread at a time (AbArcTyp.h).
class TAbPadLock {
 public:
  TAbPadLock() = default;
  TAbPadLock(const TAbPadLock&) = delete;
  TAbPadLock& operator=(const TAbPadLock&) = delete;
  bool GetLocked() const { return count_ > 0; }
  void SetLocked(bool value);

 private:
  TCriticalSection section_;
  int32_t count_ = 0;
};

}  // namespace tav
