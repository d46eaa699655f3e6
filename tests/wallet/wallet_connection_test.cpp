#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "dravenholt_core/consensus_config.h"
#include "wallet/wallet2.h"

namespace {

// A socket listening on a loopback address, 127.0.0.1 unless given: connects complete in its
// backlog without an accept.
class listener {
public:
  // Port 0: one the system picks.
  explicit listener(uint16_t port = 0, const char* ip = "127.0.0.1") {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip, &address.sin_addr) != 1) return;
    socklen_t length = sizeof(address);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_fd, 8) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
  }
  ~listener() { ::close(m_fd); }
  listener(const listener&) = delete;
  listener& operator=(const listener&) = delete;
  uint16_t port() const { return m_port; }  // 0 when the port could not be had

private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// A port that nothing listens on: bound once, then released.
uint16_t closed_port() {
  const listener gone;
  return gone.port();
}

}  // namespace

TEST(wallet_connection, check_connection_connects_to_the_node_address) {
  const listener node;
  ASSERT_NE(0, node.port());
  const std::string open = "http://127.0.0.1:" + std::to_string(node.port());
  struct connection_case {
    std::string address;
    bool connected;
  };
  const connection_case cases[] = {
      {open, true},
      {"http://127.0.0.1:" + std::to_string(closed_port()), false},
      {"http://127.0.0.1:99999", false},                   // not a port
      {"http://127.0.0.1:184467440737095516150", false},  // too large even for 64 bits
  };
  for (const connection_case& row : cases) {
    SCOPED_TRACE(row.address);
    tools::wallet2 wallet;
    wallet.init(row.address, 24400);
    bool connected = false;
    EXPECT_NO_THROW(connected = wallet.check_connection());
    EXPECT_EQ(row.connected, connected);
  }
}

TEST(wallet_connection, a_connected_wallet_does_not_connect_again) {
  const listener node;
  tools::wallet2 wallet;
  wallet.init("http://127.0.0.1:" + std::to_string(node.port()), 24400);
  ASSERT_TRUE(wallet.check_connection());
  // The address is read only to connect: a connection that stands is kept whatever it says.
  wallet.init("http://127.0.0.1:" + std::to_string(closed_port()), 24400);
  EXPECT_TRUE(wallet.check_connection());
}

// The node listens on the default port of a loopback address that no other test uses, so that
// in the tests' private network namespace that port is free whatever the machine runs there.
TEST(wallet_connection, an_address_without_a_port_means_the_nodes_default_rpc_port) {
  const std::string ip = "127.0.0.23";
  const listener node(static_cast<uint16_t>(dravenholt::RPC_DEFAULT_PORT), ip.c_str());
  if (node.port() == 0) GTEST_SKIP() << "the node's default RPC port is taken on " << ip;
  struct default_port_case {
    std::string address;
    bool connected;
  };
  // A port that does not parse is refused, not taken for a missing one, nor cut to 16 bits.
  const default_port_case cases[] = {
      {"http://" + ip, true},
      {"http://" + ip + ":70000", false},
      {"http://" + ip + ":" + std::to_string(dravenholt::RPC_DEFAULT_PORT + 65536), false},
  };
  for (const default_port_case& row : cases) {
    SCOPED_TRACE(row.address);
    tools::wallet2 wallet;
    wallet.init(row.address, 24400);
    bool connected = !row.connected;
    EXPECT_NO_THROW(connected = wallet.check_connection());
    EXPECT_EQ(row.connected, connected);
  }
}
