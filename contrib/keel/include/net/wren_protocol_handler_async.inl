// Definitions of the templates of wren_protocol_handler_async.h; included only from there.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "call_befor_die.h"
#include "misc_log.h"

#define WREN_LOG(level, message) LOG_PRINT(log_prefix() << message, level)
#define WREN_LOG_ERROR(message) LOG_ERROR(log_prefix() << message)

namespace keel {
namespace wren {

// ---------------------------------------------------------------------------------------------
// A pending asynchronous invoke: its callback and deadline. Exactly one of handle, cancel and the
// time-out delivers, decided by the first cancel_timer.

template <class t_connection_context>
class async_protocol_handler<t_connection_context>::pending_invoke : private boost::noncopyable {
public:
  pending_invoke(const response_callback& callback, uint64_t timeout_ms, async_protocol_handler& owner,
                 int command)
      : m_callback(callback), m_owner(owner), m_timer(owner.m_endpoint->get_io_service()), m_command(command) {
    // The record holds an outer call while its timer runs, which keeps the connection alive.
    if (!m_owner.start_outer_call()) return;
    m_timer.expires_after(std::chrono::milliseconds(timeout_ms));
    // The wait owns copies of what it needs: it may complete after the record is gone.
    response_callback callback_copy = m_callback;
    async_protocol_handler* owner_ptr = &m_owner;
    const int command_copy = m_command;
    m_timer.async_wait([callback_copy, owner_ptr, command_copy](const boost::system::error_code& error) {
      if (error == boost::asio::error::operation_aborted) return;
      async_protocol_handler& owner_ref = *owner_ptr;
      LOG_PRINT(owner_ref.log_prefix() << "Timeout on invoke operation happened, command: " << command_copy, 2);
      try {
        callback_copy(WREN_ERROR_CONNECTION_TIMEDOUT, std::string(), owner_ref.m_context);
      } catch (const std::exception& ex) {
        LOG_ERROR("Exception at [invoke time-out callback], what=" << ex.what());
      } catch (...) {
        LOG_ERROR("Exception at [invoke time-out callback], generic exception \"...\"");
      }
      ++owner_ref.m_closing;
      owner_ref.m_endpoint->close();
      owner_ref.finish_outer_call();
    });
    m_armed = true;
  }

  bool is_timer_started() const { return m_armed; }
  int command() const { return m_command; }

  // True for the one caller that stops the deadline before it fires.
  bool cancel_timer() {
    std::lock_guard<std::mutex> guard(m_cancel_lock);
    if (!m_cancel_tried) {
      m_cancel_tried = true;
      m_cancelled = m_armed && m_timer.cancel() == 1;
    }
    return m_cancelled;
  }

  bool handle(int code, const std::string& body, t_connection_context& context) {
    if (!cancel_timer()) return false;
    deliver(code, body, context);
    return true;
  }

  void cancel() {
    if (cancel_timer()) deliver(WREN_ERROR_CONNECTION_DESTROYED, std::string(), m_owner.m_context);
  }

private:
  void deliver(int code, const std::string& body, t_connection_context& context) {
    try {
      m_callback(code, body, context);
    } catch (const std::exception& ex) {
      LOG_ERROR("Exception at [invoke response callback], what=" << ex.what());
    } catch (...) {
      LOG_ERROR("Exception at [invoke response callback], generic exception \"...\"");
    }
    m_owner.finish_outer_call();
  }

