#include "platform/Memory.h"

// Windows gives large pages only to a process holding the right to lock memory, and only
// through allocations of its own; the heap stays as it is.
void MemoryUseLargePages() {}
