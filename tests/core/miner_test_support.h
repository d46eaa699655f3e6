// A stand-in for the node behind the miner, and quick proof-of-work hashes for the miner tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "dravenholt_core/miner.h"
#include "foundation/time_scale.h"

namespace test {

inline dravenholt::account_public_address new_address() {
  dravenholt::account_public_address a;
  crypto::secret_key sec;
  crypto::generate_keys(a.m_spend_public_key, sec);
  crypto::generate_keys(a.m_view_public_key, sec);
  return a;
}

inline bool same_address(const dravenholt::account_public_address& a, const dravenholt::account_public_address& b) {
  return a.m_spend_public_key == b.m_spend_public_key && a.m_view_public_key == b.m_view_public_key;
}

// A block with a binary form whose miner transaction carries the extra nonce as its extra.
inline dravenholt::block template_block(const dravenholt::blobdata& extra_nonce) {
  dravenholt::block b;
  b.major_version = 1;
  b.timestamp = 1425168608;
  b.miner_tx.version = 1;
  dravenholt::txin_gen gen;
  gen.height = 7;
  b.miner_tx.vin.push_back(gen);
  b.miner_tx.extra.assign(extra_nonce.begin(), extra_nonce.end());
  return b;
}

inline dravenholt::blobdata extra_of(const dravenholt::block& b) {
  return dravenholt::blobdata(b.miner_tx.extra.begin(), b.miner_tx.extra.end());
}

inline boost::thread_attributes mining_attributes() {
  boost::thread_attributes attrs;
  attrs.set_stack_size(dravenholt::miner::thread_stack_size);
  return attrs;
}

// Polls until done holds; false after the limit, which grows under the sanitizers (the real
// slow hash is several times slower there).
template <class pred_t>
bool wait_until(pred_t&& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Hands out templates of a chosen difficulty (1: every hash meets it) and records the found
// blocks and the template requests. With a miner attached it handles a found block as the
// node does: pause, refresh the template, resume.
class fake_miner_handler : public dravenholt::i_miner_handler {
public:
  struct found_block {
    std::thread::id thread;
    uint32_t nonce;
    dravenholt::blobdata extra;
  };
  struct request {
    dravenholt::account_public_address address;
    dravenholt::blobdata extra_nonce;
  };

  std::atomic<uint64_t> difficulty{1};
  std::atomic<bool> give_templates{true};
  std::atomic<bool> throw_on_template{false};
  std::atomic<bool> accept_blocks{true};
  // Stop signal to the attached miner once this many blocks were found.
  std::atomic<size_t> stop_after{std::numeric_limits<size_t>::max()};
  dravenholt::miner* attached = nullptr;

  bool handle_block_found(dravenholt::block& b) override {
    size_t count;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_found.push_back({std::this_thread::get_id(), b.nonce, extra_of(b)});
      count = m_found.size();
    }
    if (attached) {
      attached->pause();
      attached->request_block_template();
      attached->resume();
      if (count >= stop_after) attached->send_stop_signal();
    }
    return accept_blocks;
  }

  bool get_block_template(dravenholt::block& b, const dravenholt::account_public_address& adr,
                          dravenholt::difficulty_type& diffic, uint64_t& height,
                          const dravenholt::blobdata& ex_nonce) override {
    if (throw_on_template) throw std::runtime_error("template source failed");
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_requests.push_back({adr, ex_nonce});
    }
    if (!give_templates) return false;
    b = template_block(ex_nonce);
    diffic = difficulty;
    height = 7;
    return true;
  }

  std::vector<found_block> found() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_found;
  }
  std::vector<request> requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
  }

private:
  mutable std::mutex m_lock;
  std::vector<found_block> m_found;
  std::vector<request> m_requests;
};

// A hash of all 0xff bytes after a short sleep: it meets difficulty 1 and nothing above it.
// Counts its calls.
inline dravenholt::miner::hooks quick_hooks(std::atomic<uint64_t>& calls,
                                            std::chrono::microseconds cost = std::chrono::milliseconds(1)) {
  dravenholt::miner::hooks h;
  h.pow_hash = [&calls, cost](const dravenholt::block&, crypto::hash& out, uint64_t) {
    std::this_thread::sleep_for(cost);
    std::memset(out.data, 0xff, sizeof(out.data));
    ++calls;
    return true;
  };
  return h;
}

}  // namespace test