  response_callback m_callback;
  async_protocol_handler& m_owner;
  boost::asio::steady_timer m_timer;
  bool m_armed = false;
  std::mutex m_cancel_lock;
  bool m_cancel_tried = false;
  bool m_cancelled = false;
  int m_command;
};

// ---------------------------------------------------------------------------------------------
// async_protocol_handler

template <class t_connection_context>
async_protocol_handler<t_connection_context>::async_protocol_handler(net_utils::i_service_endpoint* endpoint,
                                                                     config_type& config,
                                                                     t_connection_context& context)
    : m_endpoint(endpoint), m_config(config), m_context(context) {
  std::memset(&m_header, 0, sizeof(m_header));
}

template <class t_connection_context>
async_protocol_handler<t_connection_context>::~async_protocol_handler() {
  try {
    m_deleting = true;
    {
      std::lock_guard<std::recursive_mutex> guard(m_response_lock);
      m_response_arrived.notify_all();
    }
    if (m_registered) m_config.remove_connection(this);
    for (int i = 0; i < 600 && m_wait_count != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (m_wait_count != 0) {
      LOG_ERROR("Failed to wait for operation completion. m_wait_count = " << m_wait_count.load());
    } else {
      WREN_LOG(4, "~async_protocol_handler()");
    }
  } catch (...) {
    // A destructor must not throw; the members go away regardless.
  }
}

template <class t_connection_context>
std::string async_protocol_handler<t_connection_context>::log_prefix() const {
  return "[" + net_utils::print_connection_context_short(m_context) + "] ";
}

template <class t_connection_context>
uint64_t async_protocol_handler<t_connection_context>::max_packet_size() const {
  const uint64_t full = m_config.m_max_packet_size;
  if (m_handshake_complete) return full;
  const uint64_t before = m_config.m_max_packet_size_before_handshake;
  return before < full ? before : full;
}

namespace detail {
// Shared by every configuration: orders are only ever compared within one.
inline uint64_t next_handshake_order() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}
}  // namespace detail

template <class t_connection_context>
void async_protocol_handler<t_connection_context>::set_handshake_complete() {
  // The order before the flag: whoever sees the flag sees the order.
  uint64_t unset = 0;
  m_handshake_order.compare_exchange_strong(unset, detail::next_handshake_order());
  m_handshake_complete = true;
}

template <class t_connection_context>
void async_protocol_handler<t_connection_context>::register_connection() {
  if (m_registered) return;
  m_registered = true;
  m_config.add_connection(this);
}

namespace detail {
// Marks the calling thread as the one running a connection's strand, for the guard's scope.
class strand_thread_mark {
public:
  explicit strand_thread_mark(std::atomic<std::thread::id>& slot) : m_slot(slot) {
    m_slot = std::this_thread::get_id();
  }
  ~strand_thread_mark() { m_slot = std::thread::id(); }
  strand_thread_mark(const strand_thread_mark&) = delete;
  strand_thread_mark& operator=(const strand_thread_mark&) = delete;

private:
  std::atomic<std::thread::id>& m_slot;
};
}  // namespace detail

template <class t_connection_context>
bool async_protocol_handler<t_connection_context>::handle_recv(const void* data, size_t count) {
  try {
    detail::strand_thread_mark on_strand(m_strand_thread);
    if (m_closing != 0 || m_released) return false;
    if (!m_config.m_commands_handler) {
      WREN_LOG_ERROR("Commands handler not set!");
      return false;
    }
    const uint64_t max_size = max_packet_size();
    if (m_in_buffer.size() + count > max_size) {
      WREN_LOG_ERROR("Maximum packet size exceed!, m_max_packet_size = "
                     << max_size << ", packet received " << m_in_buffer.size() + count
                     << ", connection will be closed.");
      return false;
    }
    m_in_buffer.append(static_cast<const char*>(data), count);

    for (;;) {
      if (m_state == state_header) {
        if (m_in_buffer.size() < sizeof(wren_header)) {
          if (m_in_buffer.size() >= sizeof(uint64_t)) {
            uint64_t signature;
            std::memcpy(&signature, m_in_buffer.data(), sizeof(signature));
            if (signature != WREN_SIGNATURE) {
              WREN_LOG_ERROR("Signature mismatch, connection will be closed");
              return false;
            }
          }
          return true;
        }
        std::memcpy(&m_header, m_in_buffer.data(), sizeof(wren_header));
        if (m_header.m_signature != WREN_SIGNATURE) {
          WREN_LOG_ERROR("Signature mismatch, connection will be closed");
          return false;
        }
        m_in_buffer.erase(0, sizeof(wren_header));
        m_state = state_body;
        m_peer_version = static_cast<int32_t>(m_header.m_protocol_version);
        if (m_header.m_body_size > max_size) {
          WREN_LOG_ERROR("Maximum packet size exceed!, m_max_packet_size = "
                         << max_size << ", packet header received " << m_header.m_body_size
                         << ", connection will be closed.");
          return false;
        }
      } else if (m_state == state_body) {
        if (m_in_buffer.size() < m_header.m_body_size) return true;
        std::string body;
        if (m_in_buffer.size() == m_header.m_body_size) {
          body.swap(m_in_buffer);
        } else {
          body.assign(m_in_buffer, 0, m_header.m_body_size);
          m_in_buffer.erase(0, m_header.m_body_size);
        }
        const bool is_response =
            m_peer_version == static_cast<int32_t>(WREN_PROTOCOL_VERSION) && (m_header.m_flags & WREN_PACKET_RESPONSE);
        WREN_LOG(4, "WREN_PACKET_RECIEVED. [len=" << m_header.m_body_size << ", flags" << m_header.m_flags
                                                  << ", r?=" << (m_header.m_expects_response != 0 ? 1 : 0)
                                                  << ", cmd = " << m_header.m_command
                                                  << ", v=" << m_header.m_protocol_version);
        if (!(is_response ? handle_response(body) : handle_request(body))) return false;
        m_state = state_header;
        // A packet's handler may have closed the connection: the rest of the buffer is not read.
        if (m_closing != 0 || m_released) return false;
      } else {
        WREN_LOG_ERROR("Undefined state in wren_server_impl::connection_handler, m_state=" << m_state);
        return false;
      }
    }
  } catch (const std::exception& ex) {
    LOG_ERROR("Exception at [async_protocol_handler::handle_recv], what=" << ex.what());
    return false;
  } catch (...) {
    LOG_ERROR("Exception at [async_protocol_handler::handle_recv], generic exception \"...\"");
    return false;
  }
}

// A response goes to the oldest pending invoke of its command, else to the synchronous invoke
// waiting for that command; one that nobody awaits closes the connection.
template <class t_connection_context>
bool async_protocol_handler<t_connection_context>::handle_response(std::string& body) {
  const int command = static_cast<int>(m_header.m_command);
  pending_ptr record;
  bool won = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m_pending_lock);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
      if ((*it)->command() != command) continue;
      record = *it;
      won = record->cancel_timer();
      // A record that lost to its time-out stays: the connection is closing anyway.
      if (won) m_pending.erase(it);
      break;
    }
  }
  if (record) {
    if (won) record->handle(m_header.m_return_code, body, m_context);
    return true;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_response_lock);
    if (m_sync_waiting && m_sync_command == command && m_response_ready == 0) {
      m_response_body.swap(body);
      m_response_code = m_header.m_return_code;
      m_response_ready = 1;
      m_response_arrived.notify_all();
      return true;
    }
  }
  WREN_LOG_ERROR("no active invoke when response came, wtf? (command " << command << ")");
  return false;
}

