/*
 * Offers blocking connect, send and recv with time limits, built from asynchronous socket
 * operations. Each call sets the one deadline timer, starts its operation and runs the io service
 * on the calling thread until the operation reports a result. If the deadline passes first,
 * check_deadline closes the socket, which aborts the operation and so ends the wait. No background
 * thread runs the handlers, so a timeout takes effect only while one of these calls is waiting.
 */
#include "net/net_helper.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <exception>
#include <memory>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "misc_log.h"

namespace keel {
namespace net_utils {

namespace {

using boost::asio::ip::tcp;

// The result of one asynchronous operation. Completions hold it by shared ownership, so a
// completion that runs after its call has returned (after an exception) writes to live memory.
struct op_state {
  // Also serves as the mark for "still pending": run_until_done waits until a completion
  // overwrites it.
  boost::system::error_code ec = boost::asio::error::would_block;
  size_t bytes = 0;
  std::array<char, blocked_mode_client::recv_buffer_size> buffer;
};

bool is_any_address(const std::string& ip) { return ip.empty() || ip == "0.0.0.0" || ip == "0"; }

}  // namespace

blocked_mode_client::blocked_mode_client() : m_socket(m_io_service), m_deadline(m_io_service) {
  // With an infinite expiry, the check_deadline call that follows finds nothing expired and merely
  // starts the first timer wait.
  clear_deadline();
  check_deadline();
}

blocked_mode_client::~blocked_mode_client() { shutdown(); }

void blocked_mode_client::set_deadline(unsigned int timeout_ms) {
  // Changing the expiry cancels the pending wait. Its handler then runs check_deadline, which arms
  // a new wait for the new time.
  m_deadline.expires_from_now(boost::posix_time::milliseconds(timeout_ms));
}

void blocked_mode_client::clear_deadline() { m_deadline.expires_at(boost::posix_time::pos_infin); }

void blocked_mode_client::check_deadline() {
  boost::system::error_code close_ec;
  // The clock is compared instead of the handler's error code, because the handler runs both on
  // expiry and when a new deadline cancels the wait. Setting a 200 ms limit triggers it early; it
  // finds the time not yet reached and waits again.
  if (m_deadline.expires_at() <= boost::asio::deadline_timer::traits_type::now()) {
    LOG_PRINT_L3("Timed out socket");
    m_connected = false;
    m_socket.close(close_ec);
    // Without this the next wait would be overdue already and would fire again and again.
    clear_deadline();
  }
  // Re-armed before a close error is raised, so a wait stays pending.
  m_deadline.async_wait([this](const boost::system::error_code&) { check_deadline(); });
  if (close_ec) throw boost::system::system_error(close_ec);
}

// ec has to be a reference to the operation's own state, since the handlers run in here are what
// change it.
void blocked_mode_client::run_until_done(const boost::system::error_code& ec, bool stop_on_shutdown) {
  while (ec == boost::asio::error::would_block) {
    if (stop_on_shutdown && m_shutdown) break;
    // One handler may be the timer's and not the operation's, hence the loop. When nothing is left
    // to run, ec is still would_block, which the callers treat as a failure.
    if (m_io_service.run_one() == 0) {
      // Out of work: the operation can no longer complete.
      m_io_service.restart();
      break;
    }
  }
}

bool blocked_mode_client::connect(const std::string& addr, const std::string& port, unsigned int connect_timeout,
                                  unsigned int recv_timeout, const std::string& bind_ip) {
  m_connect_timeout = connect_timeout;
  // A zero receive timeout falls back to the connect timeout: 5000 and 0 give 5000 for both. The
  // send without a timeout uses this value too.
  m_recv_timeout = recv_timeout ? recv_timeout : connect_timeout;
  m_connected = false;
  try {
    if (m_socket.is_open()) m_socket.close();

    // IPv4 only, without the address-configured flag: on a machine whose only IPv4 address is
    // loopback that flag hides every address, the local node's included.
    tcp::resolver resolver(m_io_service);
    // This lookup blocks and is outside the time limit, as the deadline is set only after it.
    const tcp::resolver::results_type endpoints =
        resolver.resolve(tcp::v4(), addr.empty() ? std::string("127.0.0.1") : addr, port);
    if (endpoints.empty()) {
      LOG_ERROR("Failed to resolve " << addr);
      return false;
    }
    const tcp::endpoint remote = endpoints.begin()->endpoint();
    m_socket.open(remote.protocol());
    // Port 0 lets the system pick the local port. The bind has to come before the connect.
    if (!is_any_address(bind_ip)) m_socket.bind(tcp::endpoint(boost::asio::ip::make_address(bind_ip), 0));

    set_deadline(m_connect_timeout);
    auto state = std::make_shared<op_state>();
    m_socket.async_connect(remote, [state](const boost::system::error_code& ec) { state->ec = ec; });
    run_until_done(state->ec, false);

    // The deadline may close the socket just as the connect succeeds, so a clear error code alone
    // does not prove a usable connection.
    if (!state->ec && m_socket.is_open()) {
      // A request goes out as head and body in two writes; with Nagle's rule the body would wait
      // for the server's delayed acknowledgement of the head, some 40 ms per call.
      boost::system::error_code nodelay_ec;
      // A failure here is ignored, since the connection works without the option, only slower.
      m_socket.set_option(tcp::no_delay(true), nodelay_ec);
      m_connected = true;
      clear_deadline();
      return true;
    }
    LOG_PRINT_L3("Some problems at connect, message: " << state->ec.message());
    return false;
  } catch (const boost::system::system_error& er) {
    LOG_PRINT_L4("Some problems at connect, message: " << er.what());
  } catch (...) {
    LOG_PRINT_L4("Some fatal problems.");
  }
  return false;
}

bool blocked_mode_client::send(const std::string& buff) { return send(buff, m_recv_timeout); }

bool blocked_mode_client::send(const std::string& buff, unsigned int timeout_ms) {
  try {
    set_deadline(timeout_ms);
    auto state = std::make_shared<op_state>();
    // Completes when the whole buffer is written or an error occurs, so one deadline covers all of
    // it. The text is not copied; it must stay unchanged until the call returns.
    boost::asio::async_write(m_socket, boost::asio::buffer(buff),
                             [state](const boost::system::error_code& ec, size_t) { state->ec = ec; });
    run_until_done(state->ec, false);
    if (state->ec) {
      LOG_PRINT_L3("Problems at write: " << state->ec.message());
      m_connected = false;
      return false;
    }
    clear_deadline();
    return true;
  } catch (const boost::system::system_error& er) {
    LOG_ERROR(er.what());
  } catch (...) {
    LOG_ERROR("Some fatal problems.");
  }
  return false;
}

bool blocked_mode_client::recv(std::string& buff) { return recv(buff, m_recv_timeout); }

// Returns the first bytes that arrive, at most recv_buffer_size of them, and not a whole message.
// On success they replace the contents of buff.
bool blocked_mode_client::recv(std::string& buff, unsigned int timeout_ms) {
  try {
    set_deadline(timeout_ms);
    auto state = std::make_shared<op_state>();
    m_socket.async_read_some(boost::asio::buffer(state->buffer),
                             [state](const boost::system::error_code& ec, size_t bytes) {
                               state->ec = ec;
                               state->bytes = bytes;
                             });
    run_until_done(state->ec, true);
    if (state->ec) {
      LOG_PRINT_L4("READ ENDS: Connection err_code " << state->ec.value());
      // When the peer has closed its side the result is true and buff is left as it was, so a
      // caller that needs to notice the end should pass an empty buff.
      if (state->ec == boost::asio::error::eof) {
        LOG_PRINT_L4("Connection err_code eof.");
        return true;
      }
      LOG_PRINT_L3("Problems at read: " << state->ec.message());
      m_connected = false;
      return false;
    }
    LOG_PRINT_L4("READ ENDS: Success. bytes_tr: " << state->bytes);
    clear_deadline();
    buff.assign(state->buffer.data(), state->bytes);
    return true;
  } catch (const boost::system::system_error& er) {
    LOG_ERROR("Some problems at read, message: " << er.what());
    m_connected = false;
  } catch (...) {
    LOG_ERROR("Some fatal problems at read.");
  }
  return false;
}

bool blocked_mode_client::is_connected() const { return m_connected && m_socket.is_open(); }

bool blocked_mode_client::is_idle_connection() {
  if (!is_connected()) return false;
  char byte;
  // Peeks without waiting or consuming. 0 means the peer has closed, and 1 means an unread byte
  // that would be mistaken for part of the next reply; only "nothing to read yet" counts as idle.
  const ssize_t got = ::recv(m_socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool blocked_mode_client::disconnect() {
  if (!m_connected) return true;
  m_connected = false;
  boost::system::error_code ec;
  // Ends traffic both ways but keeps the socket open; the next connect or shutdown closes it.
  m_socket.shutdown(tcp::socket::shutdown_both, ec);
  return !ec;
}

bool blocked_mode_client::shutdown() {
  // Errors are dropped because the destructor also comes here, possibly with a socket that was
  // never opened.
  boost::system::error_code ignored;
  m_deadline.cancel(ignored);
  m_socket.cancel(ignored);
  m_socket.shutdown(tcp::socket::shutdown_both, ignored);
  m_socket.close(ignored);
  // While this is set, recv leaves its wait before running a handler and returns false.
  m_shutdown = 1;
  m_connected = false;
  return true;
}

}  // namespace net_utils
}  // namespace keel
