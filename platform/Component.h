// The component base: an owner, the designing and loading states, and the notice that the
// owner has finished loading. The owner keeps a list of its components but does not free
// them; whoever creates a component holds it.
#pragma once

#include <cstdint>
#include <vector>

#include "Classes.h"

namespace tav {

// A notification with the sender only.
using TNotifyEvent = TEvent<void* /*Sender*/>;

enum TComponentStateFlag : uint8_t { csLoading, csDesigning };

class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent();

  TComponent* GetOwner() const { return owner_; }
  int32_t GetComponentCount() const { return static_cast<int32_t>(components_.size()); }
  TComponent* GetComponent(int32_t index) const;

  bool IsLoading() const { return Has(csLoading); }
  bool IsDesigning() const { return Has(csDesigning); }
  // Designing is inherited by components created later under this owner.
  void SetDesigning(bool value);

  // The loading protocol: BeginLoading marks this component and its components as loading
  // while their properties are set; EndLoading clears the state and calls Loaded on each,
  // this component's components first.
  void BeginLoading();
  void EndLoading();

 protected:
  // Called once loading has ended; the base does nothing.
  virtual void Loaded() {}

 private:
  bool Has(TComponentStateFlag flag) const { return (state_ & (1u << flag)) != 0; }
  void Set(TComponentStateFlag flag, bool value);

  TComponent* owner_;
  std::vector<TComponent*> components_;  // not owned
  uint8_t state_ = 0;
};

}  // namespace tav
