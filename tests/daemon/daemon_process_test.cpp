// The node program as a real process on loopback with a fresh data folder: start-up and
// shutdown lines in order on SIGINT and SIGTERM, its files stored and loadable afterwards.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "foundation/child_exit.h"
#include "foundation/temp_dir.h"

namespace {

// A dravenholtd child with its standard output and error read through a pipe.
class node_process {
public:
  node_process(const std::string& data_dir, const std::vector<std::string>& extra) {
    int out[2];
    EXPECT_EQ(0, ::pipe(out));
    std::vector<std::string> args = {DRAVENHOLTD_PATH, "--data-dir=" + data_dir, "--p2p-bind-ip=127.0.0.1",
                                     "--p2p-bind-port=0", "--rpc-bind-ip=127.0.0.1", "--rpc-bind-port=0",
                                     "--log-file=" + data_dir + "/dravenholtd.log"};
    for (const std::string& e : extra) {
      // An option given here replaces the default one of the same name.
      const std::string name = e.substr(0, e.find('='));
      for (auto it = args.begin() + 1; it != args.end();)
        it = it->compare(0, name.size() + 1, name + "=") == 0 ? args.erase(it) : it + 1;
      args.push_back(e);
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      const int null_in = ::open("/dev/null", O_RDONLY);
      ::dup2(null_in, 0);
      ::close(out[0]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    m_out = out[0];
  }
  ~node_process() {
    if (m_pid > 0 && !m_reaped) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }

  // Reads output until it holds text (true) or the time-out passes or the output ends.
  bool wait_for(const std::string& text, int timeout_ms = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (m_text.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{m_out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(m_out, buffer, sizeof(buffer));
      if (n <= 0) return m_text.find(text) != std::string::npos;
      m_text.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // The exit status once the process ends, after reading the rest of its output.
  int finish() {
    wait_for("\x01never\x01", 60000);
    int status = 0;
    EXPECT_TRUE(child_exited_within(m_pid, status, std::chrono::seconds(30))) << "the node did not end";
    m_reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void signal(int sig) { ::kill(m_pid, sig); }
  const std::string& text() const { return m_text; }

private:
  pid_t m_pid = -1;
  int m_out = -1;
  bool m_reaped = false;
  std::string m_text;
};

// True when every line appears in the text in the given order.
bool in_order(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    at = text.find(line, at);
    if (at == std::string::npos) return false;
    at += line.size();
  }
  return true;
}

TEST(daemon_process, starts_and_stops_in_order_on_sigint_and_sigterm_and_its_files_load_again) {
  for (const int sig : {SIGINT, SIGTERM}) {
    temp_dir dir;
    {
      node_process node(dir.str(), {"--no-console"});
      ASSERT_TRUE(node.wait_for("Starting p2p net loop...")) << node.text();
      node.signal(sig);
      EXPECT_EQ(0, node.finish()) << node.text();
      EXPECT_TRUE(in_order(node.text(), {"Starting...", "Initializing p2p server...", "P2p server initialized OK",
                                         "Initializing dravenholt protocol...", "Initializing core rpc server...",
                                         "Core rpc server initialized OK on port: ", "Initializing core...",
                                         "Core initialized OK", "Starting core rpc server...",
                                         "Core rpc server started ok", "Starting p2p net loop...",
                                         "p2p net loop stopped", "Stopping core rpc server...",
                                         "Deinitializing core...", "Deinitializing rpc server ...",
                                         "Deinitializing dravenholt_protocol...", "Deinitializing p2p...",
                                         "Node stopped."}))
          << node.text();
    }
    for (const char* file : {"blockchain.bin", "poolstate.bin", "p2pstate.bin"})
      EXPECT_TRUE(boost::filesystem::exists(dir / file)) << file;
    // A second start takes the files without complaint.
    node_process again(dir.str(), {"--no-console"});
    ASSERT_TRUE(again.wait_for("Starting p2p net loop...")) << again.text();
    again.signal(SIGTERM);
    EXPECT_EQ(0, again.finish());
    EXPECT_EQ(std::string::npos, again.text().find("moved it aside")) << again.text();
    EXPECT_EQ(std::string::npos, again.text().find("ERROR")) << again.text();
  }
}

// The number that follows the first occurrence of the label in the text ("" when none).
std::string number_after(const std::string& text, const std::string& label) {
  const size_t found = text.find(label);
  if (found == std::string::npos) return "";
  const size_t at = found + label.size();
  return text.substr(at, text.find_first_not_of("0123456789", at) - at);
}

// Each part that fails at start-up ends the process with status 1 and its own line, before
// anything is stored.
TEST(daemon_process, a_failed_start_up_gives_status_1_with_its_line_and_stores_nothing) {
  temp_dir first_dir;
  node_process first(first_dir.str(), {"--no-console"});
  ASSERT_TRUE(first.wait_for("Starting p2p net loop...")) << first.text();
  const std::string p2p_port = number_after(first.text(), "Net service binded on 127.0.0.1:");
  const std::string rpc_port = number_after(first.text(), "Core rpc server initialized OK on port: ");
  ASSERT_FALSE(p2p_port.empty() || rpc_port.empty()) << first.text();

  const char* const failure_lines[] = {"Failed to initialize p2p server.", "Failed to initialize core rpc server.",
                                       "Failed to initialize core\n"};
  struct row {
    const char* name;
    std::string option;
    const char* line;
  };
  const row rows[] = {{"P2P port in use", "--p2p-bind-port=" + p2p_port, failure_lines[0]},
                      {"RPC port in use", "--rpc-bind-port=" + rpc_port, failure_lines[1]},
                      {"core: a mining address that does not parse", "--start-mining=not-an-address", failure_lines[2]}};
  for (const row& r : rows) {
    temp_dir dir;
    node_process node(dir.str(), {"--no-console", r.option});
    EXPECT_EQ(1, node.finish()) << r.name << "\n" << node.text();
    for (const char* line : failure_lines)
      EXPECT_EQ(line == r.line, node.text().find(line) != std::string::npos) << r.name << ": " << line;
    EXPECT_EQ(std::string::npos, node.text().find("Starting p2p net loop...")) << r.name;
    for (const char* file : {"blockchain.bin", "poolstate.bin", "p2pstate.bin"})
      EXPECT_FALSE(boost::filesystem::exists(dir / file)) << r.name << ": " << file;
  }
  first.signal(SIGTERM);
  EXPECT_EQ(0, first.finish());
}

// A store that fails at shutdown makes the exit status 1. A folder stands where the file goes,
// which no rename replaces, whoever runs the test.
TEST(daemon_process, a_store_that_fails_at_shutdown_gives_status_1) {
  for (const char* file : {"blockchain.bin", "poolstate.bin", "p2pstate.bin"}) {
    temp_dir dir;
    node_process node(dir.str(), {"--no-console"});
    ASSERT_TRUE(node.wait_for("Starting p2p net loop...")) << node.text();
    boost::filesystem::remove(dir / file);
    boost::filesystem::create_directories(dir / file + "/in-the-way");
    node.signal(SIGTERM);
    EXPECT_EQ(1, node.finish()) << file << "\n" << node.text();
    EXPECT_NE(std::string::npos, node.text().find("The node stopped, but not everything could be stored"))
        << file << "\n" << node.text();
    EXPECT_EQ(std::string::npos, node.text().find("Node stopped.")) << file;
  }
}

TEST(daemon_process, version_help_and_bad_options) {
  struct row {
    std::vector<std::string> args;
    int status;
    const char* text;
  };
  const row rows[] = {{{"--version"}, 0, "dravenholt v0.8.9.65()"},
                      {{"--help"}, 1, "Allowed options"},
                      {{"--bogus"}, 1, "Failed to parse arguments: "}};
  for (const row& r : rows) {
    temp_dir dir;
    node_process node(dir.str(), r.args);
    EXPECT_EQ(r.status, node.finish()) << r.text;
    EXPECT_NE(std::string::npos, node.text().find(r.text)) << node.text();
  }
}

}  // namespace
