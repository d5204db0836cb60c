// -T: the archive file's own time made that of its newest item, as unzip sets it for archives
// that a copy or a download left with the time of their copying.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

class TSession;

// Gives the archive the modification time of the newest of the selected items that are no
// folders (folders do not count, as in unzip), and says so unless quiet. Where no such item
// was selected the archive keeps its time and the code is unzip's 11, without a caution.
// Returns the exit code.
int StampArchive(TSession& session, const std::vector<int32_t>& selected);

}  // namespace tav
