// The root of the archive components: the platform component with the engine's version.
#pragma once

#include <string>

#include "platform/Component.h"

// The engine's version, as components report it.
inline constexpr const char* AbVersionS = "2.01";

class TAbBaseComponent : public TComponent {
 public:
  explicit TAbBaseComponent(TComponent* owner) : TComponent(owner) {}

  std::string GetVersion() const { return AbVersionS; }
  // The version is fixed: assigning it changes nothing.
  void SetVersion(const std::string& /*value*/) {}
};
