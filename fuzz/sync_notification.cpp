// Outside bytes as the body of a synchronisation notification. The first byte picks the
// notification (low three bits), the connection's state and what it awaits; the rest is the
// body. Whatever arrives, a connection that is still synchronising and was not dropped must be
// waiting for an answer (so the time-out can end it), and a body that does not load must drop
// its peer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "sync/sync_doubles.h"

namespace {

using namespace sync_test;

const int commands[] = {NOTIFY_NEW_BLOCK::ID,           NOTIFY_NEW_TRANSACTIONS::ID, NOTIFY_REQUEST_GET_OBJECTS::ID,
                        NOTIFY_RESPONSE_GET_OBJECTS::ID, NOTIFY_REQUEST_CHAIN::ID,    NOTIFY_RESPONSE_CHAIN_ENTRY::ID,
                        2005,                            NOTIFY_RESPONSE_CHAIN_ENTRY::ID};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  keel::log_space::log_singletone::get_set_log_detalisation_level(true, -1);
  fake_core core;
  core.top = make_hash(1);
  core.main_ids.insert(core.top);
  core.short_history = {core.top};
  core.supplement.m_block_ids = {core.top};
  core.supplement.total_height = 1;
  recording_endpoint endpoint;
  handler_t handler(core);
  // One verifier thread: a handler per input would otherwise start one per hardware thread.
  handler.set_verifier_threads(1);
  handler.attach_endpoint(&endpoint);

  context_t c;
  set_identity(c, 1);
  const int command = commands[data[0] & 7];
  c.m_state = static_cast<state_t>((data[0] >> 3) & 3);
  if (c.m_state == context_t::state_synchronizing) {
    // A synchronising connection always awaits something; the peer may answer either.
    c.m_awaited_answer = (data[0] & 0x20) ? context_t::awaiting_objects : context_t::awaiting_chain_entry;
    c.m_answer_deadline = std::numeric_limits<int64_t>::max();
    c.m_last_response_height = 0;
    c.m_remote_blockchain_height = 2;
  }
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string out;
  bool handled = false;
  const int result = handler.handle_invoke_map(true, command, body, out, c, handled);

  const bool dropped = !endpoint.drops.empty();
  if (result < 0 && handled && !dropped) std::abort();
  if (!dropped && c.m_state == context_t::state_synchronizing &&
      c.m_awaited_answer.load() == context_t::awaiting_nothing)
    std::abort();
  if (core.pause_depth != 0) std::abort();
  return 0;
}
