// The private state of each feature, owned here and wired into a System for
// as long as this object lives: declare it after the System and before the
// workers, so that it outlives every thread that uses it.
#pragma once

#include "core/state.h"
#include "messaging/messaging_state.h"
#include "screens/screens_state.h"

namespace tarn {

struct FeatureStates {
  explicit FeatureStates(System& sys) : sys_(sys) {
    sys.messaging = &messaging;
    sys.screens = &screens;
  }
  ~FeatureStates() {
    sys_.messaging = nullptr;
    sys_.screens = nullptr;
  }
  FeatureStates(const FeatureStates&) = delete;
  FeatureStates& operator=(const FeatureStates&) = delete;

  MessagingState messaging;
  ScreensState screens;

 private:
  System& sys_;
};

}  // namespace tarn
