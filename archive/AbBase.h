// The root of the archive components: the platform component with the engine's version.
#pragma once

#include <string>

#include "../platform/Component.h"
#include "tav/Version.h"

namespace tav {

// The engine's version, as components report it.
inline constexpr const char* AbVersionS = TAV_COMPONENT_VERSION_STRING;

class TAbBaseComponent : public TComponent {
 public:
  explicit TAbBaseComponent(TComponent* owner) : TComponent(owner) {}

  std::string GetVersion() const { return AbVersionS; }
  // The version is fixed: assigning it changes nothing.
  void SetVersion(const std::string& /*value*/) {}
};

}  // namespace tav
