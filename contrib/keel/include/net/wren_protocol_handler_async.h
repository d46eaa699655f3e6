// The wren protocol handler of one connection, and the configuration that the server shares with
// all of them: the registry of live connections by id, the commands handler and the limits.
//
// Code outside the network layer reaches a connection only by its id, through the configuration:
// find_and_lock_connection pins the connection (one "outer call") and the handler operation called
// next (invoke, notify, async_invoke or request_callback) ends that outer call on every path.
//
// Lock order: a handler's m_call_mutex, then its m_send_mutex, then its m_pending_lock; the
// configuration's m_connections_lock before a handler's outer-call start. Callbacks, the commands
// handler and the endpoint's close run with none of these held; the one exception is
// foreach_connection's visitor, which runs under m_connections_lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/noncopyable.hpp>
#include <boost/uuid/uuid.hpp>

#include "net/connection_eviction.h"
#include "net/net_utils_base.h"
#include "net/wren_protocol_defs.h"

namespace keel {
namespace wren {

// Where received requests, notifications and connection events go (the P2P node). Every call
// runs on the connection's own strand with no wren lock held, except on_connection_close, which
// runs wherever the connection is destroyed.
template <class t_connection_context>
struct wren_commands_handler {
  // The result becomes the return code of the response; response_body its body.
  virtual int invoke(int command, const std::string& request_body, std::string& response_body,
                     t_connection_context& context) = 0;
  // The result is ignored.
  virtual int notify(int command, const std::string& body, t_connection_context& context) = 0;
  // Once for every request_callback made on the connection.
  virtual void callback(t_connection_context& context) = 0;
  // Right after the connection is registered, and right after it is removed.
  virtual void on_connection_new(t_connection_context& context) = 0;
  virtual void on_connection_close(t_connection_context& context) = 0;

protected:
  ~wren_commands_handler() = default;
};

template <class t_connection_context>
class async_protocol_handler;

template <class t_connection_context>
class async_protocol_handler_config : private boost::noncopyable {
public:
  typedef async_protocol_handler<t_connection_context> handler_type;
  typedef wren_commands_handler<t_connection_context> commands_handler_type;

  // Set by the owner before the server accepts or opens any connection, then only read.
  commands_handler_type* m_commands_handler = nullptr;
  // Largest packet (header's body size, and bytes buffered) of a connection whose handshake the
  // owner has marked complete.
  std::atomic<uint64_t> m_max_packet_size{WREN_DEFAULT_MAX_PACKET_SIZE};
  // The same before that; the smaller of the two applies.
  std::atomic<uint64_t> m_max_packet_size_before_handshake{WREN_DEFAULT_MAX_PACKET_SIZE_BEFORE_HANDSHAKE};
  std::atomic<uint64_t> m_invoke_timeout_ms{WREN_DEFAULT_INVOKE_TIMEOUT_MS};
  // Incoming connections whose handshake is not marked complete may hold at most this many of
  // the server's incoming slots; 0: no budget of their own, only the server's cap.
  std::atomic<uint32_t> m_max_unintroduced_incoming{0};

  // The server's eviction policy (net/connection_eviction.h); connections being closed hold no
  // slot. A newcomer is always taken while an unintroduced connection can make room for it: when
  // the unintroduced ones have used their budget, or the cap is reached, the oldest unintroduced
  // connection of the network (net_utils::address_network) holding the most of them is closed;
  // handshaken ones do not count there. At the cap with none of those, a handshaken one makes
  // room by net_utils::choose_inbound_victim, the newcomer counted as the newest slot of its
  // network; when that chooses the newcomer, it is refused.
  template <class t_view>
  net_utils::eviction_choice choose_eviction(const std::vector<t_view>& live, uint32_t cap, uint32_t newcomer_ip);

  // Registry, used by the handlers themselves.
  void add_connection(handler_type* handler);
  void remove_connection(handler_type* handler);

  // WREN_OK with handler pinned by one outer call; WREN_ERROR_CONNECTION_NOT_FOUND, or
  // WREN_ERROR_CONNECTION_DESTROYED when the connection is shutting down.
  int find_and_lock_connection(const boost::uuids::uuid& connection_id, handler_type*& handler);
  // Asks the connection to close once its queue is written; false when the id is not registered.
  bool close(const boost::uuids::uuid& connection_id);
  // Calls f(context) in id order under the registry lock until f returns false; false then.
  template <class t_callback>
  bool foreach_connection(t_callback f);
  size_t get_connections_count();

  // Raises the connection's receive limit to m_max_packet_size; false when it is not registered.
  bool set_handshake_complete(const boost::uuids::uuid& connection_id);
  // The incoming connections whose handshake the owner has not marked complete and that started
  // at or before the given time.
  std::vector<boost::uuids::uuid> unintroduced_incoming(time_t started_by);

  struct handshaken_slot {
    boost::uuids::uuid m_connection_id;
    uint32_t m_remote_ip;
  };
  // One step under the registry lock: choose(slots) is shown the incoming connections whose
  // handshake is complete and that are not being closed, in the order of their handshakes, and
  // returns the index of one to close or slots.size() for none. The chosen connection is marked
  // as being closed before the lock is released, so that no later choice counts or chooses it
  // again, and closed after. The chosen slot, if any.
  template <class t_choose>
  std::optional<handshaken_slot> close_chosen_handshaken_incoming(t_choose choose);

