// zipinfo's verbose page (-v): the archive comment, the end record, and each selected entry's
// every field, its extra field's blocks described, and its comment.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

class TPager;
class TSession;

// Writes the page for the selected items through the pager, all but the line end that closes it
// (the caller writes it after its cautions, as zipinfo does). Returns 1 for an archive without
// entries, else 0.
int ListZipinfoVerbose(TSession& session, TPager& out, const std::vector<int32_t>& selected);

}  // namespace tav
