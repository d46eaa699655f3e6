// Joining a test's thread in bounded time: a thread that never ends fails the test at its line
// instead of holding it up to the test's time limit.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation/time_scale.h"

// Joins t, waiting at most the limit (longer under the sanitizers). Past it the test fails and
// the program stops: a running thread cannot be joined, nor destroyed while joinable.
inline void join_within(std::thread& t, const char* what, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  if (!t.joinable()) return;
  std::atomic<bool> ended{false};
  std::thread joiner([&] {
    t.join();
    ended = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  while (!ended) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << what << " still runs " << scaled(limit).count() << " ms after it was told to stop";
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  joiner.join();
}
