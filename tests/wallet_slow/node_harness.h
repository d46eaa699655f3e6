// Real dravenholtd children on 127.0.0.1 for the wallet's end-to-end test: each with its own data
// folder and ports, driven over its RPC. A node still running when its instance goes is killed.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dravenholt_core/blob_hashing.h"
#include "net/http_client.h"
#include "net/jsonrpc_structs.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/http_abstract_invoke.h"
#include "string_tools.h"

namespace wallet_slow {

// Sanitizers slow the nodes' proof-of-work hashing several times over; time bounds grow with it.
inline int time_scale() { return std::getenv("ASAN_OPTIONS") || std::getenv("TSAN_OPTIONS") ? 4 : 1; }

// Polls until the predicate holds; false after the time-out (scaled by time_scale).
inline bool wait_until(const std::function<bool()>& predicate, int timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s * time_scale());
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A port of 127.0.0.1 that is free now, below the kernel's ephemeral range so that no outgoing
// connection takes it before the node binds it; never the same one twice in a process.
inline uint16_t free_port() {
  static std::set<uint16_t> used;
  static std::mt19937 random(std::random_device{}());
  for (;;) {
    const uint16_t port = static_cast<uint16_t>(20000 + random() % 12000);
    if (used.count(port)) continue;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (!free) continue;
    used.insert(port);
    return port;
  }
}

class node_process {
public:
  node_process(std::string name, const std::string& data_dir)
      : m_name(std::move(name)), m_data_dir(data_dir), m_p2p_port(free_port()), m_rpc_port(free_port()) {}
  ~node_process() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  node_process(const node_process&) = delete;
  node_process& operator=(const node_process&) = delete;

  // Starts the process, connecting only to the given nodes (to itself alone when none, so that
  // it reaches nobody), and waits for its RPC. The ports and the data folder stay the same
  // over restarts.
  bool start(const std::vector<const node_process*>& exclusive) {
    ++m_runs;
    std::vector<std::string> args = {DRAVENHOLTD_PATH,
                                     "--data-dir=" + m_data_dir,
                                     "--p2p-bind-ip=127.0.0.1",
                                     "--p2p-bind-port=" + std::to_string(m_p2p_port),
                                     "--rpc-bind-ip=127.0.0.1",
                                     "--rpc-bind-port=" + std::to_string(m_rpc_port),
                                     "--allow-local-ip",
                                     "--no-console",
                                     "--log-file=" + m_data_dir + "/dravenholtd.log"};
    if (exclusive.empty()) args.push_back("--add-exclusive-node=" + p2p_address());
    for (const node_process* peer : exclusive) args.push_back("--add-exclusive-node=" + peer->p2p_address());
    const std::string out = output_path();
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
      // A test process that dies without its destructors (a time-out's SIGKILL) takes its nodes along.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      const int null_in = ::open("/dev/null", O_RDONLY);
      ::dup2(null_in, 0);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return m_pid > 0 && wait_until([this] { return running() && height() > 0; }, 60);
  }

  // SIGTERM, then the exit status (or -1 when it did not stop within a minute and was killed).
  int stop() {
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    wait_until([&] { return (done = ::waitpid(m_pid, &status, WNOHANG)) != 0; }, 60);
    if (done == 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      m_pid = -1;
      return -1;
    }
    m_pid = -1;
    m_client.disconnect();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // False once the process has ended (it is then reaped).
  bool running() {
    if (m_pid <= 0) return false;
    if (::waitpid(m_pid, nullptr, WNOHANG) == 0) return true;
    m_pid = -1;
    return false;
  }
  std::string p2p_address() const { return "127.0.0.1:" + std::to_string(m_p2p_port); }
  std::string rpc_url() const { return "http://127.0.0.1:" + std::to_string(m_rpc_port); }
  const std::string& name() const { return m_name; }

  // The end of the current run's output, for failure messages.
  std::string tail(size_t lines = 30) const {
    std::ifstream in(output_path());
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::ostringstream text;
    text << "--- " << m_name << " run " << m_runs << " ---\n";
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) text << all[i] << "\n";
    return text.str();
  }

