// Definitions of the templates of abstract_tcp_server2.h; included only from there.
#pragma once

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>
#include <boost/uuid/random_generator.hpp>

#include "misc_log.h"

// A connection's own lines begin with its descriptor.
#define KEEL_SOCK_LOG(level, message) \
  LOG_PRINT("[sock " << m_socket.native_handle() << "] " << message, level)

// The boundary of every network operation: log what escaped and return the failure value.
#define KEEL_NET_CATCH_ENTRY(location, return_value)                                         \
  catch (const std::exception& keel_net_ex_) {                                               \
    LOG_ERROR("Exception at [" << location << "], what=" << keel_net_ex_.what());            \
    return return_value;                                                                     \
  }                                                                                          \
  catch (...) {                                                                              \
    LOG_ERROR("Exception at [" << location << "], generic exception \"...\"");               \
    return return_value;                                                                     \
  }

namespace keel {
namespace net_utils {

namespace detail {
template <class t_handler, class = void>
struct has_expiry : std::false_type {};
template <class t_handler>
struct has_expiry<t_handler, std::void_t<decltype(std::declval<const t_handler&>().is_expired(
                                 std::chrono::steady_clock::time_point()))>> : std::true_type {};

template <class t_handler, class = void>
struct has_drain_hook : std::false_type {};
template <class t_handler>
struct has_drain_hook<t_handler, std::void_t<decltype(std::declval<t_handler&>().on_send_queue_drained())>>
    : std::true_type {};

template <class t_config, class t_view, class = void>
struct has_eviction_policy : std::false_type {};
template <class t_config, class t_view>
struct has_eviction_policy<t_config, t_view,
                           std::void_t<decltype(std::declval<t_config&>().choose_eviction(
                               std::declval<const std::vector<t_view>&>(), uint32_t()))>> : std::true_type {};

// A policy that also weighs the newcomer's address.
template <class t_config, class t_view, class = void>
struct has_newcomer_eviction_policy : std::false_type {};
template <class t_config, class t_view>
struct has_newcomer_eviction_policy<t_config, t_view,
                                    std::void_t<decltype(std::declval<t_config&>().choose_eviction(
                                        std::declval<const std::vector<t_view>&>(), uint32_t(), uint32_t()))>>
    : std::true_type {};
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// connection

template <class t_protocol_handler>
connection<t_protocol_handler>::connection(boost::asio::io_context& io_service, config_type& config,
                                           std::atomic<uint32_t>& connections_count,
                                           i_connection_filter*& filter, connection_limits& limits,
                                           std::atomic<uint32_t>* loop_connections)
    : m_io_service(io_service),
      m_strand(boost::asio::make_strand(io_service)),
      m_socket(io_service),
      m_buffer(),
      m_context(),
      m_want_close(0),
      m_shut_down(false),
      m_send_que_bytes(0),
      m_write_in_progress(false),
      m_write_deferred(false),
      m_defer_writes(false),
      m_connections_count(connections_count),
      m_connection_filter(filter),
      m_limits(limits),
      m_loop_connections(loop_connections),
      m_counted_income(false),
      m_in_registry(false),
      m_registry_pos(),
      m_protocol_released(false),
      m_multithreaded(false),
      m_protocol_handler(this, config, m_context) {
  ++m_connections_count;
  if (m_loop_connections) ++*m_loop_connections;
}

template <class t_protocol_handler>
connection<t_protocol_handler>::~connection() {
  try {
    if (!m_shut_down) {
      KEEL_SOCK_LOG(3, "Socket destroyed without shutdown.");
      shutdown();
    }
    release_protocol_once();
    KEEL_SOCK_LOG(3, "Socket destroyed");
  } catch (...) {
    // A destructor must not throw; the counts below are what matters now.
  }
  leave_registry();
  if (m_counted_income) --m_limits.m_incoming_count;
  if (m_loop_connections) --*m_loop_connections;
  --m_connections_count;
}

template <class t_protocol_handler>
typename connection<t_protocol_handler>::connection_ptr connection<t_protocol_handler>::try_shared_from_this() {
  return this->weak_from_this().lock();
}

template <class t_protocol_handler>
bool connection<t_protocol_handler>::start(bool is_income, bool is_multithreaded,
                                           t_connection_context* context_copy) {
  try {
    connection_ptr self = try_shared_from_this();
    if (!self) return false;
    m_multithreaded = is_multithreaded;
    if (is_income && !m_counted_income) {
      m_counted_income = true;
      ++m_limits.m_incoming_count;
    }

    boost::system::error_code ec;
    const boost::asio::ip::tcp::endpoint remote_ep = m_socket.remote_endpoint(ec);
    if (ec) {
      LOG_PRINT_L0("Failed to get remote endpoint: " << ec.message() << ":" << ec.value());
      return false;
    }
    const boost::asio::ip::tcp::endpoint local_ep = m_socket.local_endpoint(ec);
    if (ec) {
      LOG_PRINT_L0("Failed to get local endpoint: " << ec.message() << ":" << ec.value());
      return false;
    }

    m_context = t_connection_context();
    const boost::asio::ip::address_v4 remote_v4 = remote_ep.address().to_v4();  // throws for IPv6
    boost::uuids::random_generator generate_uuid;
    m_context.set_details(generate_uuid(), htonl(remote_v4.to_uint()), remote_ep.port(), is_income);
    KEEL_SOCK_LOG(3, "new connection from " << print_connection_context_short(m_context) << " to "
                                            << local_ep.address().to_string() << ":" << local_ep.port()
                                            << ", total sockets objects " << m_connections_count);

    if (m_connection_filter && !m_connection_filter->is_remote_ip_allowed(m_context.m_remote_ip)) {
      KEEL_SOCK_LOG(2, "ip denied " << string_tools::get_ip_string_from_int32(m_context.m_remote_ip)
                                    << ", shutdowning connection");
      close();
      return false;
    }

    // The first asynchronous operation on a socket would switch it to non-blocking mode, a
    // write of the socket's state. Done here, before the handler can send from other threads,
    // reads and writes later only read that state.
    m_socket.native_non_blocking(true);
    // The reads handle_read takes beyond the first must return at once when nothing waits.
    m_socket.non_blocking(true);
    // Messages go out as several entries (a wren header, then its body): waiting for the ACK of
    // one before sending the next would add the peer's delayed-ACK time to every message.
    m_socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
    m_protocol_handler.register_connection();
    if (is_income) enter_registry();
    if (context_copy) get_context(*context_copy);
    arm_read(self);
    return true;
  }
  KEEL_NET_CATCH_ENTRY("connection<t_protocol_handler>::start()", false)
}

// The completion of a read (on the connection's strand) or of a write (on no strand). A write
// started as the last step of the previous completion is a continuation: when it completes at
// once, the same thread runs it after the current handler instead of waking another worker.
// Reads are never armed that way (see rearm_read_later).
template <class t_connection, bool t_on_strand>
struct connection_io_handler {
  boost::shared_ptr<t_connection> m_self;
  bool m_continuation;

