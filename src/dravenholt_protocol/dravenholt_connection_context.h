// The per-connection record of the block synchronisation protocol: the network server's part
// (identity, timing, traffic) and the protocol's sync state, wanted ids and heights.
//
// The record has no lock: its connection's serialised handlers own it. Only the callback
// counter and the awaited answer with its deadline are touched from other threads, always
// atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <unordered_set>

#include "crypto/hash.h"
#include "net/net_utils_base.h"

namespace dravenholt {

struct dravenholt_connection_context : public keel::net_utils::connection_context_base {
  enum state : uint32_t {
    state_befor_handshake = 0,
    state_synchronizing = 1,
    state_idle = 2,
    state_normal = 3
  };

  state m_state = state_befor_handshake;
  std::list<crypto::hash> m_needed_objects;            // learnt from chain entries, not yet asked for
  std::unordered_set<crypto::hash> m_requested_objects;  // asked for, not yet received
  uint64_t m_remote_blockchain_height = 0;
  uint64_t m_last_response_height = 0;  // height of the last id of the peer's last chain entry
  std::atomic<uint32_t> m_callback_request_count{0};  // callbacks requested, not yet run

  // The answer this node waits for from the peer, and until when (steady clock, milliseconds).
  // Set and cleared by the connection's own handlers; the idle check reads them from another
  // thread to drop a peer that stopped answering.
  enum awaited_answer : uint32_t { awaiting_nothing = 0, awaiting_chain_entry = 1, awaiting_objects = 2 };
  std::atomic<uint32_t> m_awaited_answer{awaiting_nothing};
  std::atomic<int64_t> m_answer_deadline{0};

  dravenholt_connection_context() { m_requested_objects.max_load_factor(1.0f); }

  // A plain copy of every field: timing and traffic included.
  dravenholt_connection_context(const dravenholt_connection_context& other)
      : connection_context_base(other),
        m_state(other.m_state),
        m_needed_objects(other.m_needed_objects),
        m_requested_objects(other.m_requested_objects),
        m_remote_blockchain_height(other.m_remote_blockchain_height),
        m_last_response_height(other.m_last_response_height),
        m_callback_request_count(other.m_callback_request_count.load()),
        m_awaited_answer(other.m_awaited_answer.load()),
        m_answer_deadline(other.m_answer_deadline.load()) {}

  // The base part restarts its timing (see connection_context_base); the sync part is copied.
  dravenholt_connection_context& operator=(const dravenholt_connection_context& other) {
    connection_context_base::operator=(other);
    m_state = other.m_state;
    if (this != &other) {
      m_needed_objects = other.m_needed_objects;
      m_requested_objects = other.m_requested_objects;  // takes the source's load factor too
    }
    m_remote_blockchain_height = other.m_remote_blockchain_height;
    m_last_response_height = other.m_last_response_height;
    m_callback_request_count.store(other.m_callback_request_count.load());
    m_awaited_answer.store(other.m_awaited_answer.load());
    m_answer_deadline.store(other.m_answer_deadline.load());
    return *this;
  }
};

// The state's name as the connection list prints it; "unknown" for a value outside the enum.
inline const char* get_protocol_state_string(dravenholt_connection_context::state s) {
  switch (s) {
    case dravenholt_connection_context::state_befor_handshake:
      return "state_befor_handshake";
    case dravenholt_connection_context::state_synchronizing:
      return "state_synchronizing";
    case dravenholt_connection_context::state_idle:
      return "state_idle";
    case dravenholt_connection_context::state_normal:
      return "state_normal";
  }
  return "unknown";
}

}  // namespace dravenholt