template <class t_connection_context>
bool async_protocol_handler<t_connection_context>::handle_request(std::string& body) {
  const int command = static_cast<int>(m_header.m_command);
  if (m_header.m_expects_response == 0) {
    m_config.m_commands_handler->notify(command, body, m_context);
    return true;
  }
  std::string response;
  const int result = m_config.m_commands_handler->invoke(command, body, response, m_context);
  m_header.m_return_code = result;
  m_header.m_body_size = response.size();
  m_header.m_expects_response = 0;
  m_header.m_protocol_version = WREN_PROTOCOL_VERSION;
  m_header.m_flags = WREN_PACKET_RESPONSE;
  std::string packet(reinterpret_cast<const char*>(&m_header), sizeof(m_header));
  packet += response;
  {
    std::lock_guard<std::recursive_mutex> guard(m_send_mutex);
    if (!m_endpoint->do_send(packet.data(), packet.size())) return false;
  }
  WREN_LOG(4, "WREN_PACKET_SENT. [len=" << m_header.m_body_size << ", flags" << m_header.m_flags
                                        << ", r?=" << (m_header.m_expects_response != 0 ? 1 : 0)
                                        << ", cmd = " << m_header.m_command
                                        << ", ver=" << m_header.m_protocol_version);
  return true;
}

