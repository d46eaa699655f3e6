// The node's P2P peer: the wren server on the P2P port, the node's identity, its peer lists and
// configured peers. It is the wren commands handler of its server (handshake, timed sync, ping,
// diagnostics; everything else goes to the payload protocol) and the endpoint through which the
// protocol reaches the peers.
//
// t_payload_net_handler is the synchronisation protocol (or a stand-in with its operations):
// fill_sync_data, process_payload_sync_data, handle_invoke_map, on_callback, on_idle and
// node_core().get_stat_info, on dravenholt::dravenholt_connection_context.
//
// Locks: the wren connection map and the peer lists each lock for themselves and are never held
// together here; nothing of this class holds a lock while it sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/uuid/uuid.hpp>

#include "common/version.h"
#include "dravenholt_protocol/core_stat_info.h"
#include "dravenholt_protocol/dravenholt_connection_context.h"
#include "dravenholt_protocol/dravenholt_protocol_defs.h"
#include "dravenholt_protocol/i_p2p_endpoint.h"
#include "net/abstract_tcp_server2.h"
#include "net/wren_protocol_handler_async.h"
#include "p2p/net_peerlist.h"
#include "p2p/p2p_config.h"
#include "p2p/p2p_connection_context.h"
#include "p2p/p2p_protocol_defs.h"
#include "p2p/upnp_port_mapping.h"

