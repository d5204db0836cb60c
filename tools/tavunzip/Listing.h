// Listing: unzip -l and -v (the items' table; -v alone: the version), -Z1 (their names, one a line)
// and -z (the archive comment). Nothing here reads an item's data.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

class TSession;

// -l, or -v where the session's mode is Verbose: the table of the selected items and its
// totals, less of it with -q and -qq. Returns the exit code.
int ListItems(TSession& session, const std::vector<int32_t>& selected);
// -Z1: the selected items' names, one a line.
int ListNames(TSession& session, const std::vector<int32_t>& selected);
// -v alone (and --version): the version and what this build reads, in unzip's shape.
int ShowVersion();
// -z: the "Archive:" line (none with -q, or with -T) and the comment.
int ShowComment(TSession& session);

}  // namespace tav
