// The process-wide random generator: a 200-byte Keccak state, seeded from /dev/urandom before
// main runs (the process exits with status 1 and a line on standard error when it cannot) and
// wiped at exit. Each draw permutes the state first and hands out at most its first 136 bytes
// per permutation.
#pragma once

#include <cstddef>
#include <mutex>
#include <type_traits>

namespace crypto {

// Guards the generator state. Hold it for the whole of every call to generate_random_bytes;
// it is not recursive.
extern std::mutex random_lock;

// Fills result with n bytes. Takes no lock itself: the caller holds random_lock, otherwise two
// draws race on the state. A draw of 0 bytes changes nothing.
void generate_random_bytes(size_t n, void* result);

// One plain value of random bytes, drawn under random_lock.
template <typename T>
T rand() {
  static_assert(std::is_trivially_copyable<T>::value, "a plain value");
  T value;
  std::lock_guard<std::mutex> lock(random_lock);
  generate_random_bytes(sizeof(T), &value);
  return value;
}

}  // namespace crypto
