// Helpers of the front end tests: captured standard output, a port where nothing listens, a
// recorder of the wallet events and a node-backed front end with a scratch folder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "dravenholt_core/account_address.h"
#include "vedurorovora/simple_wallet.h"
#include "vedurorovora/wallet_callback.h"
#include "wallet/fake_node.h"
#include "wallet/wallet_test_support.h"

namespace frontend_tests {

// Everything written to standard output while an instance lives (one at a time).
class stdout_capture {
public:
  stdout_capture() { ::testing::internal::CaptureStdout(); }
  ~stdout_capture() {
    if (!m_taken) ::testing::internal::GetCapturedStdout();
  }
  stdout_capture(const stdout_capture&) = delete;
  stdout_capture& operator=(const stdout_capture&) = delete;
  std::string take() {
    m_taken = true;
    return ::testing::internal::GetCapturedStdout();
  }

private:
  bool m_taken = false;
};

// A loopback port held bound but not listening: a connect to it is refused at once.
class closed_port {
public:
  explicit closed_port(uint16_t port = 0) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    socklen_t size = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
  }
  ~closed_port() { ::close(m_fd); }
  closed_port(const closed_port&) = delete;
  closed_port& operator=(const closed_port&) = delete;
  bool bound() const { return m_bound; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
  int m_fd = -1;
  bool m_bound = false;
  uint16_t m_port = 0;
};

inline bool is_id_text(const std::string& id) { return std::regex_match(id, std::regex("<[0-9a-f]{64}>")); }

inline dravenholt::account_public_address parse_address(const std::string& text) {
  dravenholt::account_public_address address{};
  EXPECT_TRUE(dravenholt::get_account_address_from_str(address, text)) << text;
  return address;
}

// One recorded event: its kind and its arguments in order.
struct event_record {
  event_record(const std::string& k, uint64_t h, const std::string& i, uint64_t a = 0, uint64_t o = 0,
               const std::string& s = std::string())
      : kind(k), height(h), id(i), amount(a), out_index(o), spending_id(s) {}
  std::string kind;
  uint64_t height = 0;
  std::string id;
  uint64_t amount = 0;
  uint64_t out_index = 0;
  std::string spending_id;
};

class event_recorder : public WalletCallback {
public:
  void onNewBlock(uint64_t height, const std::string& block_id) override { add({"block", height, block_id}); }
  void onMoneyReceived(uint64_t height, const std::string& tx_id, uint64_t amount, uint64_t out_index) override {
    add({"received", height, tx_id, amount, out_index});
  }
  void onMoneySpent(uint64_t height, const std::string& paying_tx_id, uint64_t out_index,
                    const std::string& spending_tx_id, uint64_t amount) override {
    add({"spent", height, paying_tx_id, amount, out_index, spending_tx_id});
  }
  void onSkipTransaction(uint64_t height, const std::string& tx_id) override { add({"skipped", height, tx_id}); }

  std::vector<event_record> events() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
  }
  std::vector<event_record> of_kind(const std::string& kind) {
    std::vector<event_record> result;
    for (const event_record& e : events())
      if (e.kind == kind) result.push_back(e);
    return result;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_events.clear();
  }

private:
  void add(const event_record& e) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_events.push_back(e);
  }
  std::mutex m_lock;
  std::vector<event_record> m_events;
};

// A freshly generated wallet whose node address is a port where nothing listens.
struct wallet_without_node : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(port.bound());
    ASSERT_TRUE(wallet.new_wallet(dir.path("wallet"), "pw"));
  }
  closed_port port;
  wallet_tests::scratch_dir dir;
  event_recorder events;
  dravenholt::simple_wallet wallet{&events, port.address()};
};

}  // namespace frontend_tests