namespace p2p {

// The network this node belongs to, as every handshake names it.
extern const boost::uuids::uuid MARLOWEN_NETWORK;

constexpr uint32_t P2P_DEFAULT_CONNECTIONS_COUNT = 8;
constexpr uint32_t P2P_DEFAULT_CONNECTION_TIMEOUT_MS = 5000;
constexpr uint32_t P2P_DEFAULT_PING_CONNECTION_TIMEOUT_MS = 2000;
constexpr uint32_t P2P_DEFAULT_HANDSHAKE_INVOKE_TIMEOUT_MS = 5000;
constexpr uint64_t P2P_DEFAULT_INVOKE_TIMEOUT_MS = 120000;
// What one peer may send in one packet once it has handshaken.
constexpr uint64_t P2P_DEFAULT_PACKET_MAX_SIZE = 50000000;
constexpr uint32_t P2P_DEFAULT_PEERS_IN_HANDSHAKE = 250;
// Back pings under way at once: each incoming handshake may start one, so without a cap a peer
// could make this node dial out as often as it reconnects.
constexpr uint32_t P2P_MAX_CONCURRENT_BACK_PINGS = 32;
// An incoming connection has this many seconds to complete its handshake. One that never
// introduces itself would otherwise hold one of the capped incoming slots for good.
constexpr int64_t P2P_INCOMING_HANDSHAKE_WAIT_S = 20;
// Incoming connections still without a handshake hold at most this many of the incoming slots,
// and handshaken ones the rest: a flood of connections that never introduce themselves only
// ever displaces its own kind, and a newcomer that handshakes at once always gets in.
constexpr uint32_t P2P_MAX_UNINTRODUCED_INCOMING = 32;
// A proof of trust is good this many seconds either side of the node's clock.
constexpr uint64_t P2P_PROOF_OF_TRUST_WINDOW = 86400;
constexpr char P2P_NODE_VERSION[] = DRAVENHOLT_VERSION;

struct network_config {
  uint32_t connections_count = P2P_DEFAULT_CONNECTIONS_COUNT;
  uint32_t connection_timeout = P2P_DEFAULT_CONNECTION_TIMEOUT_MS;
  uint32_t ping_connection_timeout = P2P_DEFAULT_PING_CONNECTION_TIMEOUT_MS;
  uint32_t handshake_interval = P2P_DEFAULT_HANDSHAKE_INVOKE_TIMEOUT_MS;
};

// {last run, interval} in wall-clock seconds: a job runs when more than the interval has passed
// since the end of its previous run.
struct periodic_gate {
  int64_t last_run;
  int64_t interval;
};

template <class t_payload_net_handler>
class node_server : public keel::wren::wren_commands_handler<p2p_connection_context_t<dravenholt::dravenholt_connection_context>>,
                    public i_p2p_endpoint<dravenholt::dravenholt_connection_context> {
public:
  typedef dravenholt::dravenholt_connection_context payload_context;
  typedef p2p_connection_context_t<payload_context> p2p_connection_context;
  typedef keel::wren::async_protocol_handler<p2p_connection_context> wren_handler;
  typedef keel::net_utils::boosted_tcp_server<wren_handler> net_server;
  typedef typename i_p2p_endpoint<payload_context>::connection_visitor connection_visitor;

  explicit node_server(t_payload_net_handler& payload_handler);
  node_server(const node_server&) = delete;
  node_server& operator=(const node_server&) = delete;

  static void init_options(boost::program_options::options_description& desc);

  // Options, peer id and lists from the state file, then a listening socket. False: the node
  // cannot run (a bad peer address, or the port cannot be bound).
  bool init(const boost::program_options::variables_map& vm);
  // Blocks the calling thread on the server's 10 workers until send_stop_signal.
  bool run();
  // Any thread: closes every connection and stops the workers; run returns after them.
  bool send_stop_signal();
  // After run has returned: waits for the workers, stores the state file and returns whether
  // it was stored.
  bool deinit();
  // Writes "p2pstate.bin"; false when it could not be written.
  bool store_config();

  // The idle job: timed sync, connection maker and state file, each behind its gate, and the
  // close of incoming connections that did not handshake in time.
  bool idle_worker();
  // Closes the incoming connections that started wait_s seconds ago or more and have not
  // completed a handshake; how many it closed.
  size_t drop_unintroduced_connections(int64_t wait_s = P2P_INCOMING_HANDSHAKE_WAIT_S);
  // The wait the idle job gives an incoming connection to handshake; tests shorten it.
  int64_t get_incoming_handshake_wait() const { return m_incoming_handshake_wait_s; }
  void set_incoming_handshake_wait(int64_t seconds) { m_incoming_handshake_wait_s = seconds; }
  // Called when the incoming connection of context has handshaken: when the handshaken incoming
  // connections are over their share of the slots, one of them is closed, chosen by
  // keel::net_utils::choose_inbound_victim (the newcomer itself when its network holds no fewer
  // than any other), in one step with every other such choice. Also when the newcomer was closed
  // meanwhile. True when the newcomer stays.
  bool make_room_for_handshaken(const p2p_connection_context& context);

  // wren commands handler
  int invoke(int command, const std::string& in_buff, std::string& buff_out, p2p_connection_context& context) override;
  int notify(int command, const std::string& in_buff, p2p_connection_context& context) override;
  void callback(p2p_connection_context& context) override;
  void on_connection_new(p2p_connection_context& context) override;
  void on_connection_close(p2p_connection_context& context) override;

  // endpoint of the payload protocol
  bool relay_notify_to_all(int command, const std::string& data_buff,
                           const keel::net_utils::connection_context_base& context) override;
  bool invoke_command_to_peer(int command, const std::string& req_buff, std::string& resp_buff,
                              const keel::net_utils::connection_context_base& context) override;
  bool invoke_notify_to_peer(int command, const std::string& req_buff,
                             const keel::net_utils::connection_context_base& context) override;
  bool drop_connection(const keel::net_utils::connection_context_base& context) override;
  void request_callback(const keel::net_utils::connection_context_base& context) override;
  uint64_t get_connections_count() override;
  void for_each_connection(const connection_visitor& visitor) override;

  // Outgoing side of the handshake; blocks until the answer is judged. False closes the connection.
  bool do_handshake_with_peer(uint64_t& peer_id, p2p_connection_context& context, bool just_take_peerlist = false);
  // One pass of the timed sync over every handshaken connection.
  bool peer_sync_idle_maker();
  // One pass of the connection maker.
  bool connections_maker();
  bool check_trust(const proof_of_trust& tr);

  uint64_t get_peer_id() const { return m_peer_id; }
  uint32_t get_this_peer_port() const { return m_listening_port; }
  peerlist_manager& get_peerlist_manager() { return m_peerlist; }
  net_server& get_net_server() { return m_net_server; }
  t_payload_net_handler& get_payload_object() { return m_payload_handler; }
  network_config& get_network_config() { return m_network_config; }
  // Prints both lists for the operator.
  void log_peerlist();
  // Tests set these before init instead of options.
  void set_maintainers_pub_key(const crypto::public_key& key) { m_maintainers_pub_key = key; }
  // A gateway description URL for the port mapping instead of discovery (tests).
  void set_upnp_gateway(const std::string& url) { m_upnp_gateway = url; }

private:
  typedef COMMAND_HANDSHAKE_T<dravenholt::CORE_SYNC_DATA> COMMAND_HANDSHAKE;
  typedef COMMAND_TIMED_SYNC_T<dravenholt::CORE_SYNC_DATA> COMMAND_TIMED_SYNC;
  typedef COMMAND_REQUEST_STAT_INFO_T<dravenholt::core_stat_info> COMMAND_REQUEST_STAT_INFO;

  int handle_invoke_map(bool is_notify, int command, const std::string& in_buff, std::string& buff_out,
                        p2p_connection_context& context, bool& handled);
  template <class t_command, class t_handler>
  int handle_typed(int command, const std::string& in_buff, std::string& buff_out, p2p_connection_context& context,
                   t_handler handler);

  int handle_handshake(int command, typename COMMAND_HANDSHAKE::request& arg,
                       typename COMMAND_HANDSHAKE::response& rsp, p2p_connection_context& context);
  int handle_timed_sync(int command, typename COMMAND_TIMED_SYNC::request& arg,
                        typename COMMAND_TIMED_SYNC::response& rsp, p2p_connection_context& context);
  int handle_ping(int command, COMMAND_PING::request& arg, COMMAND_PING::response& rsp, p2p_connection_context& context);
  int handle_get_stat_info(int command, typename COMMAND_REQUEST_STAT_INFO::request& arg,
                           typename COMMAND_REQUEST_STAT_INFO::response& rsp, p2p_connection_context& context);
  int handle_get_network_state(int command, COMMAND_REQUEST_NETWORK_STATE::request& arg,
                               COMMAND_REQUEST_NETWORK_STATE::response& rsp, p2p_connection_context& context);
  int handle_get_peer_id(int command, COMMAND_REQUEST_PEER_ID::request& arg, COMMAND_REQUEST_PEER_ID::response& rsp,
                         p2p_connection_context& context);

  bool init_config();
  void get_local_node_data(basic_node_data& node_data);
  template <class t_callback>
  bool try_ping(const basic_node_data& node_data, const p2p_connection_context& context, t_callback cb);
  bool do_peer_timed_sync(const keel::net_utils::connection_context_base& context, uint64_t peer_id);
  bool handle_remote_peerlist(const std::list<peerlist_entry>& peerlist, int64_t local_time,
                              const keel::net_utils::connection_context_base& context);
  bool fix_time_delta(std::list<peerlist_entry>& local_peerlist, int64_t local_time, int64_t& delta);

  template <class t_container>
  bool connect_to_peerlist(const t_container& peers);
  bool make_expected_connections_count(bool white, size_t expected_connections);
  bool make_new_connection_from_peerlist(bool use_white_list);
  size_t get_random_index_with_fixed_probability(size_t max_index);
  bool try_to_connect_and_handshake_with_new_peer(const net_address& na, bool just_take_peerlist = false,
                                                  int64_t last_seen_stamp = 0, bool white = true);
  bool is_peer_used(const peerlist_entry& peer);
  bool is_addr_connected(const net_address& peer);
  bool is_priority_node(const net_address& na);
  size_t get_outgoing_connections_count();
  bool is_stop_requested() const { return m_stop_requested; }

  template <class t_job>
  void run_gated(periodic_gate& gate, t_job job);
  void close_all_connections();

  network_config m_network_config;
  uint64_t m_peer_id = 0;
  std::string m_config_folder;
  uint32_t m_listening_port = 0;
  p2p_config m_config;
  t_payload_net_handler& m_payload_handler;
  peerlist_manager m_peerlist;
  periodic_gate m_timed_sync_gate;
  periodic_gate m_connections_maker_gate;
  periodic_gate m_store_gate;
  // The time of the last accepted proof of trust; kept in the state file so that a proof is
  // accepted once, also across restarts.
  std::mutex m_trust_lock;
  uint64_t m_last_stat_request_time = 0;
  crypto::public_key m_maintainers_pub_key;
  std::string m_upnp_gateway;
  upnp_port_mapping m_upnp;
  std::atomic<bool> m_stop_requested{false};
  std::atomic<uint32_t> m_back_pings{0};
  std::atomic<int64_t> m_incoming_handshake_wait_s{P2P_INCOMING_HANDSHAKE_WAIT_S};
  // Last: destroyed first, so no worker runs into the members above while they go.
  net_server m_net_server;
};

}  // namespace p2p

#include "p2p/net_node.inl"
#include "p2p/net_node_commands.inl"
#include "p2p/net_node_connections.inl"
#include "p2p/net_node_handshake.inl"
#include "p2p/net_node_timed_sync.inl"
#include "p2p/net_node_trust.inl"
