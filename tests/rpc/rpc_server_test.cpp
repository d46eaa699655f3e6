// The RPC server's options, binding, request log and 404 answers, over loopback.
#include <gtest/gtest.h>

#include "foundation/log_capture.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_tests;

// Checks how the server starts, from its options to the bound port, and how it then treats
// connections: time limits, unknown URIs, mixed methods and parallel clients. The option tests
// build their own nodes, while the later ones share a node whose chain has height 1. Where port 0
// is requested the system picks a free port, so tests must connect through port() and not through
// the configured number.
bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

TEST(rpc_server_options, defaults_are_the_loopback_address_and_port_23081) {
  const po::variables_map vm = node_options({});
  rpc_node n({}, false);
  ASSERT_TRUE(n.rpc.handle_command_line(vm));
  po::options_description desc;
  core_rpc_server::init_options(desc);
  po::variables_map own;
  // Parsing an empty command line against the RPC options alone leaves nothing but their defaults
  // in the map.
  po::store(po::command_line_parser(std::vector<std::string>{}).options(desc).run(), own);
  EXPECT_EQ("127.0.0.1", own["rpc-bind-ip"].as<std::string>());
  EXPECT_EQ("23081", own["rpc-bind-port"].as<std::string>());
  // Passing false asks for an exact name, so a longer option with the same beginning cannot match.
  EXPECT_EQ("", desc.find("rpc-bind-ip", false).description());
}

TEST(rpc_server_options, binding_is_logged_and_the_bound_port_readable) {
  // Has to exist before the node, whose start writes the lines checked below.
  log_capture log(0);
  rpc_node n;
  ASSERT_TRUE(n.m_initialised);
  // The log names the requested port 0; the port really bound is known only from port().
  EXPECT_TRUE(has(log.text(), "Binding on 127.0.0.1:0\n"));
  EXPECT_TRUE(has(log.text(), "Run net_service loop( 2 threads)...\n"));
  EXPECT_FALSE(has(log.text(), "net_service loop stopped."));
  EXPECT_NE(0, n.port());
}

TEST(rpc_server_options, a_port_in_use_or_not_a_number_fails_the_start) {
  rpc_node first;
  ASSERT_TRUE(first.m_initialised);
  struct row {
    std::string port;
    std::string log_text;
  };
  // The first node stays alive through the loop and keeps its port taken, so the first row cannot
  // bind. The second row fails earlier, when the text is converted, and still ends in the same
  // bind message.
  const row rows[] = {{std::to_string(first.port()), "Failed to bind server"},
                      {"port", "Failed to convert port no = port"}};
  for (const row& r : rows) {
    log_capture log(0);
    rpc_node n({"--rpc-bind-ip=127.0.0.1", "--rpc-bind-port=" + r.port}, false);
    EXPECT_FALSE(n.rpc.init(node_options({"--rpc-bind-ip=127.0.0.1", "--rpc-bind-port=" + r.port}))) << r.port;
    EXPECT_TRUE(has(log.text(), r.log_text)) << r.port;
    EXPECT_TRUE(has(log.text(), "Failed to bind server")) << r.port;
  }
}

TEST(rpc_server_options, time_limits_default_to_a_web_servers_and_are_read_from_the_options) {
  po::options_description desc;
  core_rpc_server::init_options(desc);
  po::variables_map own;
  po::store(po::command_line_parser(std::vector<std::string>{}).options(desc).run(), own);
  EXPECT_EQ(60000u, own["rpc-request-head-timeout-ms"].as<uint64_t>());
  EXPECT_EQ(75000u, own["rpc-keep-alive-timeout-ms"].as<uint64_t>());

  // Short limits keep the test quick and differ enough from the defaults of 60 and 75 seconds to
  // show that the options are used.
  rpc_node n({"--rpc-bind-ip=127.0.0.1", "--rpc-bind-port=0", "--rpc-request-head-timeout-ms=300",
              "--rpc-keep-alive-timeout-ms=400"});
  ASSERT_TRUE(n.m_initialised);
  // After an answer the keep-alive limit applies, to a head cut off the head limit.
  const std::string requests[] = {"GET /getheight HTTP/1.1\r\n\r\n", "GET /getheight HTTP/1.1\r\n"};
  for (const std::string& sent : requests) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // If the server never closed, recv would give up after 5 seconds with -1, so a final 0 can
    // only mean that the server closed the connection.
    const timeval patience{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(n.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(static_cast<ssize_t>(sent.size()), ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL));
    const auto start = std::chrono::steady_clock::now();
    std::string received;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) received.append(buffer, static_cast<size_t>(got));
    EXPECT_EQ(0, got) << "closed by the server";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // The lower bound lies a little under the shorter limit of 300 ms, so an immediate close
    // fails; the upper bound of 1500 ms rules out the defaults.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    // The loop variable is a reference into the array, so comparing addresses identifies the first
    // request. Only that one may receive a 200 answer.
    EXPECT_EQ(&sent == &requests[0], received.find("200 Ok") != std::string::npos) << received;
    ::close(fd);
  }
}

class rpc_server : public shared_rpc_node_suite {};

TEST_F(rpc_server, uris_outside_the_map_get_404_and_the_request_line_is_logged_first) {
  http_client client(s_node->port());
  // Paths are matched exactly: a query string, other letter case or a trailing slash is enough to
  // miss a known name.
  const char* uris[] = {"/getinfo?x=1", "/GetInfo", "/getinfo/", "/", "/getheight.bin", "/json_rpc/"};
  for (const char* uri : uris) {
    log_capture log(2);
    const http_answer a = client.post(uri, "");
    ASSERT_TRUE(a.ok) << uri;
    EXPECT_EQ(404, a.status) << uri;
    EXPECT_EQ("Not found", a.reason) << uri;
    EXPECT_TRUE(has(log.text(), std::string("HTTP [127.0.0.1] POST ") + uri + "\n")) << uri;
    EXPECT_FALSE(has(log.text(), "ERROR")) << uri;
  }
}

TEST_F(rpc_server, get_and_post_are_answered_alike_on_one_keep_alive_connection) {
  http_client client(s_node->port());
  for (const char* method : {"GET", "POST", "PUT"}) {
    const http_answer a = client.request(method, "/getheight", "");
    ASSERT_TRUE(a.ok) << method;
    EXPECT_EQ(200, a.status) << method;
    EXPECT_EQ("Ok", a.reason) << method;
    json_answer j(a.body);
    EXPECT_EQ("OK", j.str("status")) << method;
    // Nothing was mined on this node, so the genesis block alone gives height 1.
    EXPECT_EQ(1, j.num("height")) << method;
  }
}

TEST_F(rpc_server, workers_serve_many_clients_at_once) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Each thread has its own client and therefore its own connection.
      http_client client(s_node->port());
      for (int i = 0; i < 25; ++i) {
        const http_answer a = client.post("/json_rpc", jsonrpc_body("getblockcount", "[]"));
        // Threads only count successes, and the single check follows after the join: 8 threads
        // with 25 requests each make 200.
        if (a.ok && a.status == 200 && json_answer(a.body).num("result.count") == 1) ++good;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(200, good.load());
}

}  // namespace
