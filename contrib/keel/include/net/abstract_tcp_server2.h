// The asynchronous TCP server: its connections, worker threads, idle timers and outgoing
// connects, over a protocol handler type. Each worker thread runs an event loop of its own; a
// connection, accepted or outgoing, is put on the loop with the fewest connections and stays
// there for its whole life, so its completions never wake another thread.
//
// A protocol handler type t_protocol_handler provides:
//   - connection_context: value-initialisable, assignable, derived from connection_context_base;
//   - config_type: one object per server, shared by all its connections;
//   - a constructor (i_service_endpoint*, config_type&, connection_context&); the handler keeps
//     all three for its life;
//   - bool handle_recv(const void* data, size_t length): false asks for the connection to close;
//   - register_connection(): called once when the connection has started (result not used);
//   - handle_queued_callback(): runs what request_callback asked for;
//   - release_protocol(): the connection has shut down; no other call follows it.
// The connection calls handle_recv, handle_queued_callback and release_protocol on its strand, so
// they never run at the same time.
// Optionally:
//   - bool is_expired(std::chrono::steady_clock::time_point now) const, safe from any thread:
//     every ABSTRACT_SERVER_EXPIRY_CHECK_PERIOD_MS the server asks it of each live incoming
//     connection that has nothing left to send, and shuts down those it answers true for;
//   - void on_send_queue_drained(), called from any thread, beside the strand's calls, when
//     everything queued has been written;
//   - on config_type, choose_eviction (net/connection_eviction.h): who makes room for a newcomer
//     once the incoming connections reach their cap.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "net/connection_eviction.h"
#include "net/net_utils_base.h"

