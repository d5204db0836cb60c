#include "methods/AbMethods.h"

namespace tav {

void AbRegisterMethods() {}

}  // namespace tav
