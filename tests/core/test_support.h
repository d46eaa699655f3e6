// Helpers shared by the chain-type tests: hex, captured log lines, random records, equality.
#pragma once

#include <cstring>

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "dravenholt_core/dravenholt_basic.h"
#include "misc_log.h"
#include "string_tools.h"

namespace test {

inline std::string from_hex(const std::string& hex) {
  std::string out;
  std::string clean;
  // Spaces are dropped so that tests can group the digits by field. Anything else that is no hex
  // digit makes the parser fail and this function throw.
  for (char c : hex)
    if (c != ' ') clean += c;
  if (!keel::string_tools::parse_hexstr_to_binbuff(clean, out)) throw std::runtime_error("bad hex in test: " + hex);
  return out;
}

inline std::string to_hex(const std::string& bytes) { return keel::string_tools::buff_to_hex_nodelimer(bytes); }

// A key whose bytes are no curve point.
inline crypto::public_key off_curve_key() {
  crypto::public_key k;
  std::memset(&k, 0xff, sizeof(k));
  k.data[0] = 0xed;
  k.data[31] = 0x7f;
  return k;
}

// Collects every log line written while an instance lives (one capture at a time). Raises the
// log level to `level` meanwhile.
class log_capture {
public:
  explicit log_capture(int level = 1) {
    // The stream must be registered before the level is raised and the buffer cleared, so that
    // lines are collected from the start of this capture.
    install();
    std::lock_guard<std::mutex> guard(lock());
    // The buffer is shared by all instances, so lines left from earlier captures have to go. A
    // second live instance would wipe what the first had collected.
    buffer().clear();
    // Without arguments the call reads the current level; with true it sets it. Saving comes
    // first, or the destructor would restore the capture's own level.
    m_level = keel::log_space::log_singletone::get_set_log_detalisation_level();
    keel::log_space::log_singletone::get_set_log_detalisation_level(true, level);
  }
  ~log_capture() { keel::log_space::log_singletone::get_set_log_detalisation_level(true, m_level); }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::vector<std::string> lines() const {
    // Returns a copy made under the lock, so other threads may go on logging while the test looks
    // at it. The mutex is not recursive: never call this with the lock held.
    std::lock_guard<std::mutex> guard(lock());
    return buffer();
  }
  bool contains(const std::string& text) const {
    // Looks at one captured entry at a time, so text that runs across two entries is not found;
    // search all() for that.
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Every captured line joined, for searches across lines.
  std::string all() const {
    std::string text;
    for (const std::string& line : lines()) text += line;
    return text;
  }
  // True when exactly one line was written and it ends with message.
  bool only_line_ends_with(const std::string& message) const {
    const std::vector<std::string> l = lines();
    if (l.size() != 1) return false;
    // Captured entries keep their newline, so it is added to the expected text before comparing.
    const std::string tail = message + "\n";
    return l[0].size() >= tail.size() && l[0].compare(l[0].size() - tail.size(), tail.size(), tail) == 0;
  }

private:
  // Receives log text from the logger. It stays registered after a capture ends, so later lines
  // still reach the buffer until the next capture clears it.
  struct stream : keel::log_space::ibase_log_stream {
    bool out_buffer(const char* text, int length, int, int, const char*) override {
      std::lock_guard<std::mutex> guard(lock());
      // Uses the given length instead of searching for a terminating zero. One call makes one
      // entry, which is what the line count above relies on.
      buffer().emplace_back(text, static_cast<size_t>(length));
      return true;
    }
    int get_type() const override { return 100; }
  };
  // A function-local static is built on first use, so the lock exists whichever source file starts
  // a capture first, and all of them share it.
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& buffer() {
    static std::vector<std::string> b;
    return b;
  }
  static void install() {
    // The initialiser of a local static runs once, even with several threads. A stream added per
    // capture would record each line several times.
    static const bool installed = [] {
      keel::log_space::log_singletone::get_set_instance_internal()->add_stream(std::make_unique<stream>(), 4);
      return true;
    }();
    (void)installed;
  }
  // Log level in force before the capture, put back by the destructor.
  int m_level;
};

// Fills an object with consecutive byte values that wrap at 256: starting at 0xfe gives fe, ff,
// 00, 01. T has to be trivially copyable, because its bytes are overwritten directly.
template <class T>
T filled(uint8_t first) {
  T value;
  unsigned char* p = reinterpret_cast<unsigned char*>(&value);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(first + i);
  return value;
}

// Draws one generator output per byte, so the same seed and order of calls give the same value. As
// with filled, T must be trivially copyable.
template <class T>
T random_pod(std::mt19937_64& rng) {
  T value;
  unsigned char* p = reinterpret_cast<unsigned char*>(&value);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(rng());
  return value;
}

// Numbers of every varint length, from one byte to ten.
inline uint64_t random_number(std::mt19937_64& rng) {
  // Picks an upper bound on the width first, from 0 to 64 bits. Drawing plain 64-bit values would
  // make short varints very rare.
  const unsigned bits = static_cast<unsigned>(rng() % 65);
  if (bits == 0) return 0;
  const uint64_t value = rng();
  // Shifting a 64-bit one by 64 is undefined, so the full width skips the mask. With 7 bits the
  // mask is 127 and the value fits one varint byte.
  return bits == 64 ? value : value & ((uint64_t(1) << bits) - 1);
}

inline std::vector<uint8_t> random_bytes(std::mt19937_64& rng, size_t max) {
  // The length runs from 0 to max inclusive. max must stay below SIZE_MAX, since max + 1 would
  // wrap to 0 and become the divisor.
  std::vector<uint8_t> v(rng() % (max + 1));
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

inline dravenholt::txout_to_script random_script_target(std::mt19937_64& rng) {
  dravenholt::txout_to_script t;
  t.keys.resize(rng() % 3);
  for (auto& k : t.keys) k = random_pod<crypto::public_key>(rng);
  t.script = random_bytes(rng, 5);
  return t;
}

// A transaction of every input and output kind, with a signature list that fits its inputs.
inline dravenholt::transaction random_tx(std::mt19937_64& rng) {
  // The draws happen in a fixed order, so adding or moving one changes the transactions that a
  // given seed produces from that point on.
  dravenholt::transaction tx;
  tx.version = rng() % 2;
  tx.unlock_time = random_number(rng);
  const size_t inputs = rng() % 4;
  bool needs_signatures = false;
  for (size_t i = 0; i < inputs; ++i) {
    switch (rng() % 4) {
      case 0: {
        dravenholt::txin_gen in;
        in.height = random_number(rng);
        tx.vin.push_back(in);
        break;
      }
      case 1: {
        dravenholt::txin_to_script in;
        in.prev = random_pod<crypto::hash>(rng);
        in.prevout = random_number(rng);
        in.sigset = random_bytes(rng, 4);
        tx.vin.push_back(in);
        break;
      }
      case 2: {
        dravenholt::txin_to_scripthash in;
        in.prev = random_pod<crypto::hash>(rng);
        in.prevout = random_number(rng);
        in.script = random_script_target(rng);
        in.sigset = random_bytes(rng, 4);
        tx.vin.push_back(in);
        break;
      }
      default: {
        dravenholt::txin_to_key in;
        in.amount = random_number(rng);
        // At least one offset, at most four; the signature entry made further down is sized from
        // the finished input.
        in.key_offsets.resize(1 + rng() % 4);
        for (auto& o : in.key_offsets) o = random_number(rng);
        in.k_image = random_pod<crypto::key_image>(rng);
        tx.vin.push_back(in);
        // A single key input forces the signature list to be written for the whole transaction.
        needs_signatures = true;
        break;
      }
    }
  }
  const size_t outputs = rng() % 4;
  for (size_t i = 0; i < outputs; ++i) {
    dravenholt::tx_out out;
    out.amount = random_number(rng);
    switch (rng() % 3) {
      case 0: out.target = random_script_target(rng); break;
      case 1: {
        dravenholt::txout_to_scripthash t;
        t.hash = random_pod<crypto::hash>(rng);
        out.target = t;
        break;
      }
      default: {
        dravenholt::txout_to_key t;
        t.key = random_pod<crypto::public_key>(rng);
        out.target = t;
        break;
      }
    }
    tx.vout.push_back(out);
  }
  // Arbitrary bytes, which need not parse as extra fields.
  tx.extra = random_bytes(rng, 40);
  // Without key inputs a coin flip decides between no list and one entry per input. When those
  // entries are empty, equal() treats both forms as the same.
  if (needs_signatures || rng() % 2) {
    for (const auto& in : tx.vin) {
      std::vector<crypto::signature> entry(dravenholt::get_signature_count(in));
      for (auto& s : entry) s = random_pod<crypto::signature>(rng);
      tx.signatures.push_back(entry);
    }
  }
  return tx;
}

inline dravenholt::block random_block(std::mt19937_64& rng) {
  dravenholt::block b;
  b.major_version = static_cast<uint8_t>(rng() % 2);
  b.minor_version = static_cast<uint8_t>(rng());
  b.timestamp = random_number(rng);
  b.prev_id = random_pod<crypto::hash>(rng);
  b.nonce = static_cast<uint32_t>(rng());
  // Any random transaction will do here, so it need not look like a coinbase; use it for storage
  // and comparison, not for block rules.
  b.miner_tx = random_tx(rng);
  b.tx_hashes.resize(rng() % 4);
  for (auto& h : b.tx_hashes) h = random_pod<crypto::hash>(rng);
  return b;
}

// Field-by-field equality; an empty signature list equals one of empty entries.
bool equal(const dravenholt::transaction& a, const dravenholt::transaction& b);
bool equal(const dravenholt::block& a, const dravenholt::block& b);

}  // namespace test
