// Outside bytes as a server's answer to the HTTP client. A loopback server reads the request,
// writes the rest of the input in blocks whose size the first byte sets, and closes its side.
// Every input must end in a response or a failure without waiting for the time-out; a body never
// exceeds its cap; a failure leaves the client not connected.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "misc_log.h"
#include "net/http_client.h"

namespace {

int listen_socket(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) std::abort();
  socklen_t size = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

void serve(int listener, const uint8_t* data, size_t size, size_t block) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  for (size_t pos = 0; pos < size; pos += block) {
    const size_t length = size - pos < block ? size - pos : block;
    if (::send(fd, data + pos, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) break;
  }
  ::shutdown(fd, SHUT_WR);
  while (::recv(fd, buffer, sizeof(buffer), 0) > 0) {
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint16_t port = 0;
  static const int listener = [] {
    keel::log_space::log_singletone::get_set_log_detalisation_level(true, -1);
    return listen_socket(port);
  }();
  if (size < 1 || size > 65536) return 0;
  const size_t block = static_cast<size_t>(data[0]) + 1;
  std::thread server(serve, listener, data + 1, size - 1, block);
  const auto start = std::chrono::steady_clock::now();
  {
    keel::net_utils::http::http_simple_client client;
    if (!client.connect("127.0.0.1", std::to_string(port), 5000)) std::abort();
    const keel::net_utils::http::http_response_info* info = nullptr;
    const bool ok = client.invoke("/", "GET", "", &info);
    if (ok && (!info || info->m_body.size() > keel::net_utils::http::max_response_body_size)) std::abort();
    if (!ok && client.is_connected()) std::abort();
  }
  // The server always closes, so no input may leave the client waiting for its time-out.
  if (std::chrono::steady_clock::now() - start > std::chrono::seconds(4)) std::abort();
  server.join();
  return 0;
}