template <class t_connection_context>
void async_protocol_handler<t_connection_context>::handle_queued_callback() {
  detail::strand_thread_mark on_strand(m_strand_thread);
  if (m_config.m_commands_handler) m_config.m_commands_handler->callback(m_context);
}

template <class t_connection_context>
bool async_protocol_handler<t_connection_context>::release_protocol() {
  std::list<pending_ptr> pending;
  {
    std::lock_guard<std::recursive_mutex> guard(m_pending_lock);
    pending.swap(m_pending);
    m_released = true;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_response_lock);
    m_response_arrived.notify_all();
  }
  for (const pending_ptr& record : pending) record->cancel();
  return true;
}

template <class t_connection_context>
bool async_protocol_handler<t_connection_context>::start_outer_call() {
  WREN_LOG(4, "[wren_protocol] -->> start_outer_call");
  if (!m_endpoint->add_ref()) {
    WREN_LOG(4, "[wren_protocol] -->> start_outer_call failed");
    return false;
  }
  ++m_wait_count;
  return true;
}

template <class t_connection_context>
bool async_protocol_handler<t_connection_context>::finish_outer_call() {
  WREN_LOG(4, "[wren_protocol] <<-- finish_outer_call");
  --m_wait_count;
  // May destroy the connection, and this handler with it: nothing of this runs after.
  m_endpoint->release();
  return true;
}

template <class t_connection_context>
int async_protocol_handler<t_connection_context>::invoke(int command, const std::string& request,
                                                         std::string& response) {
  misc_utils::auto_scope_leave_caller end_outer_call =
      misc_utils::create_scope_leave_handler([this] { finish_outer_call(); });
  if (m_deleting) return WREN_ERROR_CONNECTION_DESTROYED;
  if (m_strand_thread.load() == std::this_thread::get_id()) {
    WREN_LOG_ERROR("Synchronous invoke refused on the connection's own strand, command " << command);
    return WREN_ERROR_CONNECTION;
  }
  std::lock_guard<std::recursive_mutex> call_guard(m_call_mutex);
  if (m_deleting) return WREN_ERROR_CONNECTION_DESTROYED;

  const wren_header header = make_request_header(command, request.size(), true);
  {
    std::lock_guard<std::recursive_mutex> guard(m_response_lock);
    m_response_ready = 0;
    m_sync_command = command;
    m_sync_waiting = true;
  }
  auto stop_waiting = [this] {
    std::lock_guard<std::recursive_mutex> guard(m_response_lock);
    m_sync_waiting = false;
  };
  {
    std::lock_guard<std::recursive_mutex> guard(m_send_mutex);
    if (!m_endpoint->do_send(&header, sizeof(header)) || !m_endpoint->do_send(request.data(), request.size())) {
      stop_waiting();
      WREN_LOG_ERROR("Failed to do_send");
      return WREN_ERROR_CONNECTION;
    }
  }
  WREN_LOG(4, "WREN_PACKET_SENT. [len=" << header.m_body_size << ", f=" << header.m_flags
                                        << ", r?=" << (header.m_expects_response != 0 ? 1 : 0)
                                        << ", cmd = " << header.m_command << ", ver=" << header.m_protocol_version);

  const uint64_t timeout_ms = m_config.m_invoke_timeout_ms;
  std::unique_lock<std::recursive_mutex> lock(m_response_lock);
  const bool ended = m_response_arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] {
    return m_response_ready != 0 || m_deleting || m_released;
  });
  m_sync_waiting = false;
  if (!ended) {
    lock.unlock();
    WREN_LOG(2, "invoke timeout (" << timeout_ms << "), closing connection ");
    ++m_closing;
    m_endpoint->close();
    return WREN_ERROR_CONNECTION_TIMEDOUT;
  }
  if (m_deleting || m_released) return WREN_ERROR_CONNECTION_DESTROYED;
  response.swap(m_response_body);
  m_response_body.clear();
  return m_response_code;
}