  template <class t_command>
  bool call(const std::string& uri, const typename t_command::request& req, typename t_command::response& res) {
    return keel::net_utils::invoke_http_json_remote_command2(rpc_url() + uri, req, res, m_client, 30000, "POST");
  }
  template <class t_params, class t_result>
  bool json_rpc(const std::string& method, const t_params& params, t_result& result) {
    keel::json_rpc::request<t_params> req;
    req.jsonrpc = "2.0";
    req.method = method;
    req.params = params;
    keel::json_rpc::response<t_result, keel::json_rpc::dummy_error> res;
    if (!keel::net_utils::invoke_http_json_remote_command2(rpc_url() + "/json_rpc", req, res, m_client, 30000, "POST"))
      return false;
    result = res.result;
    return true;
  }

  // The chain size (top height + 1); 0 when the node does not answer.
  uint64_t height() {
    dravenholt::COMMAND_RPC_GET_HEIGHT::response res;
    return call<dravenholt::COMMAND_RPC_GET_HEIGHT>("/getheight", {}, res) && res.status == "OK" ? res.height : 0;
  }
  dravenholt::COMMAND_RPC_GET_INFO::response info() {
    dravenholt::COMMAND_RPC_GET_INFO::response res;
    call<dravenholt::COMMAND_RPC_GET_INFO>("/getinfo", {}, res);
    return res;
  }
  // Synchronised with a peer: the calls that need it no longer answer BUSY.
  bool ready() {
    dravenholt::COMMAND_RPC_MINING_STATUS::response res;
    return call<dravenholt::COMMAND_RPC_MINING_STATUS>("/mining_status", {}, res) && res.status == "OK";
  }
  bool mining() {
    dravenholt::COMMAND_RPC_MINING_STATUS::response res;
    return call<dravenholt::COMMAND_RPC_MINING_STATUS>("/mining_status", {}, res) && res.active;
  }
  std::string top_id() {
    dravenholt::COMMAND_RPC_GET_LAST_BLOCK_HEADER::response res;
    json_rpc("getlastblockheader", std::list<std::string>(), res);
    return res.block_header.hash;
  }
  dravenholt::block_header_responce header_at(uint64_t height) {
    dravenholt::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request req;
    req.height = height;
    dravenholt::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response res;
    EXPECT_TRUE(json_rpc("getblockheaderbyheight", req, res) && res.status == "OK") << m_name << " height " << height;
    return res.block_header;
  }

  // Mines one block to the address from the node's own template (with its pool's transactions),
  // dated at timestamp when that is not 0. The chain stays at difficulty 1 (see the test), where
  // every nonce passes, so no hash is searched. False after a failure message.
  bool mine_block(const std::string& address, uint64_t timestamp = 0) {
    dravenholt::COMMAND_RPC_GETBLOCKTEMPLATE::request req;
    req.wallet_address = address;
    dravenholt::COMMAND_RPC_GETBLOCKTEMPLATE::response t;
    if (!json_rpc("getblocktemplate", req, t) || t.status != "OK") {
      ADD_FAILURE() << m_name << " getblocktemplate: " << t.status;
      return false;
    }
    EXPECT_EQ(1u, t.difficulty) << m_name << " left difficulty 1 at height " << t.height;
    std::string blob;
    dravenholt::block b;
    if (!keel::string_tools::parse_hexstr_to_binbuff(t.blocktemplate_blob, blob) ||
        !dravenholt::parse_and_validate_block_from_blob(blob, b)) {
      ADD_FAILURE() << m_name << ": a template that does not parse";
      return false;
    }
    if (timestamp) b.timestamp = timestamp;
    dravenholt::COMMAND_RPC_SUBMITBLOCK::response res;
    const std::vector<std::string> params = {keel::string_tools::buff_to_hex_nodelimer(dravenholt::block_to_blob(b))};
    if (!json_rpc("submitblock", params, res) || res.status != "OK") {
      ADD_FAILURE() << m_name << " submitblock at height " << t.height << ": " << res.status << "\n" << tail();
      return false;
    }
    return true;
  }
  bool mine_blocks(const std::string& address, size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (!mine_block(address)) return false;
    return true;
  }

private:
  std::string output_path() const { return m_data_dir + "/out." + std::to_string(m_runs) + ".log"; }

  std::string m_name;
  std::string m_data_dir;
  uint16_t m_p2p_port;
  uint16_t m_rpc_port;
  pid_t m_pid = -1;
  int m_runs = 0;
  keel::net_utils::http::http_simple_client m_client;
};

}  // namespace wallet_slow
