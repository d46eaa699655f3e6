// A blocking TCP client: one connection, with connect, send and receive calls that each block
// the calling thread for at most their time-out. It has no thread of its own: every call runs the
// client's private event loop in the calling thread until its one operation has completed or the
// deadline has closed the socket under it.
//
// Not thread-safe: one thread at a time (the HTTP client serialises its calls under its lock).
// Failures are false results with a log line; nothing is thrown to the caller.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace keel {
namespace net_utils {

class blocked_mode_client {
public:
  // Most bytes one receive hands back.
  static constexpr size_t recv_buffer_size = 10000;

  blocked_mode_client();
  ~blocked_mode_client();
  blocked_mode_client(const blocked_mode_client&) = delete;
  blocked_mode_client& operator=(const blocked_mode_client&) = delete;

  // Closes an open socket, resolves host and port for IPv4 TCP (an empty host is 127.0.0.1),
  // binds to bind_ip unless it is "0.0.0.0", "0" or empty, and connects to the first address
  // within connect_timeout ms. A recv_timeout of 0 takes the connect time-out; it bounds every
  // later send and receive.
  bool connect(const std::string& addr, const std::string& port, unsigned int connect_timeout,
               unsigned int recv_timeout, const std::string& bind_ip = "0.0.0.0");

  // Writes all bytes within the receive time-out (or timeout_ms). A failure clears the
  // connected state.
  bool send(const std::string& buff);
  bool send(const std::string& buff, unsigned int timeout_ms);

  // Waits for at least one byte and replaces buff with what arrived (at most recv_buffer_size
  // bytes). At end of stream returns true and leaves buff as it was, still marked connected.
  // A failure or time-out clears the connected state.
  bool recv(std::string& buff);
  bool recv(std::string& buff, unsigned int timeout_ms);

  bool is_connected() const;

  // True when the connection is up and idle: the peer has not closed it and no unread byte waits
  // on it. Does not block. Lets a kept-alive connection be checked before it is reused.
  bool is_idle_connection();

  // Marks the client not connected and shuts the socket down both ways; the socket is closed by
  // the next connect. False only when the shutdown fails.
  bool disconnect();

  // Cancels everything and closes the socket; afterwards no call is made. Always true.
  bool shutdown();

private:
  void check_deadline();
  void set_deadline(unsigned int timeout_ms);
  void clear_deadline();
  // Runs the loop one handler at a time while ec is still the would-block marker.
  void run_until_done(const boost::system::error_code& ec, bool stop_on_shutdown);

  boost::asio::io_context m_io_service;
  boost::asio::ip::tcp::socket m_socket;
  unsigned int m_connect_timeout = 0;
  unsigned int m_recv_timeout = 0;
  bool m_connected = false;
  boost::asio::deadline_timer m_deadline;
  volatile uint32_t m_shutdown = 0;
};

}  // namespace net_utils
}  // namespace keel