template <class t_connection_context>
int async_protocol_handler<t_connection_context>::notify(int command, const std::string& body) {
  misc_utils::auto_scope_leave_caller end_outer_call =
      misc_utils::create_scope_leave_handler([this] { finish_outer_call(); });
  if (m_deleting) return WREN_ERROR_CONNECTION_DESTROYED;
  std::lock_guard<std::recursive_mutex> call_guard(m_call_mutex);
  if (m_deleting) return WREN_ERROR_CONNECTION_DESTROYED;
  const wren_header header = make_request_header(command, body.size(), false);
  {
    std::lock_guard<std::recursive_mutex> guard(m_send_mutex);
    if (!m_endpoint->do_send(&header, sizeof(header))) return WREN_ERROR_CONNECTION;
    if (!m_endpoint->do_send(body.data(), body.size())) {
      LOG_ERROR("Failed to do_send()");
      return WREN_ERROR_CONNECTION;
    }
  }
  WREN_LOG(4, "WREN_PACKET_SENT. [len=" << header.m_body_size << ", f=" << header.m_flags
                                        << ", r?=" << (header.m_expects_response != 0 ? 1 : 0)
                                        << ", cmd = " << header.m_command << ", ver=" << header.m_protocol_version);
  return 1;
}

template <class t_connection_context>
bool async_protocol_handler<t_connection_context>::async_invoke(int command, const std::string& request,
                                                                response_callback callback, size_t timeout_ms) {
  misc_utils::auto_scope_leave_caller end_outer_call =
      misc_utils::create_scope_leave_handler([this] { finish_outer_call(); });
  const uint64_t timeout = timeout_ms != 0 ? timeout_ms : m_config.m_invoke_timeout_ms.load();
  int code = WREN_ERROR_CONNECTION_DESTROYED;
  if (!m_deleting) {
    std::lock_guard<std::recursive_mutex> call_guard(m_call_mutex);
    if (!m_deleting) {
      const wren_header header = make_request_header(command, request.size(), true);
      // The record is in the list before the request can be answered.
      std::lock_guard<std::recursive_mutex> send_guard(m_send_mutex);
      std::lock_guard<std::recursive_mutex> pending_guard(m_pending_lock);
      if (!m_endpoint->do_send(&header, sizeof(header))) {
        code = WREN_ERROR_CONNECTION;
      } else if (!m_endpoint->do_send(request.data(), request.size())) {
        WREN_LOG_ERROR("Failed to do_send");
        code = WREN_ERROR_CONNECTION;
      } else {
        code = add_invoke_response_handler(callback, timeout, command) ? WREN_OK : WREN_ERROR_CONNECTION_DESTROYED;
      }
    }
  }
  if (code == WREN_OK) return true;
  try {
    callback(code, std::string(), m_context);
  } catch (const std::exception& ex) {
    LOG_ERROR("Exception at [async_invoke callback], what=" << ex.what());
  } catch (...) {
    LOG_ERROR("Exception at [async_invoke callback], generic exception \"...\"");
  }
  return false;
}

template <class t_connection_context>
bool async_protocol_handler<t_connection_context>::add_invoke_response_handler(const response_callback& callback,
                                                                               uint64_t timeout_ms, int command) {
  std::lock_guard<std::recursive_mutex> guard(m_pending_lock);
  // After release nothing would ever cancel the record.
  if (m_released) return false;
  pending_ptr record = std::make_shared<pending_invoke>(callback, timeout_ms, *this, command);
  // A record whose timer did not start holds no outer call and would never deliver.
  if (!record->is_timer_started()) return false;
  m_pending.push_back(std::move(record));
  return true;
}

template <class t_connection_context>
void async_protocol_handler<t_connection_context>::request_callback() {
  misc_utils::auto_scope_leave_caller end_outer_call =
      misc_utils::create_scope_leave_handler([this] { finish_outer_call(); });
  m_endpoint->request_callback();
}

// ---------------------------------------------------------------------------------------------
// async_protocol_handler_config

template <class t_connection_context>
void async_protocol_handler_config<t_connection_context>::add_connection(handler_type* handler) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_connections_lock);
    m_connections[handler->m_context.m_connection_id] = handler;
  }
  if (m_commands_handler) m_commands_handler->on_connection_new(handler->m_context);
}

