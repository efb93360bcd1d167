// The private state of each feature, owned here and wired into a System for
// as long as this object lives: declare it after the System and before the
// workers, so that it outlives every thread that uses it.
#pragma once

#include "core/state.h"
#include "lastcallers/lastcallers_state.h"
#include "messaging/messaging_state.h"
#include "monitor/monitor_state.h"
#include "screens/screens_state.h"

namespace tarn {

struct FeatureStates {
  explicit FeatureStates(System& sys) : sys_(sys) {
    sys.lastcallers = &lastcallers;
    sys.messaging = &messaging;
    sys.monitor = &monitor;
    sys.screens = &screens;
  }
  ~FeatureStates() {
    sys_.lastcallers = nullptr;
    sys_.messaging = nullptr;
    sys_.monitor = nullptr;
    sys_.screens = nullptr;
  }
  FeatureStates(const FeatureStates&) = delete;
  FeatureStates& operator=(const FeatureStates&) = delete;

  LastCallersState lastcallers;
  MessagingState messaging;
  MonitorState monitor;
  ScreensState screens;

 private:
  System& sys_;
};

}  // namespace tarn
