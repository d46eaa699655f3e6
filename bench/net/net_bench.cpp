// The network server over loopback: echo throughput with 1 and 16 connections against a plain
// blocking socket pair per connection (a thread that reads and writes back), and connections
// served per second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/abstract_tcp_server2.h"

namespace {

// A round is 64 whole blocks (4 MiB / 64 KiB). client_loop counts in whole blocks, so round_bytes
// has to stay a multiple of block_size or more bytes would move than run_rounds reports.
constexpr size_t block_size = 64 * 1024;         // what a client sends before it reads the echo
constexpr size_t round_bytes = 4 * 1024 * 1024;  // per connection and benchmark iteration

struct echo_handler {
  typedef keel::net_utils::connection_context_base connection_context;
  struct config_type {};
  echo_handler(keel::net_utils::i_service_endpoint* endpoint, config_type&, connection_context&)
      : m_endpoint(endpoint) {}
  // Bytes go back as they arrive, with no framing, so one client block may return in several
  // pieces; read_all on the client side puts them together. The result of do_send becomes the
  // handler's own result.
  bool handle_recv(const void* data, size_t length) { return m_endpoint->do_send(data, length); }
  void register_connection() {}
  void handle_queued_callback() {}
  void release_protocol() {}
  keel::net_utils::i_service_endpoint* m_endpoint;
};
typedef keel::net_utils::boosted_tcp_server<echo_handler> echo_server;

// Takes the port in host byte order. Port 0, used for the listener below, lets the system choose a
// free one.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    throw std::runtime_error("connect failed");
  // Without this, Nagle's algorithm could hold back the tail of a block until earlier data is
  // acknowledged, and the benchmark would time that wait.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::recv(fd, data, length, 0);
    // Zero means the peer closed. With bytes still expected, that counts as a failure just like an
    // error.
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// One client thread per connection; each round every client moves round_bytes through its
// connection in blocks, waiting for each block's echo before it sends the next.
class echo_clients {
public:
  explicit echo_clients(const std::vector<int>& fds) {
    for (int fd : fds) m_threads.emplace_back([this, fd] { client_loop(fd); });
  }
  // The waiting threads test only m_round, so it has to change along with m_stop or they would
  // sleep on and the joins would never return. The descriptors stay open; they belong to the
  // caller.
  ~echo_clients() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
      ++m_round;
    }
    m_start.notify_all();
    for (std::thread& t : m_threads) t.join();
  }
  // False when some connection failed.
  bool run_round() {
    std::unique_lock<std::mutex> lock(m_lock);
    // Reset under the same lock that publishes the new round: no client can count itself done
    // before wait releases the lock, so no finish is lost.
    m_done = 0;
    ++m_round;
    m_start.notify_all();
    m_finished.wait(lock, [&] { return m_done == m_threads.size(); });
    // m_failed is never cleared, so after one failed connection every later round reports false
    // too.
    return !m_failed;
  }

private:
  void client_loop(int fd) {
    std::vector<char> out(block_size, 'e'), in(block_size);
    // The last round this thread took up. It starts equal to m_round, so the thread sleeps until
    // round 1; if that round was announced before the thread got here, 1 != 0 lets it through at
    // once and no wakeup is missed.
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_start.wait(lock, [&] { return m_round != seen; });
        seen = m_round;
        if (m_stop) return;
      }
      bool ok = true;
      for (size_t done = 0; ok && done < round_bytes; done += block_size)
        ok = write_all(fd, out.data(), block_size) && read_all(fd, in.data(), block_size);
      std::lock_guard<std::mutex> guard(m_lock);
      // A failed client still counts itself done below, otherwise run_round would wait for it
      // forever.
      if (!ok) m_failed = true;
      ++m_done;
      m_finished.notify_all();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_start, m_finished;
  uint64_t m_round = 0;
  size_t m_done = 0;
  bool m_stop = false;
  bool m_failed = false;
  std::vector<std::thread> m_threads;
};

void run_rounds(benchmark::State& state, const std::vector<int>& fds) {
  echo_clients clients(fds);
  for (auto _ : state) {
    if (!clients.run_round()) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  // Counts one direction only: 16 connections give 64 MiB per iteration, though the echo carries
  // the same amount back.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * round_bytes * fds.size()));
}

// Arguments: connections, server worker threads.
void BM_echo_server(benchmark::State& state) {
  echo_server server;
  if (!server.init_server(0, "127.0.0.1") || !server.run_server(static_cast<size_t>(state.range(1)), false)) {
    state.SkipWithError("server did not start");
    return;
  }
  std::vector<int> fds;
  for (int64_t i = 0; i < state.range(0); ++i) fds.push_back(connect_to(static_cast<uint16_t>(server.get_bound_port())));
  run_rounds(state, fds);
  for (int fd : fds) ::close(fd);
}
// Real time is used because the transfer happens on client and server threads, whose CPU time the
// benchmark's own thread does not show.
BENCHMARK(BM_echo_server)
    ->Args({1, 1})
    ->Args({1, 10})
    ->Args({16, 1})
    ->Args({16, 10})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The yardstick: per connection a thread that reads into the same 8192-byte buffer as a
// connection does and writes it back with blocking calls.
void BM_blocking_socket_pair(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(listener, 64);
  // The bind asked for port 0; getsockname overwrites address with the port actually given, which
  // the connects below read from it.
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fds;
  std::vector<std::thread> echoes;
  for (int64_t i = 0; i < state.range(0); ++i) {
    // Connecting before accepting works on one thread because the kernel completes the handshake
    // from the listen backlog. Doing one pair at a time keeps the backlog short.
    fds.push_back(connect_to(ntohs(address.sin_port)));
    const int accepted = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    echoes.emplace_back([accepted] {
      char buffer[8192];
      for (;;) {
        const ssize_t n = ::recv(accepted, buffer, sizeof(buffer), 0);
        if (n <= 0 || !write_all(accepted, buffer, static_cast<size_t>(n))) break;
      }
      ::close(accepted);
    });
  }
  run_rounds(state, fds);
  // Closing the client ends makes each echo thread's recv return 0 and leave its loop. Joining
  // first would block forever.
  for (int fd : fds) ::close(fd);
  for (std::thread& t : echoes) t.join();
  ::close(listener);
}
BENCHMARK(BM_blocking_socket_pair)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// Connections accepted, started, echoed once and ended, per second, from four client threads, with
// the P2P server's ten workers.
void BM_connections_per_second(benchmark::State& state) {
  echo_server server;
  if (!server.init_server(0, "127.0.0.1") || !server.run_server(10, false)) {
    state.SkipWithError("server did not start");
    return;
  }
  const uint16_t port = static_cast<uint16_t>(server.get_bound_port());
  const int client_threads = 4, per_iteration = 25;
  // Atomic because the four client threads may set it at the same time.
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (int t = 0; t < client_threads; ++t) {
      clients.emplace_back([&] {
        for (int i = 0; i < per_iteration; ++i) {
          const int fd = connect_to(port);
          char byte = 'x';
          // The echoed byte shows that the server has really started the connection; connect alone
          // can succeed while it still sits in the backlog.
          if (!write_all(fd, &byte, 1) || !read_all(fd, &byte, 1)) failed = true;
          ::close(fd);
        }
      });
    }
    // Joined inside the iteration, so the time covers all 100 connections (4 x 25) and also the
    // starting of the client threads.
    for (std::thread& c : clients) c.join();
  }
  if (failed) state.SkipWithError("a connection failed");
  state.SetItemsProcessed(state.iterations() * client_threads * per_iteration);
}
BENCHMARK(BM_connections_per_second)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
