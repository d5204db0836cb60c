/*
 * Maps a stored method number to the function that opens its cipher layer, with one mutex guarding
 * both registration and lookup.
 */
#include "archive/AbCipherLayer.h"

#include <map>
#include <mutex>

namespace tav {

namespace {

struct TCipherLayerRegistry {
  std::mutex Turn;
  std::map<uint16_t, TAbCipherLayerOpen> Layers;
};

// Built on first use, so a registration made during another file's static initialisation finds the
// map ready.
TCipherLayerRegistry& Registry() {
  static TCipherLayerRegistry registry;
  return registry;
}

}  // namespace

void AbRegisterCipherLayer(uint16_t storedMethod, TAbCipherLayerOpen open) {
  TCipherLayerRegistry& registry = Registry();
  const std::lock_guard<std::mutex> hold(registry.Turn);
  registry.Layers[storedMethod] = open;
}

TAbCipherLayerOpen AbFindCipherLayer(uint16_t storedMethod) {
  TCipherLayerRegistry& registry = Registry();
  const std::lock_guard<std::mutex> hold(registry.Turn);
  const auto it = registry.Layers.find(storedMethod);
  return it == registry.Layers.end() ? nullptr : it->second;
}

}  // namespace tav
