// The state of a settings pane that rebuilds whenever the hub changes. E is the pane's element,
// whose props carry the hub as `state` (none in previews: nothing is listened to then).
#pragma once

#include "app/state/app_state.h"
#include "ui/element.h"

namespace plumo::desk {

template <class E>
class HubListeningState : public ui::State {
 public:
  void initState() override {
    if (hub()) listener_ = hub()->addListener([this] { setState(); });
  }
  void dispose() override {
    if (hub()) hub()->removeListener(listener_);
  }

 protected:
  app::AppState* hub() const { return this->template element<E>().props.state; }

 private:
  int listener_ = 0;
};

}  // namespace plumo::desk