namespace keel {
namespace net_utils {

// do_send refuses a block while more than this many entries wait, so a queue holds at most 101.
constexpr size_t ABSTRACT_SERVER_SEND_QUE_MAX_COUNT = 100;
// Default cap on the bytes a connection's send queue holds (the entry being written included): a
// peer that does not read pins at most this much. It is above the largest wren packet
// (100000000 bytes and its header), so every message the protocol allows can still be queued.
constexpr uint64_t ABSTRACT_SERVER_SEND_QUE_MAX_BYTES = 128ull * 1024 * 1024;
// Default cap on live incoming connections: well below the usual limit of 1024 descriptors, which
// leaves room for outgoing connections and files.
constexpr uint32_t ABSTRACT_SERVER_MAX_INCOMING_CONNECTIONS = 256;
// Pause before an accept that failed (for example for lack of descriptors) is tried again.
constexpr std::chrono::milliseconds ABSTRACT_SERVER_ACCEPT_RETRY_DELAY{100};
// How often the connections of a handler type with is_expired are looked at.
constexpr uint64_t ABSTRACT_SERVER_EXPIRY_CHECK_PERIOD_MS = 200;

// An optional accept filter: a connection from an address it refuses is closed at start.
struct i_connection_filter {
  // address is in the form of connection_context_base::m_remote_ip.
  virtual bool is_remote_ip_allowed(uint32_t address) = 0;

protected:
  ~i_connection_filter() = default;
};

// A live incoming connection in the server's registry.
struct incoming_entry {
  boost::weak_ptr<void> m_connection;  // the connection object
  uint32_t m_remote_ip = 0;
  std::chrono::steady_clock::time_point m_accepted;
};

// What a server shares with every connection it makes; it outlives them all.
struct connection_limits {
  std::atomic<uint64_t> m_send_que_max_bytes{ABSTRACT_SERVER_SEND_QUE_MAX_BYTES};
  // Connection objects that were started as incoming, until destroyed; never above twice the cap.
  std::atomic<uint32_t> m_incoming_count{0};
  // The incoming connections still served (started and not shut down), oldest first; the
  // incoming cap counts them. Under m_incoming_lock, which is never held while a connection or
  // a policy is called.
  std::mutex m_incoming_lock;
  std::list<incoming_entry> m_incoming;
};

template <class t_connection, bool t_on_strand>
struct connection_io_handler;

// The event loop of one worker thread. Run by one thread, so its scheduler need not wake others;
// shutdown is open so a server can drop the pending handlers of all its loops before it destroys
// any of them (a handler of one loop may hold a connection of another).
class worker_io_context : public boost::asio::io_context {
public:
  worker_io_context() : boost::asio::io_context(1) {}
  using boost::asio::io_context::shutdown;
};

// One TCP connection. Owned only through shared pointers: every pending read, write and queued
// callback holds one, and add_ref holds one until release.
template <class t_protocol_handler>
class connection : public boost::enable_shared_from_this<connection<t_protocol_handler>>,
                   private boost::noncopyable,
                   public i_service_endpoint {
public:
  typedef typename t_protocol_handler::connection_context t_connection_context;
  typedef typename t_protocol_handler::config_type config_type;

  // The last four are the server's and must outlive the connection; loop_connections, when
  // given, counts the connection objects of io_service's loop.
  connection(boost::asio::io_context& io_service, config_type& config,
             std::atomic<uint32_t>& connections_count, i_connection_filter*& filter,
             connection_limits& limits, std::atomic<uint32_t>* loop_connections = nullptr);
  virtual ~connection();

  boost::asio::ip::tcp::socket& socket() { return m_socket; }

  // Called once the socket is connected: fills the context and arms the first read. False means
  // the connection is not usable and the caller drops it. A context_copy is assigned the context
  // after the handler has registered and before the first read, so no read races the copy.
  bool start(bool is_income, bool is_multithreaded, t_connection_context* context_copy = nullptr);
  // Assigns the context (so the copy's timing and traffic start afresh).
  void get_context(t_connection_context& context) { context = m_context; }

  bool do_send(const void* data, size_t length) override;
  bool close() override;
  // Runs a handler of this connection's own loop when called from its thread; from any other
  // thread, where that loop's own worker serves it, only ready handlers and a yield.
  bool call_run_once_service_io() override;
  bool request_callback() override;
  // The loop of this connection's thread.
  boost::asio::io_context& get_io_service() override { return m_io_service; }
  bool add_ref() override;
  bool release() override;

  // Stops the socket both ways and lets the handler go; the descriptor stays open until the
  // connection is destroyed. Never called with the send-queue mutex held.
  bool shutdown();

private:
  typedef boost::shared_ptr<connection<t_protocol_handler>> connection_ptr;
  static constexpr size_t max_entries_per_write = 64;
  // Reads taken in one turn of the strand while the socket still holds bytes; the answers to all
  // of them leave in one write.
  static constexpr size_t max_reads_per_turn = 16;
  // Spare entries kept, and the largest storage one may keep.
  static constexpr size_t max_spare_entries = 2;
  static constexpr size_t max_spare_entry_capacity = 8192;

  template <class t_connection, bool t_on_strand>
  friend struct connection_io_handler;
  template <class t_handler>
  friend class boosted_tcp_server;

  connection_ptr try_shared_from_this();
  void arm_read(connection_ptr self);
  // Arms the next read after the handlers already ready on this connection's loop.
  void rearm_read_later(connection_ptr self);
  void start_write(connection_ptr self, bool continuation);
  void flush_deferred_writes();
  void handle_read(const boost::system::error_code& error, size_t bytes_transferred);
  // A failed read: what was queued still goes out when the peer only closed its side.
  void handle_read_error(const boost::system::error_code& error);
  void handle_write(const boost::system::error_code& error, size_t bytes_transferred);
  void call_back_starter();
  // Runs on the strand, or in the destructor when nothing else can run.
  void release_protocol_once();
  void enter_registry();
  void leave_registry();

  boost::asio::io_context& m_io_service;
  // Reads, queued callbacks and the handler's release run through it; writes do not.
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  boost::asio::ip::tcp::socket m_socket;
  std::array<char, 8192> m_buffer;
  t_connection_context m_context;
  std::atomic<uint32_t> m_want_close;  // set once, read by the write path under the queue mutex
  std::atomic<bool> m_shut_down;
  std::recursive_mutex m_send_que_mutex;
  // Entries are never moved once queued: the first m_write_buffers.size() are being written.
  std::list<std::string> m_send_que;
  // Written entries kept for the next sends, so steady traffic of small answers allocates
  // nothing; under m_send_que_mutex.
  std::list<std::string> m_spare_entries;
  uint64_t m_send_que_bytes;  // bytes of all entries, under m_send_que_mutex
  // The entries of the write in progress; it and the next two under m_send_que_mutex too.
  std::vector<boost::asio::const_buffer> m_write_buffers;
  bool m_write_in_progress;
  bool m_write_deferred;  // entries wait for the strand's handler to return
  bool m_defer_writes;    // only touched on the strand, while a handler of the protocol runs
  std::atomic<uint32_t>& m_connections_count;
  i_connection_filter*& m_connection_filter;
  connection_limits& m_limits;
  std::atomic<uint32_t>* m_loop_connections;
  bool m_counted_income;       // counted in m_limits.m_incoming_count
  // In m_limits.m_incoming at m_registry_pos; both under m_limits.m_incoming_lock.
  bool m_in_registry;
  std::list<incoming_entry>::iterator m_registry_pos;
  bool m_protocol_released;    // on the strand, or in the destructor
  std::atomic<bool> m_multithreaded;
  // Built from this, the config and m_context, and destroyed before them.
  t_protocol_handler m_protocol_handler;
  std::list<connection_ptr> m_self_refs;
  std::recursive_mutex m_self_refs_mutex;  // never held together with m_send_que_mutex
};

// The server: one listening socket and a pool of worker threads, each with its own event loop.
// The acceptor, its retry timer and the idle timers run on the first loop.
template <class t_protocol_handler>
class boosted_tcp_server : private boost::noncopyable {
public:
  typedef boost::shared_ptr<connection<t_protocol_handler>> connection_ptr;
  typedef typename t_protocol_handler::connection_context t_connection_context;
  typedef typename t_protocol_handler::config_type config_type;