template <class t_connection_context>
void async_protocol_handler_config<t_connection_context>::remove_connection(handler_type* handler) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_connections_lock);
    auto it = m_connections.find(handler->m_context.m_connection_id);
    if (it != m_connections.end() && it->second == handler) m_connections.erase(it);
  }
  if (m_commands_handler) m_commands_handler->on_connection_close(handler->m_context);
}

template <class t_connection_context>
int async_protocol_handler_config<t_connection_context>::find_and_lock_connection(
    const boost::uuids::uuid& connection_id, handler_type*& handler) {
  std::lock_guard<std::recursive_mutex> guard(m_connections_lock);
  auto it = m_connections.find(connection_id);
  handler = it == m_connections.end() ? nullptr : it->second;
  if (!handler) return WREN_ERROR_CONNECTION_NOT_FOUND;
  return handler->start_outer_call() ? WREN_OK : WREN_ERROR_CONNECTION_DESTROYED;
}

template <class t_connection_context>
bool async_protocol_handler_config<t_connection_context>::close(const boost::uuids::uuid& connection_id) {
  net_utils::i_service_endpoint* endpoint = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(m_connections_lock);
    auto it = m_connections.find(connection_id);
    if (it == m_connections.end() || !it->second) return false;
    ++it->second->m_closing;
    // Pinned so that the close can run after the unlock: closing on the connection's own strand
    // releases its handler at once, and the cancelled invokes' callbacks must not run under the lock.
    if (it->second->m_endpoint->add_ref()) endpoint = it->second->m_endpoint;
  }
  if (endpoint) {
    endpoint->close();
    endpoint->release();
  }
  return true;
}

template <class t_connection_context>
template <class t_callback>
bool async_protocol_handler_config<t_connection_context>::foreach_connection(t_callback f) {
  std::lock_guard<std::recursive_mutex> guard(m_connections_lock);
  for (auto& entry : m_connections) {
    if (!f(entry.second->m_context)) return false;
  }
  return true;
}

template <class t_connection_context>
size_t async_protocol_handler_config<t_connection_context>::get_connections_count() {
  std::lock_guard<std::recursive_mutex> guard(m_connections_lock);
  return m_connections.size();
}

template <class t_connection_context>
bool async_protocol_handler_config<t_connection_context>::set_handshake_complete(
    const boost::uuids::uuid& connection_id) {
  std::lock_guard<std::recursive_mutex> guard(m_connections_lock);
  auto it = m_connections.find(connection_id);
  if (it == m_connections.end() || !it->second) return false;
  it->second->set_handshake_complete();
  return true;
}

template <class t_connection_context>
std::vector<boost::uuids::uuid> async_protocol_handler_config<t_connection_context>::unintroduced_incoming(
    time_t started_by) {
  std::vector<boost::uuids::uuid> ids;
  std::lock_guard<std::recursive_mutex> guard(m_connections_lock);
  // Direction and start time are fixed when the connection starts; the flag is atomic.
  for (const auto& [id, handler] : m_connections)
    if (handler && !handler->m_handshake_complete.load() && handler->m_context.m_is_income &&
        handler->m_context.m_started <= started_by)
      ids.push_back(id);
  return ids;
}

