/*
 * Keeps a tree of components linked both ways. Construction enters a component in its owner's
 * list, and destruction takes it out again and cuts its own components loose. The loading and
 * designing states are bits of one byte, and recursion carries them down the tree.
 */
#include "platform/Component.h"

#include <algorithm>

namespace tav {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) {
    owner_->components_.push_back(this);
    Set(csDesigning, owner_->IsDesigning());
  }
}

TComponent::~TComponent() {
  // Owned components may live longer, and their destructors would otherwise reach into this list
  // after it is gone.
  for (TComponent* component : components_) component->owner_ = nullptr;
  if (owner_ != nullptr) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

TComponent* TComponent::GetComponent(int32_t index) const {
  if (index < 0 || index >= GetComponentCount())
    throw EListError(Format("List index out of bounds (%d)", index));
  return components_[static_cast<std::size_t>(index)];
}

void TComponent::Set(TComponentStateFlag flag, bool value) {
  const auto bit = static_cast<uint8_t>(1u << flag);
  state_ = static_cast<uint8_t>(value ? (state_ | bit) : (state_ & ~bit));
}

void TComponent::SetDesigning(bool value) {
  Set(csDesigning, value);
  for (TComponent* component : components_) component->SetDesigning(value);
}

void TComponent::BeginLoading() {
  Set(csLoading, true);
  for (TComponent* component : components_) component->BeginLoading();
}

void TComponent::EndLoading() {
  for (TComponent* component : components_) component->EndLoading();
  // A component added after BeginLoading never got the flag, so it gets no Loaded call.
  if (!IsLoading()) return;
  Set(csLoading, false);
  Loaded();
}

}  // namespace tav
