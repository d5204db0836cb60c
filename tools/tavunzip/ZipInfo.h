// zipinfo's listings (-Z, or run as zipinfo): the short, medium and long "ls -l" lines, the
// names with header and totals (-2), the header and totals alone, and the verbose page.
// Nothing here reads an item's data.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

class TSession;
class TTerminal;

// The listing the session's zipinfo options ask for, of the selected items (a screenful at a
// time with -M on a terminal), with zipinfo's cautions for the masks that matched nothing. Returns
// zipinfo's exit code: 11 where masks were given and nothing was listed, 1 for an archive without
// entries.
int ListZipinfo(TSession& session, TTerminal& terminal, const std::vector<int32_t>& selected);

}  // namespace tav
