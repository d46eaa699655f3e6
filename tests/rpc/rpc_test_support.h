// A whole node on loopback for the RPC tests: core on a fresh test chain, protocol handler, P2P
// node (bound, not running) and the RPC server on 127.0.0.1 with 2 worker threads; and a small
// blocking HTTP/1.1 client that sends what an outside client sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/program_options.hpp>

#include "common/command_line.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/construct_tx.h"
#include "dravenholt_core/tx_extra.h"
#include "foundation/temp_dir.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_node_options.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"
#include "string_tools.h"

namespace rpc_tests {

using namespace dravenholt;
namespace po = boost::program_options;
typedef t_dravenholt_protocol_handler<core> protocol_t;

inline account_keys make_account() {
  account_keys acc;
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_spend_public_key, acc.m_spend_secret_key);
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_view_public_key, acc.m_view_secret_key);
  return acc;
}

// One answer as it came off the wire.
struct http_answer {
  int status = 0;
  std::string reason;
  std::string header;  // the header block, status line included
  std::string body;
  bool ok = false;  // a whole answer arrived

  // The value of a header field, empty when it is absent.
  std::string field(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t pos = header.find(key);
    if (pos == std::string::npos) return std::string();
    const size_t start = pos + key.size();
    return header.substr(start, header.find("\r\n", start) - start);
  }
};

