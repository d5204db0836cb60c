// zipinfo's options: the listing format and its modifiers, read as zipinfo reads them, and
// what a run then shows.
#pragma once

#include <optional>

namespace tav {

// -1, -2, -s, -m, -l, -v; Unset where none was given (or the last one was turned off).
enum class ZipinfoFormat { Unset, Names, NamesPlus, Short, Medium, Long, Verbose };

struct ZipinfoOptions {
  ZipinfoFormat format = ZipinfoFormat::Unset;
  // -h and -t as given: unset, on or turned off ("-h-h", "--t").
  std::optional<bool> header;
  std::optional<bool> totals;
  // Whether -h or -t was ever turned on: without a format or members they then stand for the
  // whole listing, even where a later "-" turned them off again ("-h-h" shows nothing).
  bool headerOrTotalsAsked = false;
  bool decimalTimes = false;  // -T
  bool comment = false;       // -z
  bool pager = false;         // -M
};

// Reads one letter of zipinfo's options, turned off where `negative` counts a "-" before it
// (spent here). False for a letter zipinfo does not take (the caller names it).
bool ParseZipinfoLetter(char flag, int& negative, ZipinfoOptions& options);

// What one archive's listing shows. `membersNamed`: the command line named members (or
// exclusions), which leaves out the header and totals unless -h or -t asks for them.
struct ZipinfoListing {
  ZipinfoFormat format;  // never Unset: Short, or Unset's own "header and totals only"
  bool entries;          // a line per entry (false: -h and -t alone)
  bool header;
  bool totals;
  bool comment;
  bool decimalTimes;
};
ZipinfoListing ResolveZipinfo(const ZipinfoOptions& options, bool membersNamed);

}  // namespace tav