  boosted_tcp_server();
  // Stops, joins every worker and then destroys the loops, which releases the connections and
  // idle records their pending handlers still hold.
  ~boosted_tcp_server();

  // An empty port text means port 0 (the system picks one; see get_bound_port).
  bool init_server(const std::string& port, const std::string& address = "0.0.0.0");
  bool init_server(uint32_t port, const std::string& address = "0.0.0.0");
  // Starts threads_count workers, each on a loop of its own (loops are made as needed and kept);
  // with wait, joins them and returns after send_stop_signal.
  bool run_server(size_t threads_count, bool wait = true,
                  const boost::thread::attributes& attrs = boost::thread::attributes());
  // Any thread may call it: every loop stops, and the workers end after their current handler.
  void send_stop_signal();
  // Waits up to wait_ms for each worker in turn; one still running is asked to interrupt. Not to
  // be called while a waiting run_server is joining.
  bool timed_wait_server_stop(uint64_t wait_ms);

  void set_thread_name_prefix(const std::string& prefix) { m_thread_name_prefix = prefix; }
  config_type& get_config_object() { return m_config; }
  uint32_t get_bound_port() const { return m_port; }
  // Accepted and outgoing connections alive (the pending accept's object is not counted).
  uint32_t get_connections_count() const { return m_connections_count; }
  // Once this many incoming connections are served, a newcomer is closed at once, or, when the
  // configuration has an eviction policy, the policy decides (net/connection_eviction.h).
  void set_max_incoming_connections(uint32_t count) { m_max_incoming_connections = count; }
  uint32_t get_max_incoming_connections() const { return m_max_incoming_connections; }
  // Applies to the queues of connections made from now on and to later sends of existing ones.
  void set_send_que_max_bytes(uint64_t bytes) { m_limits.m_send_que_max_bytes = bytes; }

  // Calls callback() on a worker every period_ms (the handlers take the workers after the first
  // in turn, whose loops then get connections only when no other is left), counted from the end of the previous call, for
  // as long as it returns true. A callback that throws is logged and called again.
  template <class t_callback>
  bool add_idle_handler(t_callback callback, uint64_t period_ms);

  // Blocking connect with a time-out; on success the started connection's context is assigned
  // to context. Needs another worker thread to run the completion: called from a worker, the
  // connection is put on another worker's loop; with a single worker that caller waits out the
  // time-out.
  bool connect(const std::string& address, const std::string& port, uint32_t timeout_ms,
               t_connection_context& context, const std::string& bind_ip = "0.0.0.0");
  // When it returns true, callback(const t_connection_context&, const boost::system::error_code&)
  // is called exactly once on the worker of the new connection's loop: the started connection's context and success, or an
  // empty context and the error (operation_aborted on a time-out).
  template <class t_callback>
  bool connect_async(const std::string& address, const std::string& port, uint32_t timeout_ms,
                     const t_callback& callback, const std::string& bind_ip = "0.0.0.0");

private:
  struct idle_callback_conext_base {
    explicit idle_callback_conext_base(boost::asio::io_context& io_service) : m_timer(io_service) {}
    virtual ~idle_callback_conext_base() = default;
    virtual bool call_handler() { return true; }

