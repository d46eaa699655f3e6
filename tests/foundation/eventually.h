// Waiting in tests on something another thread brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/time_scale.h"

// Polls pred every few milliseconds; false when it still fails after the time-out (longer under
// the sanitizers).
inline bool eventually(const std::function<bool()>& pred, int timeout_ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::milliseconds(timeout_ms));
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