// A blocking client on one keep-alive connection to 127.0.0.1.
class http_client {
public:
  explicit http_client(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{20, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    EXPECT_TRUE(m_connected) << std::strerror(errno);
    m_port = port;
  }
  ~http_client() {
    if (m_fd >= 0) ::close(m_fd);
  }
  http_client(const http_client&) = delete;
  http_client& operator=(const http_client&) = delete;

  // extra: whole header lines ("Name: value"). The Host line is the loopback address and port
  // unless host is given ("-" for none).
  http_answer request(const std::string& method, const std::string& uri, const std::string& body,
                      const std::vector<std::string>& extra = {}, const std::string& host = std::string()) {
    std::string text = method + " " + uri + " HTTP/1.1\r\n";
    if (host.empty())
      text += "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
    else if (host != "-")
      text += "Host: " + host + "\r\n";
    for (const std::string& line : extra) text += line + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    send_all(text);
    return read_answer();
  }
  http_answer post(const std::string& uri, const std::string& body, const std::vector<std::string>& extra = {},
                   const std::string& host = std::string()) {
    return request("POST", uri, body, extra, host);
  }

private:
  void send_all(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(m_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  bool fill() {
    char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    m_pending.append(buffer, static_cast<size_t>(n));
    return true;
  }
  http_answer read_answer() {
    http_answer answer;
    size_t end;
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return answer;
    answer.header = m_pending.substr(0, end + 2);
    m_pending.erase(0, end + 4);
    const size_t first_blank = answer.header.find(' ');
    answer.status = std::atoi(answer.header.c_str() + first_blank + 1);
    const size_t second_blank = answer.header.find(' ', first_blank + 1);
    answer.reason = answer.header.substr(second_blank + 1, answer.header.find("\r\n") - second_blank - 1);
    const size_t length = static_cast<size_t>(std::stoull("0" + answer.field("Content-Length")));
    while (m_pending.size() < length)
      if (!fill()) return answer;
    answer.body = m_pending.substr(0, length);
    m_pending.erase(0, length);
    answer.ok = true;
    return answer;
  }

  int m_fd = -1;
  bool m_connected = false;
  uint16_t m_port = 0;
  std::string m_pending;
};

// A JSON answer read back into a document; paths name nested members with dots.
class json_answer {
public:
  explicit json_answer(const std::string& text) { m_ok = m_doc.load_from_json(text); }
  bool ok() const { return m_ok; }
  bool has(const std::string& path) { return find(path, nullptr); }
  // "number", "double", "bool", "string", "object", "array" or "" when absent.
  std::string kind(const std::string& path) {
    keel::serialization::storage_entry e;
    if (!find(path, &e)) return "";
    const size_t i = e.index();
    if (i <= 7) return "number";
    if (i == 8) return "double";
    if (i == 9) return "bool";
    if (i == 10) return "string";
    if (i == keel::serialization::storage_entry_section_index) return "object";
    return "array";
  }
  std::string str(const std::string& path) {
    keel::serialization::storage_entry e;
    if (!find(path, &e) || !std::holds_alternative<std::string>(e)) return "<none>";
    return std::get<std::string>(e);
  }
  int64_t num(const std::string& path) {
    keel::serialization::storage_entry e;
    if (!find(path, &e)) return -999999;
    if (std::holds_alternative<int64_t>(e)) return std::get<int64_t>(e);
    if (std::holds_alternative<uint64_t>(e)) return static_cast<int64_t>(std::get<uint64_t>(e));
    return -999999;
  }
  bool flag(const std::string& path) {
    keel::serialization::storage_entry e;
    return find(path, &e) && std::holds_alternative<bool>(e) && std::get<bool>(e);
  }

private:
  bool find(const std::string& path, keel::serialization::storage_entry* out) {
    keel::serialization::portable_storage::hsection sec = nullptr;
    size_t start = 0;
    for (;;) {
      const size_t dot = path.find('.', start);
      const std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (dot == std::string::npos) {
        keel::serialization::storage_entry e;
        if (!m_doc.get_value(name, e, sec)) return false;
        if (out) *out = e;
        return true;
      }
      sec = m_doc.open_section(name, sec, false);
      if (!sec) return false;
      start = dot + 1;
    }
  }
  keel::serialization::portable_storage m_doc;
  bool m_ok = false;
};

inline std::string jsonrpc_body(const std::string& method, const std::string& params, const std::string& id = "1") {
  std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\"";
  if (!params.empty()) body += ",\"params\":" + params;
  return body + "}";
}

// The binary form of a request record, as the wallet sends it.
template <class t_request>
std::string binary_body(const t_request& req) {
  keel::serialization::portable_storage ps;
  req.store(ps);
  std::string out;
  ps.store_to_binary(out);
  return out;
}
template <class t_response>
bool load_binary(const std::string& body, t_response& res) {
  keel::serialization::portable_storage ps;
  return ps.load_from_binary(body) && res.load(ps);
}

// Blocks are mined from the core's own templates, dated two minutes apart in the past, so the
// difficulty stays 1 and any nonce meets it.
struct rpc_node {
  explicit rpc_node(const std::vector<std::string>& rpc_args = {"--rpc-bind-ip=127.0.0.1", "--rpc-bind-port=0"},
                    bool run = true)
      : handler(c), p2p(handler), rpc(c, p2p), m_miner(make_account()) {
    c.set_dravenholt_protocol(&handler);
    std::vector<std::string> args = {"--data-dir=" + dir.str(), "--p2p-bind-ip=127.0.0.1", "--p2p-bind-port=0"};
    args.insert(args.end(), rpc_args.begin(), rpc_args.end());
    const po::variables_map vm = node_options(args);
    EXPECT_TRUE(c.init(vm));
    EXPECT_TRUE(p2p.init(vm));
    handler.attach_endpoint(&p2p);
    if (!run) return;
    m_initialised = rpc.init(vm);
    EXPECT_TRUE(m_initialised);
    if (m_initialised) rpc.run(2, false);
  }
  ~rpc_node() {
    rpc.send_stop_signal();
    rpc.timed_wait_server_stop(5000);
    c.get_miner().stop();
    handler.attach_endpoint(nullptr);
    c.set_dravenholt_protocol(nullptr);
  }
  uint16_t port() const { return static_cast<uint16_t>(rpc.get_binded_port()); }
  void synchronise() { handler.on_connection_synchronized(); }

  block next_block() {
    block b;
    difficulty_type di = 0;
    uint64_t height = 0;
    EXPECT_TRUE(c.get_block_template(b, m_miner.m_account_address, di, height, blobdata()));
    b.timestamp = m_base_time + 120 * height;
    return b;
  }
  bool mine() {
    const block b = next_block();
    block_verification_context bvc;
    const bool ok = c.handle_incoming_block(block_to_blob(b), bvc, true) && bvc.m_added_to_main;
    if (ok) coinbases.push_back(b.miner_tx);
    return ok;
  }
  // A transaction spending the largest output of the coinbase mined at `height` (from 1), alone
  // in its ring.
  transaction spend(size_t height, uint64_t fee) {
    const transaction& cb = coinbases.at(height - 1);
    size_t best = 0;
    for (size_t i = 0; i < cb.vout.size(); ++i)
      if (cb.vout[i].amount > cb.vout[best].amount) best = i;
    std::vector<uint64_t> indexes;
    EXPECT_TRUE(c.get_tx_outputs_gindexs(get_transaction_hash(cb), indexes));
    tx_source_entry src;
    src.outputs.emplace_back(indexes.at(best), boost::get<txout_to_key>(cb.vout[best].target).key);
    src.real_output = 0;
    src.real_out_tx_key = get_tx_pub_key_from_extra(cb);
    src.real_output_in_tx_index = best;
    src.amount = cb.vout[best].amount;
    std::vector<tx_destination_entry> dests;
    dests.emplace_back(src.amount - fee, make_account().m_account_address);
    transaction tx;
    EXPECT_TRUE(construct_tx(m_miner, {src}, dests, {}, tx, 0));
    return tx;
  }

  temp_dir dir;
  core c{nullptr};
  protocol_t handler;
  core_rpc_server::p2p_node p2p;
  core_rpc_server rpc;
  account_keys m_miner;
  std::vector<transaction> coinbases;  // by height - 1
  bool m_initialised = false;
  const uint64_t m_base_time = static_cast<uint64_t>(::time(nullptr)) - 120 * 1000;
};

// Stores the blockchain file over and over on a thread of its own, so that the storing flag is
// set most of the time, until the object goes.
class storing_loop {
public:
  explicit storing_loop(core& c) : m_thread([this, &c] {
    while (!m_stop) c.get_blockchain_storage().store_blockchain();
  }) {}
  ~storing_loop() {
    m_stop = true;
    m_thread.join();
  }

private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Asks until the answer satisfies pred, at most `tries` times; the last answer.
inline http_answer ask_until(const std::function<http_answer()>& ask, const std::function<bool(http_answer&)>& pred,
                             int tries = 2000) {
  http_answer answer;
  for (int i = 0; i < tries; ++i) {
    answer = ask();
    if (pred(answer)) return answer;
  }
  return answer;
}

// A suite whose tests share one plain node, started once for the suite.
class shared_rpc_node_suite : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_node = new rpc_node(); }
  static void TearDownTestSuite() {
    delete s_node;
    s_node = nullptr;
  }
  inline static rpc_node* s_node = nullptr;
};

}  // namespace rpc_tests
