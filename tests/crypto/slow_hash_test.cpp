/*
 * Checks the slow hash through three entry points: the general cn_slow_hash, the table-based path
 * and the path on AES instructions. Fixed vectors pin the results, and seeded random inputs then
 * compare the two specific paths with each other, so a mismatch there shows a divergence without
 * an expected value. The remaining tests compare the processor detection with the kernel's, and
 * check the per-thread scratchpad: its placement, reuse, release and behaviour under concurrency.
 * Tests that call the AES path directly first ask check_aes_hw and skip when it says no.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/hash.h"
#include "crypto/slow_hash.h"
#include "string_tools.h"

namespace {

using hash_function = void (*)(const void*, size_t, crypto::hash&);

std::string hex(const crypto::hash& h) { return keel::string_tools::pod_to_hex(h); }

// The length is passed explicitly, so zero bytes inside an input are hashed like any others. The
// hash starts uninitialised, so fn has to fill all of it.
std::string hash_with(hash_function fn, const std::string& input) {
  crypto::hash h;
  fn(input.data(), input.size(), h);
  return hex(h);
}

struct vector_case {
  const char* input;
  const char* expected;
  const char* finisher;  // the finalising hash the permuted state picks
};

// Published vectors of the original CryptoNight; between them they end in all four hashes.
const vector_case vectors[] = {
    {"", "eb14e8a833fac6fe9a43b57b336789c46ffe93f2868452240720607b14387e11", "Groestl-256"},
    {"This is a test", "a084f01d1437a09c6985401b60d43554ae105802c5f5d8a9b3253649c0be6605", "Groestl-256"},
    {"de omnibus dubitandum", "2f8e3df40bd11f9ac90c743ca8e32bb391da4fb98612aa3b6cdc639ee00b31f5", "BLAKE-256"},
    {"abundans cautela non nocet", "722fa8ccd594d40e4a41f3822734304c8d5eff7e1b528408e2229da38ba553c4", "Groestl-256"},
    {"caveat emptor", "bbec2cacf69866a8e740380fe7b818fc78f8571221742d729d9d02d7f8989b87", "JH-256"},
    {"ex nihilo nihil fit", "b1257de4efc5ce28c6b40ceb1c6c8f812a64634eb3e81c5220bee9b2b76a6f05", "Skein-512-256"},
};

void expect_vectors(hash_function fn) {
  for (const auto& v : vectors)
    EXPECT_EQ(hash_with(fn, v.input), v.expected) << "input \"" << v.input << "\", ends in " << v.finisher;
}

TEST(cn_slow_hash, published_vectors) { expect_vectors(crypto::cn_slow_hash); }
TEST(cn_slow_hash, published_vectors_on_tables) { expect_vectors(crypto::cn_slow_hash_soft); }
TEST(cn_slow_hash, published_vectors_on_aes_instructions) {
  // The skip returns from the test body, so the AES instructions are never reached on a processor
  // that would fault on them.
  if (!crypto::check_aes_hw()) GTEST_SKIP() << "no AES instructions on this processor";
  expect_vectors(crypto::cn_slow_hash_aesni);
}

// The value of a field of the first processor in /proc/cpuinfo, empty when there is none.
std::string cpuinfo_field(const std::string& name) {
  // If the file cannot be opened, the first getline fails and the result is empty, which the
  // caller treats as a reason to skip.
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    // Names are padded before the colon: "flags\t\t" becomes "flags". For a name of blanks only,
    // npos + 1 wraps to 0 and the whole key is erased.
    key.erase(key.find_last_not_of(" \t") + 1);
    // Skips the colon and the space after it. The bound matters for a line that ends at its colon,
    // where substr would throw for a start past the end.
    if (key == name) return colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
  }
  return std::string();
}

// The processor test agrees with the kernel's view of the same processor.
TEST(cn_slow_hash, processor_test_agrees_with_the_kernel) {
  const std::string flags = cpuinfo_field("flags");
  const std::string vendor = cpuinfo_field("vendor_id");
  if (flags.empty() || vendor.empty()) GTEST_SKIP() << "no x86 processor flags in /proc/cpuinfo";
  std::istringstream words(flags);
  bool kernel_sees_aes = false;
  // Splitting into whole words keeps a longer flag such as "vaes" from counting as "aes".
  for (std::string word; words >> word;) kernel_sees_aes |= word == "aes";
  EXPECT_EQ(crypto::check_aes_hw() != 0, kernel_sees_aes);

  uint32_t regs[4];
  crypto::cpuid(regs, 0);
  // Exactly 12 characters, because the registers carry no terminator. "GenuineIntel" arrives as
  // "Genu" in EBX, "ineI" in EDX and "ntel" in ECX.
  std::string cpuid_vendor(12, '\0');
  std::memcpy(&cpuid_vendor[0], &regs[1], 4);  // the vendor text is EBX, EDX, ECX
  std::memcpy(&cpuid_vendor[4], &regs[3], 4);
  std::memcpy(&cpuid_vendor[8], &regs[2], 4);
  EXPECT_EQ(cpuid_vendor, vendor);
}

// Inputs of every length up to a few Keccak blocks, the block edges among them.
std::vector<std::string> random_inputs(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> inputs;
  const size_t edges[] = {0, 1, 76, 135, 136, 137, 271, 272, 273};
  for (size_t i = 0; i < count; ++i) {
    // The first nine inputs take the edge lengths in order, and later ones get 0 to 399 bytes. A
    // Keccak block here is 136 bytes, so 135 to 137 and 271 to 273 straddle the first and second
    // block ends.
    const size_t length = i < std::size(edges) ? edges[i] : rng() % 400;
    std::string s(length, '\0');
    // The generator's sequence is fixed by the standard, so a seed gives the same bytes on every
    // run and a failure can be repeated.
    for (auto& c : s) c = static_cast<char>(rng());
    inputs.push_back(std::move(s));
  }
  return inputs;
}

void expect_paths_agree(size_t count, uint64_t seed) {
  if (!crypto::check_aes_hw()) GTEST_SKIP() << "no AES instructions on this processor";
  for (const auto& input : random_inputs(count, seed)) {
    // The assertion leaves this helper at the first mismatch, so one broken path does not print a
    // failure for every input.
    ASSERT_EQ(hash_with(crypto::cn_slow_hash_soft, input), hash_with(crypto::cn_slow_hash_aesni, input))
        << "input of " << input.size() << " bytes: " << keel::string_tools::buff_to_hex_nodelimer(input);
  }
}

constexpr size_t fast_input_count = 100;

TEST(cn_slow_hash, paths_agree_on_random_inputs) { expect_paths_agree(fast_input_count, 1); }

// Inputs of another seed, DRAVENHOLT_SLOW_SIZE (500 when unset) more than the fast suite hashes, so
// that any size adds to what the fast suite covers.
TEST(cn_slow_hash_slow, paths_agree_on_many_random_inputs) {
  size_t size = 500;
  // Text that is not a number gives 0, which still leaves the 100 base inputs to run.
  if (const char* text = std::getenv("DRAVENHOLT_SLOW_SIZE")) size = std::strtoul(text, nullptr, 10);
  expect_paths_agree(fast_input_count + size, 2);
}

// The scratchpad is not on the stack: a thread with a 256 KiB stack hashes like any other.
TEST(cn_slow_hash, hashes_on_a_thread_with_a_small_stack) {
  struct job {
    std::string soft, dispatch;
  } result;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // The size has to be in the attributes before pthread_create; std::thread offers no way to set
  // it.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* r = static_cast<job*>(arg);
    r->soft = hash_with(crypto::cn_slow_hash_soft, "This is a test");
    r->dispatch = hash_with(crypto::cn_slow_hash, "This is a test");
    return nullptr;
  };
  // The thread writes into result on this stack, so the join must come before result is read or
  // goes out of scope.
  ASSERT_EQ(pthread_create(&thread, &attr, body, &result), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  // Index 1 is the "This is a test" entry; reordering the table would break both checks.
  EXPECT_EQ(result.soft, vectors[1].expected);
  EXPECT_EQ(result.dispatch, vectors[1].expected);
}

TEST(cn_slow_hash, one_scratchpad_per_thread_reused_and_freed_at_exit) {
  hash_with(crypto::cn_slow_hash, "warm");  // this thread's pad exists
  // Later checks are relative to these counts, since earlier tests in the same process may have
  // allocated pads already.
  const auto before = crypto::get_slow_hash_scratchpad_stats();
  uint8_t* mine = crypto::slow_hash_scratchpad();
  // The pad starts at a multiple of its own size.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mine) % crypto::CN_SCRATCHPAD_SIZE, 0u);

  for (int i = 0; i < 3; ++i) hash_with(crypto::cn_slow_hash, "again");
  EXPECT_EQ(crypto::get_slow_hash_scratchpad_stats().allocations, before.allocations);
  EXPECT_EQ(crypto::slow_hash_scratchpad(), mine);

  size_t during = 0;
  uint8_t* theirs = nullptr;
  std::thread t([&] {
    hash_with(crypto::cn_slow_hash_soft, "one");
    hash_with(crypto::cn_slow_hash, "two");
    theirs = crypto::slow_hash_scratchpad();
    // Taken inside the thread, while its pad still exists; after the join the live count is back
    // to where it was.
    during = crypto::get_slow_hash_scratchpad_stats().live;
  });
  t.join();
  const auto after = crypto::get_slow_hash_scratchpad_stats();
  // The other pad is already released here, so only its address is compared and nothing is read
  // through it.
  EXPECT_NE(theirs, mine);
  // One allocation for two hashes: the table path and the general path share the thread's pad.
  EXPECT_EQ(after.allocations, before.allocations + 1);
  EXPECT_EQ(during, before.live + 1);
  EXPECT_EQ(after.live, before.live);
}

TEST(cn_slow_hash, concurrent_threads_get_the_same_hashes) {
  const auto inputs = random_inputs(8, 3);
  std::vector<std::string> expected;
  for (const auto& input : inputs) expected.push_back(hash_with(crypto::cn_slow_hash, input));
  std::vector<std::vector<std::string>> got(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    // t is captured by value because the loop changes it while earlier threads run. Each thread
    // writes only got[t], so no lock is needed.
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < inputs.size(); ++i) {
        // Rotate so the threads work on different inputs at the same moment.
        const size_t n = (i + t) % inputs.size();
        got[t].resize(inputs.size());
        // Results go to the input's own index, so got[t] lines up with expected despite the
        // rotation: thread 2 hashes inputs 2 to 7, then 0 and 1. Odd threads use the table path,
        // mixing both kinds at once.
        got[t][n] = hash_with(t % 2 ? crypto::cn_slow_hash_soft : crypto::cn_slow_hash, inputs[n]);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], expected) << "thread " << t;
}

}  // namespace
