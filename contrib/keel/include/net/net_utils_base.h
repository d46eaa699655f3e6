// The part of a connection's context that the network server owns: who the peer is and how
// much has passed over the connection.
//
// Copying a context copies everything. Assigning one keeps the source's identity (id,
// address, port, direction) but restarts the target's timing and traffic: a context that is
// assigned into a connection starts a new life there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

#include "string_tools.h"

namespace keel {
namespace net_utils {

struct connection_context_base {
  boost::uuids::uuid m_connection_id;
  uint32_t m_remote_ip;    // the address bytes in dotted order, as the network stack holds them
  uint32_t m_remote_port;  // host order
  bool m_is_income;        // true for an accepted connection
  time_t m_started;
  // Traffic, moved by the connection's reads and by senders on any thread while walks over the
  // connections read it: atomic, so that reading or copying a context never races them.
  std::atomic<time_t> m_last_recv;
  std::atomic<time_t> m_last_send;
  std::atomic<uint64_t> m_recv_cnt;
  std::atomic<uint64_t> m_send_cnt;

  // A fresh context: all zero, started now.
  connection_context_base()
      : m_connection_id(),
        m_remote_ip(0),
        m_remote_port(0),
        m_is_income(false),
        m_started(time(nullptr)),
        m_last_recv(0),
        m_last_send(0),
        m_recv_cnt(0),
        m_send_cnt(0) {}

  connection_context_base(const connection_context_base& other)
      : m_connection_id(other.m_connection_id),
        m_remote_ip(other.m_remote_ip),
        m_remote_port(other.m_remote_port),
        m_is_income(other.m_is_income),
        m_started(other.m_started),
        m_last_recv(other.m_last_recv.load()),
        m_last_send(other.m_last_send.load()),
        m_recv_cnt(other.m_recv_cnt.load()),
        m_send_cnt(other.m_send_cnt.load()) {}

  // Gives the context a new identity: started now, no traffic yet.
  void set_details(const boost::uuids::uuid& connection_id, uint32_t remote_ip, uint32_t remote_port,
                   bool is_income) {
    m_connection_id = connection_id;
    m_remote_ip = remote_ip;
    m_remote_port = remote_port;
    m_is_income = is_income;
    m_started = time(nullptr);
    m_last_recv = 0;
    m_last_send = 0;
    m_recv_cnt = 0;
    m_send_cnt = 0;
  }

  // Also on self-assignment the timing restarts and the counts go back to 0.
  connection_context_base& operator=(const connection_context_base& other) {
    set_details(other.m_connection_id, other.m_remote_ip, other.m_remote_port, other.m_is_income);
    return *this;
  }
};

// The short form of a context in log lines: "1.2.3.4:5678 INC" (or " OUT").
inline std::string print_connection_context_short(const connection_context_base& context) {
  return string_tools::get_ip_string_from_int32(context.m_remote_ip) + ":" +
         std::to_string(context.m_remote_port) + (context.m_is_income ? " INC" : " OUT");
}

// The long form: "1.2.3.4:5678 <connection id> INC" (or " OUT").
inline std::string print_connection_context(const connection_context_base& context) {
  return string_tools::get_ip_string_from_int32(context.m_remote_ip) + ":" +
         std::to_string(context.m_remote_port) + " " + boost::uuids::to_string(context.m_connection_id) +
         (context.m_is_income ? " INC" : " OUT");
}

// What a protocol handler sees of its connection. Any thread may call these.
struct i_service_endpoint {
  // Queues a copy of the block; false when shut down or over the queue limits (the connection then
  // closes after what is queued has been written).
  virtual bool do_send(const void* data, size_t length) = 0;
  // Ends the connection once the queue is written.
  virtual bool close() = 0;
  // Runs at most one handler of the I/O service (a synchronous wait's pump).
  virtual bool call_run_once_service_io() = 0;
  // Asks for handle_queued_callback on the connection's strand.
  virtual bool request_callback() = 0;
  virtual boost::asio::io_context& get_io_service() = 0;
  // Keeps the connection alive until the matching release; fails once it is shut down.
  virtual bool add_ref() = 0;
  virtual bool release() = 0;

protected:
  // Nobody deletes a connection through this interface.
  ~i_service_endpoint() = default;
};

}  // namespace net_utils
}  // namespace keel
