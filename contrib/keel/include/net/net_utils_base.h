// The part of a connection's context that the network server owns: who the peer is and how
// much has passed over the connection.
//
// Copying a context copies everything. Assigning one keeps the source's identity (id,
// address, port, direction) but restarts the target's timing and traffic: a context that is
// assigned into a connection starts a new life there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <boost/uuid/uuid.hpp>

namespace keel {
namespace net_utils {

struct connection_context_base {
  boost::uuids::uuid m_connection_id;
  uint32_t m_remote_ip;    // the address bytes in dotted order, as the network stack holds them
  uint32_t m_remote_port;  // host order
  bool m_is_income;        // true for an accepted connection
  time_t m_started;
  time_t m_last_recv;
  time_t m_last_send;
  uint64_t m_recv_cnt;
  uint64_t m_send_cnt;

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

  connection_context_base(const connection_context_base&) = default;

  // Also on self-assignment the timing restarts and the counts go back to 0.
  connection_context_base& operator=(const connection_context_base& other) {
    m_connection_id = other.m_connection_id;
    m_remote_ip = other.m_remote_ip;
    m_remote_port = other.m_remote_port;
    m_is_income = other.m_is_income;
    m_started = time(nullptr);
    m_last_recv = 0;
    m_last_send = 0;
    m_recv_cnt = 0;
    m_send_cnt = 0;
    return *this;
  }
};

// What a protocol handler sees of the connection it serves. Calls come from the connection's
// own serialised context; the connection outlives its handler.
struct i_service_endpoint {
  // Queues a copy of the bytes for sending; the bytes go out in call order.
  virtual bool do_send(const void* ptr, size_t cb) = 0;
  // Shuts the connection down once what was queued has been sent.
  virtual bool close() = 0;

protected:
  // Handlers never own their connection, so none deletes it through this interface.
  ~i_service_endpoint() = default;
};

}  // namespace net_utils
}  // namespace keel
