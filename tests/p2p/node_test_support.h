// P2P nodes in one process on loopback, over a stand-in for the synchronisation protocol.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/program_options.hpp>

#include "common/command_line.h"
#include "dravenholt_protocol/core_stat_info.h"
#include "dravenholt_protocol/dravenholt_connection_context.h"
#include "dravenholt_protocol/dravenholt_protocol_defs.h"
#include "foundation/eventually.h"
#include "foundation/temp_dir.h"
#include "misc_log.h"
#include "p2p/net_node.h"
#include "p2p_options.h"
#include "string_tools.h"

namespace p2p_node_tests {

// Takes the place of the core and reports fixed statistics; the statistics test looks for the
// height of 7.
struct fake_core {
  bool get_stat_info(dravenholt::core_stat_info& info) {
    info.blockchain_height = 7;
    info.top_block_id_str = "top";
    return true;
  }
};

// Records what the node hands to the protocol; answers notification 2002 only.
struct fake_payload {
  typedef dravenholt::dravenholt_connection_context connection_context;

  struct sync_seen {
    uint64_t height;
    bool is_initial;
  };

  // m_height is read at each call, so a height that a test changes between the handshake and a
  // timed sync goes out with the later message.
  bool fill_sync_data(dravenholt::CORE_SYNC_DATA& data) {
    data.current_height = m_height;
    return true;
  }
  // May run on the node's worker threads while a test reads the records, hence the lock. Every
  // height is accepted, so a refusal seen in a test comes from the node and not from here.
  bool process_payload_sync_data(const dravenholt::CORE_SYNC_DATA& data, connection_context&, bool is_initial) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_syncs.push_back({data.current_height, is_initial});
    return true;
  }
  // Sets handled and returns 1 for notification 2002 alone. Anything else, including 2002 sent as
  // a request, logs an error, leaves handled as it was and returns -6.
  int handle_invoke_map(bool is_notify, int command, const std::string& body, std::string&, connection_context&,
                        bool& handled) {
    if (is_notify && command == 2002) {
      handled = true;
      std::lock_guard<std::mutex> guard(m_lock);
      m_notifications.push_back(body);
      return 1;
    }
    LOG_ERROR("Unkonown command:" << command);
    return -6;
  }
  void on_connection_close(connection_context&) {}
  bool on_callback(connection_context&) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_callbacks;
    return true;
  }
  bool on_idle() { return true; }
  fake_core& node_core() { return m_core; }

  // Returns a copy made under the lock, so a test can loop over it while the workers add records.
  // Two calls in a row may therefore differ in length.
  std::vector<sync_seen> syncs() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_syncs;
  }
  std::vector<std::string> notifications() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_notifications;
  }

  uint64_t m_height = 1;
  fake_core m_core;
  // Guards the two record lists and the callback count.
  std::mutex m_lock;
  std::vector<sync_seen> m_syncs;
  std::vector<std::string> m_notifications;
  int m_callbacks = 0;
};

typedef p2p::node_server<fake_payload> test_node_server;

// A peer-list entry for 127.0.0.1 at port.
inline p2p::peerlist_entry loopback_entry(uint32_t port, uint64_t id, int64_t last_seen) {
  // The parser refuses port 0 and ports above 65535 and then leaves its outputs untouched, so port
  // has to be from 1 to 65535, or the entry would keep a zero address.
  p2p::peerlist_entry entry{};
  keel::string_tools::parse_peer_from_string(entry.adr.ip, entry.adr.port, "127.0.0.1:" + std::to_string(port));
  entry.id = id;
  entry.last_seen = last_seen;
  return entry;
}


// One node bound to 127.0.0.1 on a port of the system's choice, its workers running; the
// periodic jobs are called by the tests. Without allow_local_ip the node treats loopback
// addresses as a node on the internet does.
struct test_node {
  // The extra arguments follow the fixed ones, and an empty data_dir selects the node's own
  // temporary folder. Fatal assertions cannot be used in a constructor, so a failed init is
  // reported by EXPECT and kept in m_initialised for the test to look at.
  explicit test_node(const std::vector<std::string>& extra = {}, const std::string& data_dir = std::string(),
                     bool allow_local_ip = true)
      : m_dir_path(data_dir.empty() ? m_dir.str() : data_dir), m_node(new test_node_server(m_payload)) {
    std::vector<std::string> args = {"--data-dir=" + m_dir_path, "--p2p-bind-ip=127.0.0.1", "--p2p-bind-port=0"};
    if (allow_local_ip) args.push_back("--allow-local-ip");
    args.insert(args.end(), extra.begin(), extra.end());
    m_initialised = m_node->init(node_options(args));
    EXPECT_TRUE(m_initialised);
    if (m_initialised) {
      // Returns once the workers are started, so the test carries on in its own thread.
      EXPECT_TRUE(m_node->get_net_server().run_server(4, false));
    }
  }
  ~test_node() { stop(); }

  // Works once: after a test has stopped the node itself, the destructor finds m_stopped set and
  // returns. The node object is kept, so its connections can still be listed afterwards.
  void stop() {
    if (!m_node || m_stopped) return;
    m_stopped = true;
    m_node->send_stop_signal();
    m_stored = m_node->deinit();
  }

  uint32_t port() const { return m_node->get_this_peer_port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  test_node_server& node() { return *m_node; }

  // What the registered connections show of themselves (the fields fixed at their start, and
  // the peer id).
  struct connection_view {
    boost::uuids::uuid m_connection_id;
    uint32_t m_remote_port;
    bool m_is_income;
    uint64_t peer_id;
  };
  std::vector<connection_view> connections() {
    std::vector<connection_view> out;
    // The fields are copied out during the visit, so the test holds no reference to a context that
    // a worker may remove. Returning true goes on to the next connection.
    m_node->get_net_server().get_config_object().foreach_connection([&](test_node_server::p2p_connection_context& c) {
      out.push_back({c.m_connection_id, c.m_remote_port, c.m_is_income, c.peer_id});
      return true;
    });
    return out;
  }
  // Port and id have to match in the same entry, while gray_has_port goes by the port alone.
  // get_peerlist_full takes the gray list first; both lists have one type, so swapping them would
  // still compile.
  bool white_has(uint32_t port, uint64_t id) {
    std::list<p2p::peerlist_entry> gray, white;
    m_node->get_peerlist_manager().get_peerlist_full(gray, white);
    for (const p2p::peerlist_entry& e : white)
      if (e.adr.port == port && e.id == id) return true;
    return false;
  }
  bool gray_has_port(uint32_t port) {
    std::list<p2p::peerlist_entry> gray, white;
    m_node->get_peerlist_manager().get_peerlist_full(gray, white);
    for (const p2p::peerlist_entry& e : gray)
      if (e.adr.port == port) return true;
    return false;
  }

  // The order of these members matters. The folder exists before m_dir_path is taken from it, and
  // the payload before the node that refers to it; on destruction the node goes first, while both
  // are still there.
  temp_dir m_dir;
  std::string m_dir_path;
  fake_payload m_payload;
  std::unique_ptr<test_node_server> m_node;
  bool m_initialised = false;
  bool m_stopped = false;
  bool m_stored = false;
};

using ::eventually;

}  // namespace p2p_node_tests
