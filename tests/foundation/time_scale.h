// How many times longer a test waits for work under the sanitizers. Their runtimes slow the slow
// hash and every thread several times over (ThreadSanitizer's the most: one hash takes it
// seconds), and CI runs them with many tests at once on a loaded machine. A wait still ends as
// soon as its condition holds, so a passing test loses nothing to a generous bound.
#pragma once

#include <chrono>

#if defined(__SANITIZE_THREAD__)
constexpr int test_time_scale = 5;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int test_time_scale = 3;
#else
constexpr int test_time_scale = 1;
#endif

// The time bound for a test's wait of the given length.
template <class t_rep, class t_period>
constexpr std::chrono::duration<t_rep, t_period> scaled(std::chrono::duration<t_rep, t_period> limit) {
  return limit * test_time_scale;
}
