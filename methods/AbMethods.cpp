#include "methods/AbMethods.h"

#include "methods/AbWinZipAes.h"

namespace tav {

void AbRegisterMethods() { AbRegisterCipherLayer(AbWinZipAesMethod, AbOpenWinZipAes); }

}  // namespace tav