template <class t_connection_context>
template <class t_choose>
std::optional<typename async_protocol_handler_config<t_connection_context>::handshaken_slot>
async_protocol_handler_config<t_connection_context>::close_chosen_handshaken_incoming(t_choose choose) {
  net_utils::i_service_endpoint* endpoint = nullptr;
  handshaken_slot chosen{};
  {
    std::lock_guard<std::recursive_mutex> guard(m_connections_lock);
    std::vector<std::pair<uint64_t, handler_type*>> ordered;
    ordered.reserve(m_connections.size());
    // Direction and address are fixed when the connection starts; the rest is atomic.
    for (const auto& entry : m_connections) {
      handler_type* handler = entry.second;
      if (handler && handler->m_context.m_is_income && handler->handshake_complete() && !handler->closing())
        ordered.emplace_back(handler->handshake_order(), handler);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<handshaken_slot> slots;
    slots.reserve(ordered.size());
    for (const auto& entry : ordered)
      slots.push_back({entry.second->m_context.m_connection_id, entry.second->m_context.m_remote_ip});
    const size_t index = choose(static_cast<const std::vector<handshaken_slot>&>(slots));
    if (index >= slots.size()) return std::nullopt;
    handler_type* victim = ordered[index].second;
    ++victim->m_closing;
    chosen = slots[index];
    // Pinned so that the close runs after the unlock, as in close().
    if (victim->m_endpoint->add_ref()) endpoint = victim->m_endpoint;
  }
  if (endpoint) {
    endpoint->close();
    endpoint->release();
  }
  return chosen;
}

template <class t_connection_context>
template <class t_view>
net_utils::eviction_choice async_protocol_handler_config<t_connection_context>::choose_eviction(
    const std::vector<t_view>& live, uint32_t cap, uint32_t newcomer_ip) {
  // Under the registry lock, as the handshake's room-making: the two never choose apart, and a
  // victim is marked as being closed before the other looks.
  std::lock_guard<std::recursive_mutex> guard(m_connections_lock);
  std::vector<size_t> unintroduced, handshaken;
  std::map<uint32_t, size_t> per_network;
  for (size_t i = 0; i < live.size(); ++i) {
    const handler_type& handler = *live[i].m_handler;
    if (handler.closing()) continue;
    if (handler.handshake_complete()) {
      handshaken.push_back(i);
      continue;
    }
    unintroduced.push_back(i);
    ++per_network[net_utils::address_network(live[i].m_remote_ip)];
  }
  const uint32_t budget = m_max_unintroduced_incoming;
  const bool over_budget = budget != 0 && unintroduced.size() >= budget;
  const size_t serving = unintroduced.size() + handshaken.size();
  if (serving < cap && !over_budget) return net_utils::eviction_choice::take();
  size_t victim = live.size();
  if (!unintroduced.empty()) {
    // The views come oldest first, so the first of the busiest network is its oldest.
    auto count = [&](size_t i) { return per_network[net_utils::address_network(live[i].m_remote_ip)]; };
    victim = unintroduced.front();
    for (size_t i : unintroduced)
      if (count(i) > count(victim)) victim = i;
  } else {
    std::stable_sort(handshaken.begin(), handshaken.end(), [&](size_t a, size_t b) {
      return live[a].m_handler->handshake_order() < live[b].m_handler->handshake_order();
    });
    std::vector<uint32_t> slots;
    slots.reserve(handshaken.size() + 1);
    for (size_t i : handshaken) slots.push_back(live[i].m_remote_ip);
    slots.push_back(newcomer_ip);
    const size_t chosen = net_utils::choose_inbound_victim(slots);
    if (chosen >= handshaken.size()) return net_utils::eviction_choice::turn_away();
    victim = handshaken[chosen];
  }
  // The server shuts the victim down; marked here so that no choice made before its release
  // counts it or chooses it again.
  auto it = m_connections.find(live[victim].m_handler->m_context.m_connection_id);
  if (it != m_connections.end() && it->second == live[victim].m_handler) ++it->second->m_closing;
  return net_utils::eviction_choice::close_first(victim);
}

template <class t_connection_context>
int async_protocol_handler_config<t_connection_context>::invoke(const boost::uuids::uuid& connection_id,
                                                                int command, const std::string& request,
                                                                std::string& response) {
  handler_type* handler = nullptr;
  const int found = find_and_lock_connection(connection_id, handler);
  if (found != WREN_OK) return found;
  return handler->invoke(command, request, response);
}

template <class t_connection_context>
int async_protocol_handler_config<t_connection_context>::notify(const boost::uuids::uuid& connection_id,
                                                                int command, const std::string& body) {
  handler_type* handler = nullptr;
  const int found = find_and_lock_connection(connection_id, handler);
  if (found != WREN_OK) return found;
  return handler->notify(command, body);
}

template <class t_connection_context>
bool async_protocol_handler_config<t_connection_context>::request_callback(const boost::uuids::uuid& connection_id) {
  handler_type* handler = nullptr;
  if (find_and_lock_connection(connection_id, handler) != WREN_OK) return false;
  handler->request_callback();
  return true;
}

}  // namespace wren
}  // namespace keel

#undef WREN_LOG
#undef WREN_LOG_ERROR
