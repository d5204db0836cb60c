// Archive names with wildcards: `tavunzip '*.zip'` reads each archive the name matches in
// turn, as unzip does, and ends with unzip's summary of how they went.
#pragma once

#include <string>
#include <vector>

namespace tav {

// Whether an archive name holds unzip's wildcards ("*", "?", "[").
bool HasWildcards(const std::string& name);

// The files whose names match the name's last part (Wildcards.h; the folder before it is
// taken as written), in the order the folder lists them, as unzip takes them. Each is given
// with the folder part as the user wrote it.
std::vector<std::string> MatchingArchives(const std::string& pattern);

// The tally of a run over several archives, and unzip's summary of it.
class TArchivesSummary {
 public:
  // An archive read to the end with this exit code.
  void Add(int code);
  // The summary: a blank line, then how many archives succeeded, had warnings, failed, or
  // were no ZIP archives, each line where there were some, on standard output for -t (`testing`),
  // as unzip writes it, otherwise on standard error.
  void Show(bool testing) const;
  // The run's exit code: the gravest of the archives'.
  int Code() const { return worst_; }

 private:
  int processed_ = 0;
  int warned_ = 0;
  int failed_ = 0;
  int notArchives_ = 0;
  int worst_ = 0;
};

}  // namespace tav