  // The handler operations of the same names, by id; a failed lookup's code is returned and
  // nothing is sent.
  int invoke(const boost::uuids::uuid& connection_id, int command, const std::string& request,
             std::string& response);
  int notify(const boost::uuids::uuid& connection_id, int command, const std::string& body);
  // False when the id is not registered: nothing is queued.
  bool request_callback(const boost::uuids::uuid& connection_id);

private:
  std::recursive_mutex m_connections_lock;
  std::map<boost::uuids::uuid, handler_type*> m_connections;  // uuid order: bytes as unsigned
};

// One connection's side of wren. The connection owns it by value and calls it on its strand
// (handle_recv, handle_queued_callback, release_protocol); the outgoing operations may be called
// from any thread, through the configuration.
template <class t_connection_context>
class async_protocol_handler : private boost::noncopyable {
public:
  typedef t_connection_context connection_context;
  typedef async_protocol_handler_config<t_connection_context> config_type;
  // (code, body, context): the response's return code, or a negative wren code with an empty body.
  typedef std::function<void(int, const std::string&, t_connection_context&)> response_callback;

  async_protocol_handler(net_utils::i_service_endpoint* endpoint, config_type& config,
                         t_connection_context& context);
  // Unregisters, then waits (up to 60 s) for open outer calls; pending invokes are dropped without
  // a callback (release_protocol has already cancelled them in a normal shutdown).
  virtual ~async_protocol_handler();

  void register_connection();
  // Consumes received bytes, dispatching every complete packet. False asks the connection to close.
  virtual bool handle_recv(const void* data, size_t count);
  void handle_queued_callback();
  // The connection has shut down: pending invokes get WREN_ERROR_CONNECTION_DESTROYED, oldest
  // first, and a waiting invoke returns.
  bool release_protocol();

  bool start_outer_call();
  bool finish_outer_call();

  // Sends a request and blocks until its response or the invoke time-out (which closes the
  // connection). Returns the response's return code or a negative code. It holds the call mutex
  // while it waits, so other outgoing calls on this connection wait too; another worker must be
  // free to read the response, and calling it on this connection's own strand, which could never
  // read it, is refused with WREN_ERROR_CONNECTION.
  int invoke(int command, const std::string& request, std::string& response);
  // 1 when the packet was queued, else a negative code.
  int notify(int command, const std::string& body);
  // True when the request went out: callback runs exactly once later (response, time-out, which
  // closes the connection, or shutdown). False after callback already ran with the failure code.
  // timeout_ms 0 means the configuration's invoke time-out.
  bool async_invoke(int command, const std::string& request, response_callback callback, size_t timeout_ms = 0);
  void request_callback();

  // The first call also takes the connection's place in the order of handshakes.
  void set_handshake_complete();
  // Any thread.
  bool handshake_complete() const { return m_handshake_complete; }
  // Later handshakes have larger numbers; 0 before the handshake.
  uint64_t handshake_order() const { return m_handshake_order; }
  // The wren layer has asked the connection to close, or it has shut down.
  bool closing() const { return m_closing != 0 || m_released; }
  // The limit that applies to this connection now.
  uint64_t max_packet_size() const;
  // Bytes received and not yet consumed; never above max_packet_size().
  size_t buffered_size() const { return m_in_buffer.size(); }
  t_connection_context& get_context() { return m_context; }

private:
  friend class async_protocol_handler_config<t_connection_context>;

  enum stream_state : uint32_t { state_header = 0, state_body = 1 };

  class pending_invoke;
  typedef std::shared_ptr<pending_invoke> pending_ptr;

  // Dispatch of one complete packet; false closes the connection.
  bool handle_response(std::string& body);
  bool handle_request(std::string& body);
  bool add_invoke_response_handler(const response_callback& callback, uint64_t timeout_ms, int command);
  std::string log_prefix() const;

  std::atomic<bool> m_deleting{false};
  std::atomic<bool> m_released{false};
  std::atomic<bool> m_handshake_complete{false};
  std::atomic<uint64_t> m_handshake_order{0};
  // The synchronous invoke in progress (under m_response_lock): what it waits for and what came.
  bool m_sync_waiting = false;
  int m_sync_command = 0;
  std::atomic<uint32_t> m_response_ready{0};
  int32_t m_response_code = 0;
  std::recursive_mutex m_response_lock;
  std::condition_variable_any m_response_arrived;
  std::string m_response_body;
  std::recursive_mutex m_send_mutex;  // a packet's header and body are never interleaved
  std::recursive_mutex m_call_mutex;  // outgoing calls, one at a time
  std::atomic<uint32_t> m_wait_count{0};
  std::atomic<uint32_t> m_closing{0};  // raised when the wren layer closes the connection
  wren_header m_header;
  net_utils::i_service_endpoint* m_endpoint;
  config_type& m_config;
  t_connection_context& m_context;
  std::string m_in_buffer;
  uint32_t m_state = state_header;
  int32_t m_peer_version = 0;
  bool m_registered = false;
  // The thread running this connection's strand right now, to refuse a synchronous invoke there.
  std::atomic<std::thread::id> m_strand_thread{};
  std::recursive_mutex m_pending_lock;
  std::list<pending_ptr> m_pending;  // oldest first; only records whose timer runs
};

}  // namespace wren
}  // namespace keel

#include "net/wren_protocol_handler_async.inl"
