// Real node cores with their protocol handlers, and an in-memory link between two of them that
// carries notifications, callbacks and relays in order, one at a time, as the P2P node would
// on one connection. Free of the test framework, so that benchmarks use it too: failures throw.
#pragma once

#include <boost/program_options.hpp>
#include <ctime>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/dravenholt_core.h"
#include "dravenholt_protocol/dravenholt_protocol_handler.h"
#include "foundation/temp_dir.h"

namespace sync_test {

using namespace dravenholt;
typedef t_dravenholt_protocol_handler<core> core_handler_t;

inline boost::program_options::variables_map core_options(const std::string& data_dir) {
  namespace po = boost::program_options;
  po::options_description desc;
  command_line::add_arg(desc, command_line::arg_data_dir);
  core::init_options(desc);
  miner::init_options(desc);
  po::variables_map vm;
  po::store(po::command_line_parser(std::vector<std::string>{"--data-dir=" + data_dir}).options(desc).run(), vm);
  po::notify(vm);
  return vm;
}

// The core's block template for `to`, dated two minutes a height after base_time: with
// base_time far enough in the past the difficulty stays 1 and any nonce meets it.
inline block dated_template(core& c, const account_public_address& to, uint64_t base_time) {
  block b;
  difficulty_type di = 0;
  uint64_t height = 0;
  if (!c.get_block_template(b, to, di, height, blobdata())) throw std::runtime_error("no block template");
  b.timestamp = base_time + 120 * height;
  return b;
}

// A node in a fresh data folder. Its blocks come from its own templates, dated two minutes
// apart in the past, so the difficulty stays 1 and any nonce meets it.
struct test_node {
  test_node() : c(nullptr), handler(c) {
    c.set_dravenholt_protocol(&handler);
    if (!c.init(core_options(dir.str()))) throw std::runtime_error("the core did not start");
    crypto::crypto_ops::generate_keys(m_miner.m_account_address.m_spend_public_key, m_miner.m_spend_secret_key);
    crypto::crypto_ops::generate_keys(m_miner.m_account_address.m_view_public_key, m_miner.m_view_secret_key);
  }
  ~test_node() { c.set_dravenholt_protocol(nullptr); }
  block next_block() { return dated_template(c, m_miner.m_account_address, m_base_time); }
  bool mine() {
    block_verification_context bvc;
    return c.handle_incoming_block(block_to_blob(next_block()), bvc, true) && bvc.m_added_to_main;
  }

  temp_dir dir;
  core c;
  core_handler_t handler;
  account_keys m_miner;
  const uint64_t m_base_time = static_cast<uint64_t>(::time(nullptr)) - 120 * 5000;
};

class core_link {
public:
  // One side of the connection: its node's endpoint onto the link.
  typedef dravenholt_connection_context context_t;

  struct side : public p2p::i_p2p_endpoint<context_t> {
    bool relay_notify_to_all(int command, const std::string& body,
                             const keel::net_utils::connection_context_base& exclude) override {
      if (exclude.m_connection_id == context.m_connection_id) return true;
      return invoke_notify_to_peer(command, body, context);
    }
    bool invoke_command_to_peer(int, const std::string&, std::string&,
                                const keel::net_utils::connection_context_base&) override {
      return false;
    }
    bool invoke_notify_to_peer(int command, const std::string& body,
                               const keel::net_utils::connection_context_base&) override {
      if (dropped || far->dropped) return false;
      ++sent;
      link->m_queue.push_back([this, command, body] {
        std::string out;
        bool handled = false;
        far->node->handler.handle_invoke_map(true, command, body, out, far->context, handled);
      });
      return true;
    }
    bool drop_connection(const keel::net_utils::connection_context_base&) override {
      dropped = true;
      return true;
    }
    void request_callback(const keel::net_utils::connection_context_base&) override {
      link->m_queue.push_back([this] { node->handler.on_callback(context); });
    }
    uint64_t get_connections_count() override { return 1; }
    void for_each_connection(const connection_visitor& visitor) override { visitor(context, 1); }

    core_link* link = nullptr;
    test_node* node = nullptr;
    side* far = nullptr;
    context_t context;  // this node's record of the connection
    bool dropped = false;
    size_t sent = 0;
  };

  // a accepted the connection from b.
  core_link(test_node& a, test_node& b) {
    a_side.link = b_side.link = this;
    a_side.node = &a;
    b_side.node = &b;
    a_side.far = &b_side;
    b_side.far = &a_side;
    boost::uuids::uuid id{};
    id.data[0] = 1;
    a_side.context.set_details(id, 0x0100007f, 40001, true);
    id.data[0] = 2;
    b_side.context.set_details(id, 0x0100007f, 23080, false);
    a.handler.attach_endpoint(&a_side);
    b.handler.attach_endpoint(&b_side);
  }
  ~core_link() {
    a_side.node->handler.attach_endpoint(nullptr);
    b_side.node->handler.attach_endpoint(nullptr);
  }
  // Both sides judge the other's sync data as a handshake does.
  void handshake() {
    CORE_SYNC_DATA from_a, from_b;
    a_side.node->handler.fill_sync_data(from_a);
    b_side.node->handler.fill_sync_data(from_b);
    a_side.node->handler.process_payload_sync_data(from_b, a_side.context, true);
    b_side.node->handler.process_payload_sync_data(from_a, b_side.context, true);
  }
  // Runs the queued deliveries until none is left or a side was dropped.
  void pump(size_t limit = 100000) {
    while (!m_queue.empty() && !a_side.dropped && !b_side.dropped && limit-- > 0) {
      std::function<void()> next = std::move(m_queue.front());
      m_queue.pop_front();
      next();
    }
  }

  side a_side, b_side;

private:
  std::deque<std::function<void()>> m_queue;
};

}  // namespace sync_test