  void operator()(const boost::system::error_code& error, size_t bytes) const {
    if (t_on_strand) {
      m_self->handle_read(error, bytes);
    } else {
      m_self->handle_write(error, bytes);
    }
  }
  friend bool asio_handler_is_continuation(connection_io_handler* handler) { return handler->m_continuation; }
};

template <class t_protocol_handler>
void connection<t_protocol_handler>::arm_read(connection_ptr self) {
  connection_io_handler<connection, true> handler{std::move(self), false};
  m_socket.async_read_some(boost::asio::buffer(m_buffer), boost::asio::bind_executor(m_strand, handler));
}

// A read armed at once would try the socket at once, and a peer that waits for our answer has
// sent nothing yet: that try is a system call that only says "would block". Armed after the
// loop's other ready handlers, its try usually finds the peer's next request and takes it.
template <class t_protocol_handler>
void connection<t_protocol_handler>::rearm_read_later(connection_ptr self) {
  boost::asio::defer(m_io_service, [self = std::move(self)]() mutable {
    if (self->m_shut_down) return;
    connection* const me = self.get();
    me->arm_read(std::move(self));
  });
}

template <class t_protocol_handler>
void connection<t_protocol_handler>::handle_read_error(const boost::system::error_code& error) {
  KEEL_SOCK_LOG(3, "Some not success at read: " << error.message() << ":" << error.value());
  // The peer closed its side: nothing more comes, but what we queued still goes out before
  // the shutdown. Waiting for the peer to go entirely would keep the connection, and
  // anything waiting on an answer from it, alive for nothing.
  if (error == boost::asio::error::eof) {
    close();
    return;
  }
  KEEL_SOCK_LOG(3, "Some problems at read: " << error.message() << ":" << error.value());
  shutdown();
}

template <class t_protocol_handler>
void connection<t_protocol_handler>::handle_read(const boost::system::error_code& error,
                                                 size_t bytes_transferred) {
  try {
    KEEL_SOCK_LOG(4, "Async read calledback.");
    if (error) {
      handle_read_error(error);
      return;
    }
    // After shutdown the handler has been (or is about to be) released: it gets nothing more.
    if (m_shut_down) return;
    m_defer_writes = true;
    bool keep = true;
    boost::system::error_code read_error;
    // A full buffer says more bytes may be waiting: they are read here, without a trip through
    // the loop, so a burst of requests is answered with one write rather than one per read.
    for (size_t reads = 0;;) {
      KEEL_SOCK_LOG(4, "RECV " << bytes_transferred);
      m_context.m_last_recv = time(nullptr);
      m_context.m_recv_cnt += bytes_transferred;
      keep = m_protocol_handler.handle_recv(m_buffer.data(), bytes_transferred);
      if (!keep || m_shut_down || bytes_transferred < m_buffer.size() || ++reads == max_reads_per_turn) break;
      bytes_transferred = m_socket.read_some(boost::asio::buffer(m_buffer), read_error);
      if (read_error) break;
    }
    m_defer_writes = false;
    if (read_error && read_error != boost::asio::error::would_block && read_error != boost::asio::error::try_again) {
      flush_deferred_writes();
      if (!m_shut_down) handle_read_error(read_error);
      return;
    }
    if (keep) {
      flush_deferred_writes();
      rearm_read_later(this->shared_from_this());
      KEEL_SOCK_LOG(4, "Async read requested.");
      return;
    }
    KEEL_SOCK_LOG(4, "protocol_want_close");
    m_want_close = 1;
    flush_deferred_writes();
    bool que_empty;
    {
      std::lock_guard<std::recursive_mutex> guard(m_send_que_mutex);
      que_empty = m_send_que.empty();
    }
    if (que_empty) shutdown();
  }
  KEEL_NET_CATCH_ENTRY("connection<t_protocol_handler>::handle_read", )
}

template <class t_protocol_handler>
bool connection<t_protocol_handler>::request_callback() {
  try {
    LOG_PRINT_L2("[" << print_connection_context_short(m_context) << "] request_callback");
    connection_ptr self = try_shared_from_this();
    if (!self) return false;
    boost::asio::post(m_strand, [self] { self->call_back_starter(); });
    return true;
  }
  KEEL_NET_CATCH_ENTRY("connection<t_protocol_handler>::request_callback()", false)
}

template <class t_protocol_handler>
void connection<t_protocol_handler>::call_back_starter() {
  try {
    LOG_PRINT_L2("[" << print_connection_context_short(m_context) << "] fired_callback");
    if (m_shut_down) return;
    m_defer_writes = true;
    m_protocol_handler.handle_queued_callback();
    m_defer_writes = false;
    flush_deferred_writes();
  }
  KEEL_NET_CATCH_ENTRY("connection<t_protocol_handler>::call_back_starter()", )
}

template <class t_protocol_handler>
bool connection<t_protocol_handler>::call_run_once_service_io() {
  try {
    if (!m_multithreaded) return m_io_service.run_one() != 0;
    // On this loop's own worker nobody else runs it: wait a moment for a handler, so the caller
    // can still look at its own time-out.
    if (m_io_service.get_executor().running_in_this_thread()) {
      m_io_service.run_one_for(std::chrono::milliseconds(1));
      return true;
    }
    // The loop's own worker serves the rest; only yield when nothing is ready here.
    if (m_io_service.poll_one() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(0));
    return true;
  }
  KEEL_NET_CATCH_ENTRY("connection<t_protocol_handler>::call_run_once_service_io", false)
}

template <class t_protocol_handler>
bool connection<t_protocol_handler>::do_send(const void* data, size_t length) {
  try {
    connection_ptr self = try_shared_from_this();
    if (!self) return false;
    if (m_shut_down) return false;
    KEEL_SOCK_LOG(4, "SEND " << length);

    enum class refusal { none, count, bytes } refused = refusal::none;
    const uint64_t max_bytes = m_limits.m_send_que_max_bytes;
    {
      std::lock_guard<std::recursive_mutex> guard(m_send_que_mutex);
      // Counted under the lock: several threads send at once. A refused block still counts.
      m_context.m_last_send = time(nullptr);
      m_context.m_send_cnt += length;
      if (m_send_que.size() > ABSTRACT_SERVER_SEND_QUE_MAX_COUNT) {
        refused = refusal::count;
      } else if (length > max_bytes || m_send_que_bytes > max_bytes - length) {
        refused = refusal::bytes;
      } else {
        if (m_spare_entries.empty())
          m_send_que.emplace_back();
        else
          m_send_que.splice(m_send_que.end(), m_spare_entries, m_spare_entries.begin());
        if (length != 0) m_send_que.back().assign(static_cast<const char*>(data), length);
        m_send_que_bytes += length;
        if (!m_write_in_progress) {
          // From a handler on our strand more sends usually follow (an HTTP header, then its
          // body; several answers to pipelined requests): they go out together when it returns.
          if (m_strand.running_in_this_thread() && m_defer_writes) {
            m_write_deferred = true;
          } else {
            start_write(self, m_strand.running_in_this_thread());
          }
        }
      }
    }
    if (refused == refusal::none) return true;
    if (refused == refusal::count) {
      LOG_PRINT_L3("send que size is more than ABSTRACT_SERVER_SEND_QUE_MAX_COUNT("
                   << ABSTRACT_SERVER_SEND_QUE_MAX_COUNT << "), shutting down connection");
    } else {
      LOG_PRINT_L3("send que bytes would be more than the limit of " << max_bytes
                                                                     << ", shutting down connection");
    }
    close();
    return false;
  }
  KEEL_NET_CATCH_ENTRY("connection<t_protocol_handler>::do_send", false)
}

// Called with m_send_que_mutex held, no write in progress and the queue not empty. One write
// takes every queued entry (up to a bound), so a burst of small sends costs one system call.
// The first write of a chain is a continuation only when do_send is called from this
// connection's own strand (a reply from handle_recv or a callback): that handler cannot be waiting
// for an answer on this connection, whose reads need the strand, so it returns and the write's
// completion follows on the same thread. From anywhere else, another worker completes it.
template <class t_protocol_handler>
void connection<t_protocol_handler>::start_write(connection_ptr self, bool continuation) {
  m_write_buffers.clear();
  for (const std::string& entry : m_send_que) {
    if (m_write_buffers.size() == max_entries_per_write) break;
    m_write_buffers.emplace_back(entry.data(), entry.size());
  }
  m_write_in_progress = true;
  m_write_deferred = false;
  boost::asio::async_write(m_socket, m_write_buffers,
                           connection_io_handler<connection, false>{std::move(self), continuation});
}

template <class t_protocol_handler>
void connection<t_protocol_handler>::flush_deferred_writes() {
  std::lock_guard<std::recursive_mutex> guard(m_send_que_mutex);
  if (!m_write_deferred || m_write_in_progress) return;
  m_write_deferred = false;
  if (m_send_que.empty()) return;
  start_write(this->shared_from_this(), true);
}

template <class t_protocol_handler>
void connection<t_protocol_handler>::handle_write(const boost::system::error_code& error,
                                                  size_t bytes_transferred) {
  try {
    KEEL_SOCK_LOG(4, "Async send calledback " << bytes_transferred);
    if (error) {
      KEEL_SOCK_LOG(0, "Some problems at write: " << error.message() << ":" << error.value());
      shutdown();
      return;
    }
    bool do_shutdown = false;
    bool drained = false;
    {
      std::lock_guard<std::recursive_mutex> guard(m_send_que_mutex);
      const size_t written = m_write_buffers.size();
      m_write_in_progress = false;
      if (m_send_que.size() < written) {
        LOG_ERROR("[sock " << m_socket.native_handle() << "] send queue shorter than the write at handle_write!");
        return;
      }
      for (size_t i = 0; i < written; ++i) {
        std::string& entry = m_send_que.front();
        m_send_que_bytes -= entry.size();
        if (m_spare_entries.size() < max_spare_entries && entry.capacity() <= max_spare_entry_capacity) {
          entry.clear();
          m_spare_entries.splice(m_spare_entries.end(), m_send_que, m_send_que.begin());
        } else {
          m_send_que.pop_front();
        }
      }
      m_write_buffers.clear();
      if (m_send_que.empty()) {
        do_shutdown = m_want_close != 0;
        drained = true;
      } else {
        start_write(this->shared_from_this(), true);
      }
    }
    if (do_shutdown) {
      shutdown();
    } else if (drained) {
      if constexpr (detail::has_drain_hook<t_protocol_handler>::value) m_protocol_handler.on_send_queue_drained();
    }
  }
  KEEL_NET_CATCH_ENTRY("connection<t_protocol_handler>::handle_write", )
}

template <class t_protocol_handler>
bool connection<t_protocol_handler>::close() {
  try {
    KEEL_SOCK_LOG(4, "Que Shutdown called.");
    // Set before the queue is looked at, so a write completion draining it now cannot miss it.
    m_want_close = 1;
    bool que_empty;
    {
      std::lock_guard<std::recursive_mutex> guard(m_send_que_mutex);
      que_empty = m_send_que.empty();
    }
    if (que_empty) shutdown();
    return true;
  }
  KEEL_NET_CATCH_ENTRY("connection<t_protocol_handler>::close", false)
}

template <class t_protocol_handler>
void connection<t_protocol_handler>::enter_registry() {
  std::lock_guard<std::mutex> guard(m_limits.m_incoming_lock);
  if (m_in_registry || m_shut_down) return;
  incoming_entry entry;
  entry.m_connection = boost::weak_ptr<void>(this->shared_from_this());
  entry.m_remote_ip = m_context.m_remote_ip;
  entry.m_accepted = std::chrono::steady_clock::now();
  m_registry_pos = m_limits.m_incoming.insert(m_limits.m_incoming.end(), entry);
  m_in_registry = true;
}

template <class t_protocol_handler>
void connection<t_protocol_handler>::leave_registry() {
  std::lock_guard<std::mutex> guard(m_limits.m_incoming_lock);
  if (!m_in_registry) return;
  m_limits.m_incoming.erase(m_registry_pos);
  m_in_registry = false;
}

template <class t_protocol_handler>
bool connection<t_protocol_handler>::shutdown() {
  boost::system::error_code ignored;
  if (m_socket.is_open()) m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  m_shut_down = true;
  // A connection shutting down no longer holds one of the capped incoming slots. After the flag,
  // so a start running beside this cannot enter it again.
  leave_registry();
  // The handler is released on the strand, so no handle_recv or queued callback of it can run
  // beside or after its release.
  if (m_strand.running_in_this_thread()) {
    release_protocol_once();
    return true;
  }
  connection_ptr self = try_shared_from_this();
  if (!self) {
    // Being destroyed: nothing of this connection runs any more.
    release_protocol_once();
    return true;
  }
  boost::asio::post(m_strand, [self] { self->release_protocol_once(); });
  return true;
}

template <class t_protocol_handler>
void connection<t_protocol_handler>::release_protocol_once() {
  if (m_protocol_released) return;
  m_protocol_released = true;
  m_protocol_handler.release_protocol();
}

template <class t_protocol_handler>
bool connection<t_protocol_handler>::add_ref() {
  try {
    KEEL_SOCK_LOG(4, "add_ref");
    connection_ptr self;
    {
      std::lock_guard<std::recursive_mutex> guard(m_self_refs_mutex);
      self = try_shared_from_this();
      if (!self) return false;
      if (m_shut_down) return false;  // self is dropped after the unlock
      m_self_refs.push_back(self);
    }
    return true;
  }
  KEEL_NET_CATCH_ENTRY("connection<t_protocol_handler>::add_ref()", false)
}

template <class t_protocol_handler>
bool connection<t_protocol_handler>::release() {
  try {
    KEEL_SOCK_LOG(4, "release");
    connection_ptr back;
    {
      std::lock_guard<std::recursive_mutex> guard(m_self_refs_mutex);
      if (m_self_refs.empty()) {
        LOG_ERROR("[sock " << m_socket.native_handle()
                           << "] m_self_refs empty at connection<t_protocol_handler>::release() call");
        return false;
      }
      back = std::move(m_self_refs.back());
      m_self_refs.pop_back();
    }
    // Dropping back may destroy the connection: its mutex is already released.
    back.reset();
    return true;
  }
  KEEL_NET_CATCH_ENTRY("connection<t_protocol_handler>::release()", false)
}

// ---------------------------------------------------------------------------------------------
// boosted_tcp_server

template <class t_protocol_handler>
boosted_tcp_server<t_protocol_handler>::boosted_tcp_server()
    : m_config(),
      m_connections_count(0),
      m_connection_filter(nullptr),
      m_limits(),
      m_max_incoming_connections(ABSTRACT_SERVER_MAX_INCOMING_CONNECTIONS),
      m_loops(first_loop()),
      m_loops_lock(),
      m_served_loops(1),
      m_next_loop(0),
      m_idle_handlers(0),
      m_io_service(m_loops.front()->m_io),
      m_acceptor(m_io_service),
      m_accept_retry_timer(m_io_service),
      m_pending_connection(),
      m_stop_requested(false),
      m_port(0),
      m_address(),
      m_thread_name_prefix("NET"),
      m_threads_count(0),
      m_threads(),
      m_threads_lock(),
      m_thread_index(0),
      m_expiry_check_armed(false) {
  m_pending_connection = new_connection(pick_loop(false));
  // The pending accept's object is not a connection yet.
  m_connections_count = 0;
}

template <class t_protocol_handler>
boosted_tcp_server<t_protocol_handler>::~boosted_tcp_server() {
  send_stop_signal();
  timed_wait_server_stop(10000);
  // A worker still running would outlive the members below: wait for every one.
  for (const boost::shared_ptr<boost::thread>& thread : m_threads) {
    try {
      if (thread->joinable()) thread->join();
    } catch (...) {
      // Joining an interrupted thread cannot fail in a way that matters here.
    }
  }
  m_threads.clear();
  boost::system::error_code ignored;
  m_acceptor.close(ignored);
  m_accept_retry_timer.cancel();
  m_pending_connection.reset();
  // Every loop drops its pending handlers before any loop is destroyed: a handler of one loop
  // may hold a connection whose socket is on another. The counters and the config are still
  // there; the loops themselves go with the members.
  std::vector<worker_loop*> loops;
  {
    std::lock_guard<std::mutex> guard(m_loops_lock);
    for (const std::unique_ptr<worker_loop>& loop : m_loops) loops.push_back(loop.get());
  }
  for (worker_loop* loop : loops) {
    loop->m_work_guard.reset();
    loop->m_io.shutdown();
  }
}

template <class t_protocol_handler>
std::vector<std::unique_ptr<typename boosted_tcp_server<t_protocol_handler>::worker_loop>>
boosted_tcp_server<t_protocol_handler>::first_loop() {
  std::vector<std::unique_ptr<worker_loop>> loops;
  loops.push_back(std::make_unique<worker_loop>());
  return loops;
}

template <class t_protocol_handler>
typename boosted_tcp_server<t_protocol_handler>::worker_loop& boosted_tcp_server<t_protocol_handler>::pick_loop(
    bool avoid_caller) {
  std::lock_guard<std::mutex> guard(m_loops_lock);
  const size_t served = m_served_loops;
  // The loops that run the owner's idle handlers (which may block, in a connect for one) get
  // connections only when no other loop is left.
  const size_t idle = served > 1 ? std::min<size_t>(m_idle_handlers, served - 1) : 0;
  // Ties go round, so a burst of connections spreads even before their counts settle.
  const size_t first = m_next_loop++ % served;
  worker_loop* best = nullptr;
  for (const bool skip_idle : {true, false}) {
    for (size_t k = 0; k < served; ++k) {
      const size_t index = (first + k) % served;
      worker_loop& loop = *m_loops[index];
      if (skip_idle && index >= 1 && index <= idle) continue;
      if (avoid_caller && loop.m_io.get_executor().running_in_this_thread()) continue;
      if (!best || loop.m_connections < best->m_connections) best = &loop;
    }
    if (best) return *best;
  }
  // A single loop, and the caller runs it.
  return *m_loops.front();
}

template <class t_protocol_handler>
typename boosted_tcp_server<t_protocol_handler>::connection_ptr boosted_tcp_server<t_protocol_handler>::new_connection(
    worker_loop& loop) {
  return connection_ptr(new connection<t_protocol_handler>(loop.m_io, m_config, m_connections_count,
                                                           m_connection_filter, m_limits, &loop.m_connections));
}

template <class t_protocol_handler>
bool boosted_tcp_server<t_protocol_handler>::init_server(const std::string& port, const std::string& address) {
  uint32_t port_number = 0;
  if (!port.empty() && !string_tools::get_xtype_from_string(port_number, port)) {
    LOG_ERROR("Failed to convert port no = " << port);
    return false;
  }
  return init_server(port_number, address);
}

template <class t_protocol_handler>
bool boosted_tcp_server<t_protocol_handler>::init_server(uint32_t port, const std::string& address) {
  try {
    m_stop_requested = false;
    m_port = port;
    m_address = address;
    // A stop before this call is forgotten: the loops must run again.
    {
      std::lock_guard<std::mutex> guard(m_loops_lock);
      for (const std::unique_ptr<worker_loop>& loop : m_loops)
        if (loop->m_io.stopped()) loop->m_io.restart();
    }

    auto step = [](const char* name, const boost::system::error_code& ec) {
      if (ec) throw std::runtime_error(std::string(name) + ": " + ec.message());
    };
    boost::system::error_code ec;
    boost::asio::ip::tcp::resolver resolver(m_io_service);
    const boost::asio::ip::tcp::resolver::results_type results =
        resolver.resolve(address, std::to_string(port), ec);
    if (!ec && results.empty()) ec = boost::asio::error::host_not_found;
    step("resolve", ec);
    const boost::asio::ip::tcp::endpoint endpoint = *results.begin();
    m_acceptor.open(endpoint.protocol(), ec);
    step("open", ec);
    m_acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
    step("set_option", ec);
    m_acceptor.bind(endpoint, ec);
    step("bind", ec);
    m_acceptor.listen(128, ec);
    step("listen", ec);
    const boost::asio::ip::tcp::endpoint bound = m_acceptor.local_endpoint(ec);
    step("local_endpoint", ec);
    m_port = bound.port();
    start_accept();
    if constexpr (detail::has_expiry<t_protocol_handler>::value) {
      if (!m_expiry_check_armed.exchange(true)) {
        // The server's own check runs on the first loop, beside the acceptor.
        add_idle_record(
            [this] {
              close_expired();
              return true;
            },
            ABSTRACT_SERVER_EXPIRY_CHECK_PERIOD_MS, 0);
      }
    }
    return true;
  }
  KEEL_NET_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::init_server", false)
}

template <class t_protocol_handler>
void boosted_tcp_server<t_protocol_handler>::start_accept() {
  connection_ptr pending = m_pending_connection;
  // The handler holds the object whose socket the accept fills, for as long as the accept is queued.
  m_acceptor.async_accept(pending->socket(), [this, pending](const boost::system::error_code& error) {
    handle_accept(pending, error);
  });
}

template <class t_protocol_handler>
void boosted_tcp_server<t_protocol_handler>::handle_accept(connection_ptr accepted,
                                                           const boost::system::error_code& error) {
  try {
    if (error) {
      // The acceptor was closed on purpose (teardown or restart).
      if (error == boost::asio::error::operation_aborted || !m_acceptor.is_open()) return;
      LOG_ERROR("Some problems at accept: " << error.message() << ", connections_count = " << m_connections_count);
      // Try again after a pause rather than go deaf; the same pending object is reused.
      m_accept_retry_timer.expires_after(ABSTRACT_SERVER_ACCEPT_RETRY_DELAY);
      m_accept_retry_timer.async_wait([this](const boost::system::error_code& wait_error) {
        try {
          if (wait_error || !m_acceptor.is_open()) return;
          start_accept();
        }
        KEEL_NET_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::handle_accept", )
      });
      return;
    }
    m_pending_connection = new_connection(pick_loop(false));
    start_accept();

    if (!admit_incoming(accepted)) {
      LOG_PRINT_L2("[sock " << accepted->socket().native_handle() << "] incoming connections limit of "
                            << m_max_incoming_connections << " reached, connection closed");
      accepted->shutdown();
      return;
    }
    if (!accepted->start(true, m_threads_count > 1)) {
      LOG_ERROR("[sock " << accepted->socket().native_handle()
                         << "] Failed to start connection, connections_count = " << m_connections_count);
    }
  }
  KEEL_NET_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::handle_accept", )
}

template <class t_protocol_handler>
std::vector<typename boosted_tcp_server<t_protocol_handler>::connection_ptr>
boosted_tcp_server<t_protocol_handler>::incoming_connections(std::vector<incoming_entry>* entries) {
  std::vector<connection_ptr> live;
  std::lock_guard<std::mutex> guard(m_limits.m_incoming_lock);
  live.reserve(m_limits.m_incoming.size());
  for (const incoming_entry& entry : m_limits.m_incoming) {
    // A connection whose last owner is letting it go is left out.
    boost::shared_ptr<void> held = entry.m_connection.lock();
    if (!held) continue;
    live.push_back(boost::static_pointer_cast<connection<t_protocol_handler>>(held));
    if (entries) entries->push_back(entry);
  }
  return live;
}

template <class t_protocol_handler>
bool boosted_tcp_server<t_protocol_handler>::admit_incoming(const connection_ptr& accepted) {
  typedef incoming_connection_view<t_protocol_handler> view_type;
  const uint32_t cap = m_max_incoming_connections;
  // Connections made room for hold their descriptors until torn down: a flood that outruns the
  // teardown is refused rather than let run the process out of descriptors.
  if (m_limits.m_incoming_count >= 2 * static_cast<uint64_t>(cap)) return false;
  constexpr bool weighs_newcomer = detail::has_newcomer_eviction_policy<config_type, view_type>::value;
  if constexpr (!detail::has_eviction_policy<config_type, view_type>::value && !weighs_newcomer) {
    std::lock_guard<std::mutex> guard(m_limits.m_incoming_lock);
    return m_limits.m_incoming.size() < cap;
  } else {
    std::vector<incoming_entry> entries;
    // The references in live keep every viewed handler alive through the policy's call.
    const std::vector<connection_ptr> live = incoming_connections(&entries);
    std::vector<view_type> views;
    views.reserve(live.size());
    for (size_t i = 0; i < live.size(); ++i)
      views.push_back(view_type{&live[i]->m_protocol_handler, entries[i].m_remote_ip, entries[i].m_accepted});
    eviction_choice choice;
    if constexpr (weighs_newcomer) {
      // The newcomer's context is set when it starts, after this.
      boost::system::error_code ec;
      const boost::asio::ip::tcp::endpoint remote = accepted->socket().remote_endpoint(ec);
      if (ec || !remote.address().is_v4()) return false;
      choice = m_config.choose_eviction(views, cap, htonl(remote.address().to_v4().to_uint()));
    } else {
      choice = m_config.choose_eviction(views, cap);
    }
    if (choice.m_action == eviction_choice::refuse) return false;
    if (choice.m_action == eviction_choice::evict && choice.m_victim < live.size()) {
      const connection_ptr& victim = live[choice.m_victim];
      LOG_PRINT_L2("[sock " << accepted->socket().native_handle() << "] incoming connections limit reached, "
                            << string_tools::get_ip_string_from_int32(views[choice.m_victim].m_remote_ip)
                            << " [sock " << victim->m_socket.native_handle() << "] closed to make room");
      victim->shutdown();
    }
    return true;
  }
}

template <class t_protocol_handler>
void boosted_tcp_server<t_protocol_handler>::close_expired() {
  const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  for (const connection_ptr& conn : incoming_connections()) {
    {
      // A connection still writing is not idle; its peer may be reading a long answer.
      std::lock_guard<std::recursive_mutex> guard(conn->m_send_que_mutex);
      if (!conn->m_send_que.empty()) continue;
    }
    if (!conn->m_protocol_handler.is_expired(now)) continue;
    LOG_PRINT_L2("[sock " << conn->m_socket.native_handle() << "] time limit of "
                          << print_connection_context_short(conn->m_context) << " passed, connection closed");
    conn->shutdown();
  }
}

template <class t_protocol_handler>
bool boosted_tcp_server<t_protocol_handler>::run_server(size_t threads_count, bool wait,
                                                        const boost::thread::attributes& attrs) {
  try {
    m_threads_count = threads_count;
    log_space::log_singletone::set_thread_log_prefix("[SRV_MAIN]");
    // Worker i runs loop i. A loop left over from a larger earlier run gets no new connection.
    std::vector<worker_loop*> loops;
    {
      std::lock_guard<std::mutex> guard(m_loops_lock);
      while (m_loops.size() < threads_count) {
        m_loops.push_back(std::make_unique<worker_loop>());
        if (m_stop_requested) m_loops.back()->m_io.stop();
      }
      m_served_loops = std::max<size_t>(1, threads_count);
      for (size_t i = 0; i < threads_count; ++i) loops.push_back(m_loops[i].get());
    }
    while (!m_stop_requested) {
      {
        std::lock_guard<std::recursive_mutex> guard(m_threads_lock);
        for (size_t i = 0; i < threads_count; ++i) {
          worker_loop* loop = loops[i];
          m_threads.push_back(boost::make_shared<boost::thread>(attrs, [this, loop] { worker_thread(*loop); }));
        }
      }
      if (!wait) return true;
      for (const boost::shared_ptr<boost::thread>& thread : m_threads) thread->join();
      m_threads.clear();
      if (m_stop_requested) break;
      LOG_PRINT_L0("Net service stopped without stop request, restarting...");
      // Listen afresh: the old acceptor is still open.
      boost::system::error_code ignored;
      m_acceptor.close(ignored);
      if (!init_server(m_port, m_address)) {
        LOG_PRINT_L0("Reiniting service failed, exit.");
        return false;
      }
      LOG_PRINT_L0("Reiniting OK.");
    }
    return true;
  }
  KEEL_NET_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::run_server", false)
}

template <class t_protocol_handler>
bool boosted_tcp_server<t_protocol_handler>::worker_thread(worker_loop& loop) {
  try {
    const uint32_t number = m_thread_index++;
    log_space::log_singletone::set_thread_log_prefix("[" + m_thread_name_prefix + std::to_string(number) + "]");
    while (!m_stop_requested) {
      try {
        // The work guard keeps run() blocked until stop.
        loop.m_io.run();
      } catch (const std::exception& ex) {
        LOG_ERROR("Exception at server worker thread, what=" << ex.what());
      } catch (...) {
        LOG_ERROR("Exception at server worker thread, unknown execption");
      }
    }
    LOG_PRINT_L4("Worker thread finished");
    return true;
  }
  KEEL_NET_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::worker_thread", false)
}

template <class t_protocol_handler>
void boosted_tcp_server<t_protocol_handler>::send_stop_signal() {
  try {
    m_stop_requested = true;
    std::lock_guard<std::mutex> guard(m_loops_lock);
    for (const std::unique_ptr<worker_loop>& loop : m_loops) loop->m_io.stop();
  }
  KEEL_NET_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::send_stop_signal()", )
}

template <class t_protocol_handler>
bool boosted_tcp_server<t_protocol_handler>::timed_wait_server_stop(uint64_t wait_ms) {
  try {
    if (m_threads.empty()) return true;
    for (const boost::shared_ptr<boost::thread>& thread : m_threads) {
      if (thread->joinable() && !thread->try_join_for(boost::chrono::milliseconds(wait_ms))) {
        LOG_PRINT_L0("Interrupting thread " << reinterpret_cast<void*>(thread->native_handle()));
        thread->interrupt();
      }
    }
    return true;
  }
  KEEL_NET_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::timed_wait_server_stop", false)
}

// ---------------------------------------------------------------------------------------------
// idle handlers

template <class t_protocol_handler>
template <class t_callback>
bool boosted_tcp_server<t_protocol_handler>::add_idle_handler(t_callback callback, uint64_t period_ms) {
  uint32_t ordinal = 0;
  {
    std::lock_guard<std::mutex> guard(m_loops_lock);
    ordinal = ++m_idle_handlers;
  }
  return add_idle_record(std::move(callback), period_ms, ordinal);
}

template <class t_protocol_handler>
template <class t_callback>
bool boosted_tcp_server<t_protocol_handler>::add_idle_record(t_callback callback, uint64_t period_ms,
                                                             uint32_t ordinal) {
  boost::shared_ptr<idle_callback_conext_base> record =
      boost::make_shared<idle_callback_conext<t_callback>>(m_io_service, std::move(callback));
  record->m_period = period_ms;
  record->m_ordinal = ordinal;
  arm_idle_timer(record);
  return true;
}

template <class t_protocol_handler>
void boosted_tcp_server<t_protocol_handler>::arm_idle_timer(
    const boost::shared_ptr<idle_callback_conext_base>& record) {
  try {
    record->m_timer.expires_after(std::chrono::milliseconds(record->m_period));
  } catch (const std::exception& ex) {
    throw std::runtime_error(std::string("expires_from_now: ") + ex.what());
  }
  // The pending wait is the record's only owner, then the call posted to its loop.
  record->m_timer.async_wait([this, record](const boost::system::error_code&) {
    worker_loop& loop = idle_loop(record->m_ordinal);
    if (&loop.m_io == &m_io_service) {
      global_timer_handler(record);
      return;
    }
    boost::asio::post(loop.m_io, [this, record] { global_timer_handler(record); });
  });
}

template <class t_protocol_handler>
typename boosted_tcp_server<t_protocol_handler>::worker_loop& boosted_tcp_server<t_protocol_handler>::idle_loop(
    uint32_t ordinal) {
  std::lock_guard<std::mutex> guard(m_loops_lock);
  const size_t served = m_served_loops;
  if (ordinal == 0 || served < 2) return *m_loops.front();
  return *m_loops[1 + (ordinal - 1) % (served - 1)];
}

template <class t_protocol_handler>
bool boosted_tcp_server<t_protocol_handler>::global_timer_handler(
    boost::shared_ptr<idle_callback_conext_base> record) {
  bool again = true;
  try {
    again = record->call_handler();
  }
  // A failing idle job is logged and keeps its schedule.
  catch (const std::exception& ex) {
    LOG_ERROR("Exception at [boosted_tcp_server<t_protocol_handler>::global_timer_handler], what=" << ex.what());
  } catch (...) {
    LOG_ERROR("Exception at [boosted_tcp_server<t_protocol_handler>::global_timer_handler], generic exception \"...\"");
  }
  if (again) arm_idle_timer(record);
  return true;
}

// ---------------------------------------------------------------------------------------------
// outgoing connections

template <class t_protocol_handler>
bool boosted_tcp_server<t_protocol_handler>::prepare_connect(const connection_ptr& conn, const std::string& address,
                                                             const std::string& port, const std::string& bind_ip,
                                                             boost::asio::ip::tcp::endpoint& remote) {
  // A dotted address is taken as it is: asking the resolver only for configured families would
  // find no IPv4 at all on a host whose one interface is loopback.
  boost::system::error_code numeric_error;
  boost::asio::ip::make_address_v4(address, numeric_error);
  const boost::asio::ip::tcp::resolver::flags flags =
      numeric_error ? boost::asio::ip::tcp::resolver::address_configured
                    : boost::asio::ip::tcp::resolver::numeric_host | boost::asio::ip::tcp::resolver::numeric_service;
  boost::asio::ip::tcp::resolver resolver(conn->get_io_service());
  const boost::asio::ip::tcp::resolver::results_type results =
      resolver.resolve(boost::asio::ip::tcp::v4(), address, port, flags);
  if (results.empty()) {
    LOG_ERROR("Failed to resolve " << address);
    return false;
  }
  remote = *results.begin();
  boost::asio::ip::tcp::socket& sock = conn->socket();
  sock.open(remote.protocol());
  if (bind_ip != "0.0.0.0" && bind_ip != "0" && !bind_ip.empty()) {
    const boost::asio::ip::tcp::endpoint local(boost::asio::ip::make_address(bind_ip), 0);
    sock.bind(local);
  }
  return true;
}

template <class t_protocol_handler>
bool boosted_tcp_server<t_protocol_handler>::connect(const std::string& address, const std::string& port,
                                                     uint32_t timeout_ms, t_connection_context& context,
                                                     const std::string& bind_ip) {
  try {
    // Not on the caller's loop: that worker is blocked here and could not complete the connect.
    connection_ptr conn = new_connection(pick_loop(true));
    boost::asio::ip::tcp::endpoint remote;
    if (!prepare_connect(conn, address, port, bind_ip, remote)) return false;
    boost::asio::ip::tcp::socket& sock = conn->socket();

    boost::shared_ptr<local_async_context> wait_record = boost::make_shared<local_async_context>();
    wait_record->result = boost::asio::error::would_block;
    // Held from before the connect starts, so the result cannot arrive before we wait for it.
    std::unique_lock<std::mutex> lock(wait_record->result_lock);
    sock.async_connect(remote, [wait_record](const boost::system::error_code& error) {
      {
        std::lock_guard<std::mutex> guard(wait_record->result_lock);
        wait_record->result = error;
      }
      wait_record->result_ready.notify_one();
    });
    const boost::system::error_code no_result = boost::asio::error::would_block;
    while (wait_record->result == no_result) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
      if (wait_record->result_ready.wait_until(lock, deadline) == std::cv_status::timeout &&
          wait_record->result == no_result) {
        sock.close();
        LOG_PRINT_L3("Failed to connect to " << address << ":" << port << ", because of timeout (" << timeout_ms
                                             << ")");
        return false;
      }
    }
    if (wait_record->result || !sock.is_open()) {
      LOG_PRINT_L3("Some problems at connect, message: " << wait_record->result.message());
      return false;
    }
    LOG_PRINT_L3("Connected success to " << address << ":" << port);
    t_connection_context started;
    if (!conn->start(false, m_threads_count > 1, &started)) {
      LOG_ERROR("[sock " << sock.native_handle() << "] Failed to start connection, connections_count = "
                         << m_connections_count);
      return false;
    }
    context = started;
    return true;
  }
  KEEL_NET_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::connect", false)
}

template <class t_protocol_handler>
template <class t_callback>
bool boosted_tcp_server<t_protocol_handler>::connect_async(const std::string& address, const std::string& port,
                                                           uint32_t timeout_ms, const t_callback& callback,
                                                           const std::string& bind_ip) {
  try {
    connection_ptr conn = new_connection(pick_loop(false));
    boost::asio::ip::tcp::endpoint remote;
    if (!prepare_connect(conn, address, port, bind_ip, remote)) return false;

    // The deadline and the completion of one attempt run on its own strand of the connection's
    // loop, so one of them closing the socket never overlaps the other using it.
    boost::asio::io_context& loop = conn->get_io_service();
    const boost::asio::strand<boost::asio::io_context::executor_type> attempt = boost::asio::make_strand(loop);
    boost::shared_ptr<boost::asio::steady_timer> deadline = boost::make_shared<boost::asio::steady_timer>(loop);
    deadline->expires_after(std::chrono::milliseconds(timeout_ms));
    // The wait holds its own timer: after a failed connect it still runs out, logs and closes.
    deadline->async_wait(boost::asio::bind_executor(
        attempt, [conn, deadline, address, port, timeout_ms](const boost::system::error_code& error) {
          if (error == boost::asio::error::operation_aborted) return;
          LOG_PRINT_L3("Failed to connect to " << address << ":" << port << ", because of timeout (" << timeout_ms
                                               << ")");
          // Cancels a connect still pending; a close error goes to the worker's handler.
          conn->socket().close();
        }));

    conn->socket().async_connect(
        remote, boost::asio::bind_executor(attempt, [this, conn, deadline, callback, address,
                                                     port](const boost::system::error_code& error) {
          t_connection_context context = t_connection_context();
          boost::asio::ip::tcp::socket& sock = conn->socket();
          boost::system::error_code ignored;
          const boost::asio::ip::tcp::endpoint local = sock.local_endpoint(ignored);
          if (error) {
            LOG_PRINT_L3("[sock " << sock.native_handle() << "] Failed to connect to " << address << ":" << port
                                  << " from " << local.address().to_string() << ":" << local.port() << ": "
                                  << error.message() << ":" << error.value());
            // The deadline stays armed; it logs its line and closes the socket.
            callback(context, error);
            return;
          }
          if (deadline->cancel() == 0) {
            // The deadline passed first: its handler closes the socket.
            callback(context, boost::system::error_code(boost::asio::error::operation_aborted));
            return;
          }
          LOG_PRINT_L3("[sock " << sock.native_handle() << "] Connected success to " << address << ":" << port
                                << " from " << local.address().to_string() << ":" << local.port());
          if (conn->start(false, m_threads_count > 1, &context)) {
            callback(context, boost::system::error_code());
          } else {
            LOG_PRINT_L3("[sock " << sock.native_handle() << "] Failed to start connection to " << address << ":"
                                  << port);
            callback(context, boost::system::error_code(boost::asio::error::fault));
          }
        }));
    return true;
  }
  KEEL_NET_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::connect_async", false)
}

}  // namespace net_utils
}  // namespace keel

#undef KEEL_SOCK_LOG
#undef KEEL_NET_CATCH_ENTRY
