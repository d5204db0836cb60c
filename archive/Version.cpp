// The runtime half of <tav/Version.h>: compiled into the library, so it tells the version of the
// library a program runs with, whatever headers it was compiled against.
#include "tav/Version.h"

namespace tav {

int VersionNumber() { return TAV_VERSION_NUMBER; }

const char* VersionString() { return TAV_VERSION_STRING; }

}  // namespace tav
