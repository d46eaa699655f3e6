#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "dravenholt_core/blob_hashing.h"
#include "test_support.h"

// The largest single allocation while tracking is on.
static std::atomic<bool> g_tracking{false};
static std::atomic<size_t> g_largest{0};

void* operator new(size_t size) {
  if (g_tracking.load(std::memory_order_relaxed)) {
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// These replace the library's pair, so malloc and free do match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// A count that the bytes left allow, followed by elements that fail at once: what is allocated
// up front stays small although an input in memory is many times its fewest bytes on the wire.
TEST(hostile_blobs, counts_do_not_reserve_memory_up_front) {
  const size_t count = 4 * 1024 * 1024;
  struct hostile_case {
    const char* name;
    std::string blob;
  };
  const std::string count_bytes = tools::get_varint_data(count);
  const hostile_case cases[] = {
      {"inputs", std::string("\x01\x00", 2) + count_bytes + std::string(count, '\x03')},
      {"outputs", std::string("\x01\x00\x00", 3) + count_bytes + std::string(count, '\x03')},
      {"key offsets", std::string("\x01\x00\x01\x02\x05", 5) + count_bytes + std::string(count, '\x80')},
  };
  for (const auto& c : cases) {
    dravenholt::transaction tx;
    test::log_capture log;
    g_largest = 0;
    g_tracking = true;
    const bool parsed = dravenholt::parse_and_validate_tx_from_blob(c.blob, tx);
    g_tracking = false;
    EXPECT_FALSE(parsed) << c.name;
    EXPECT_LT(g_largest.load(), 256 * 1024u) << c.name;
  }
}

}  // namespace