    boost::asio::steady_timer m_timer;  // steady: setting the wall clock does not move it; first loop
    uint64_t m_period = 0;
    uint32_t m_ordinal = 0;  // see idle_loop
  };

  template <class t_callback>
  struct idle_callback_conext : public idle_callback_conext_base {
    idle_callback_conext(boost::asio::io_context& io_service, t_callback callback)
        : idle_callback_conext_base(io_service), m_handler(std::move(callback)) {}
    bool call_handler() override { return m_handler(); }

    t_callback m_handler;
  };

  // The wait record of one blocking connect, shared with its completion.
  struct local_async_context {
    boost::system::error_code result;
    std::mutex result_lock;
    std::condition_variable result_ready;
  };

  // One worker's loop, and how many connection objects live on it.
  struct worker_loop {
    worker_loop() : m_work_guard(boost::asio::make_work_guard(m_io)) {}
    // Before the loop: connections its teardown destroys still count down.
    std::atomic<uint32_t> m_connections{0};
    worker_io_context m_io;
    // Keeps run() blocking while there is nothing to do, so idle workers sleep instead of spinning.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work_guard;
  };

  // The served loop with the fewest connections; with avoid_caller, not the calling worker's
  // own loop when another is served.
  worker_loop& pick_loop(bool avoid_caller);
  // The loops of a new server: the first one, which the acceptor and the idle timers use.
  static std::vector<std::unique_ptr<worker_loop>> first_loop();
  connection_ptr new_connection(worker_loop& loop);
  // Resolves (IPv4 only), opens and optionally binds the socket of a new outgoing connection.
  bool prepare_connect(const connection_ptr& conn, const std::string& address, const std::string& port,
                       const std::string& bind_ip, boost::asio::ip::tcp::endpoint& remote);
  void start_accept();
  void handle_accept(connection_ptr accepted, const boost::system::error_code& error);
  // The incoming connections still served, oldest first, each held for the caller; with
  // entries, their registry entries in the same order.
  std::vector<connection_ptr> incoming_connections(std::vector<incoming_entry>* entries = nullptr);
  // Whether accepted may start; closes the connection the policy chose to make room.
  bool admit_incoming(const connection_ptr& accepted);
  // Shuts down the incoming connections whose handler says their time is up.
  void close_expired();
  // Ordinal 0 is the server's own; the owner's handlers are numbered from 1.
  template <class t_callback>
  bool add_idle_record(t_callback callback, uint64_t period_ms, uint32_t ordinal);
  // Where a record's calls run: the server's own on the first loop, beside the acceptor; the
  // owner's take the other served loops in turn, so they run side by side and a blocking one
  // stalls neither the acceptor nor the other.
  worker_loop& idle_loop(uint32_t ordinal);
  void arm_idle_timer(const boost::shared_ptr<idle_callback_conext_base>& record);
  bool global_timer_handler(boost::shared_ptr<idle_callback_conext_base> record);
  bool worker_thread(worker_loop& loop);

  // Everything a connection refers to is declared before the I/O service, so it is still there
  // when the service's teardown destroys the connections its handlers hold.
  config_type m_config;
  std::atomic<uint32_t> m_connections_count;
  i_connection_filter* m_connection_filter;
  connection_limits m_limits;
  std::atomic<uint32_t> m_max_incoming_connections;
  // Never shrinks; grown by run_server before it starts the threads. Loops keep their address.
  std::vector<std::unique_ptr<worker_loop>> m_loops;
  std::mutex m_loops_lock;        // around every use of m_loops
  size_t m_served_loops;          // the first ones, one per worker of the last run; under the lock
  uint32_t m_next_loop;           // where pick_loop's search starts; under the lock
  uint32_t m_idle_handlers;       // registered with add_idle_handler; under the lock
  boost::asio::io_context& m_io_service;  // the first loop
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_accept_retry_timer;
  connection_ptr m_pending_connection;
  std::atomic<bool> m_stop_requested;
  std::atomic<uint32_t> m_port;
  std::string m_address;
  std::string m_thread_name_prefix;
  std::atomic<size_t> m_threads_count;
  std::vector<boost::shared_ptr<boost::thread>> m_threads;
  std::recursive_mutex m_threads_lock;
  std::atomic<uint32_t> m_thread_index;
  std::atomic<bool> m_expiry_check_armed;
};

}  // namespace net_utils
}  // namespace keel

#include "net/abstract_tcp_server2.inl"
