// Transaction submission and mining control through a real client.
#include <gtest/gtest.h>

#include <mutex>

#include "dravenholt_core/account_address.h"
#include "foundation/log_capture.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_tests;
using keel::string_tools::buff_to_hex_nodelimer;

// Drives transaction submission and miner control over HTTP in three node states: before the first
// sync, synchronised, and while the chain is being stored. The fixture's tests share one node and
// one recorder that replaces its protocol handler, so relays pile up and pooled transactions stay
// from test to test. Tests therefore compare relay counts with a value read beforehand and give
// spend() different first arguments unless they want a conflict. The miner test has to leave the
// miner stopped, because it also expects to find it idle.
bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// Stands in for the protocol handler's relay, so a test sees what the RPC server sends on.
struct recording_protocol : public i_dravenholt_protocol {
  bool relay_block(NOTIFY_NEW_BLOCK::request&, dravenholt_connection_context&) override { return true; }
  // Stores the request and its context under one lock, so both vectors keep the same length and
  // last() can pair their final elements. The lock is needed because the server answers on its own
  // threads while the test thread reads.
  bool relay_transactions(NOTIFY_NEW_TRANSACTIONS::request& arg, dravenholt_connection_context& context) override {
    std::lock_guard<std::mutex> guard(m_lock);
    txs.push_back(arg);
    contexts.push_back(context);
    return true;
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(m_lock);
    return txs.size();
  }
  // The last relay's transactions and whether its context names no connection.
  std::pair<std::list<blobdata>, bool> last() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Calling back() on an empty vector is undefined, so a caller must first know that a relay was
    // recorded. The result is a copy, usable after the lock is released.
    return {txs.back().txs, contexts.back().m_connection_id.is_nil()};
  }

  std::mutex m_lock;
  std::vector<NOTIFY_NEW_TRANSACTIONS::request> txs;
  std::vector<dravenholt_connection_context> contexts;
};

// A rejected transaction is still answered with HTTP 200, so tests must read the outcome from this
// member and not from the HTTP code.
std::string status_of(const http_answer& a) { return json_answer(a.body).str("status"); }

// The text is pasted in without JSON escaping, so it must not contain quotes or backslashes.
std::string send_tx_body(const std::string& hex) { return "{\"tx_as_hex\":\"" + hex + "\"}"; }

// The count is 64 bits wide so that a test can send 1ull << 63 unchanged.
std::string start_body(const std::string& address, uint64_t threads) {
  return "{\"miner_address\":\"" + address + "\",\"threads_count\":" + std::to_string(threads) + "}";
}

TEST(rpc_mining_unsynced, state_changing_calls_wait_for_the_first_sync_but_stop_does_not) {
  rpc_node n;
  http_client client(n.port());
  const std::string address = get_account_address_as_str(make_account().m_account_address);
  // The answer is BUSY and not a verdict on the blob, so the sync state decides before the
  // transaction does.
  EXPECT_EQ("BUSY", status_of(client.post("/sendrawtransaction", send_tx_body("00"))));
  EXPECT_EQ("BUSY", status_of(client.post("/start_mining", start_body(address, 1))));
  EXPECT_EQ("BUSY", status_of(client.post("/mining_status", "")));
  // Stopping is answered OK even though this node never started mining.
  EXPECT_EQ("OK", status_of(client.post("/stop_mining", "")));
  EXPECT_FALSE(n.c.get_miner().is_mining());
}

class rpc_mining : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_node = new rpc_node();
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(s_node->mine());
    // Without this step submission and mining would be answered BUSY, as the unsynced test shows.
    s_node->synchronise();
    s_node->c.set_dravenholt_protocol(&s_relays);
  }
  static void TearDownTestSuite() {
    // Undoes the swap made in SetUpTestSuite while the node still exists.
    s_node->c.set_dravenholt_protocol(&s_node->handler);
    delete s_node;
    s_node = nullptr;
  }
  static rpc_node* s_node;
  // Static storage lets the recorder outlive the node that is given its address.
  static recording_protocol s_relays;
};
rpc_node* rpc_mining::s_node = nullptr;
recording_protocol rpc_mining::s_relays;

TEST_F(rpc_mining, a_transaction_is_pooled_and_relayed_once) {
  http_client client(s_node->port());
  const transaction tx = s_node->spend(2, 1000000);
  const blobdata blob = tx_to_blob(tx);
  // The recorder is shared, so only the difference from this value belongs to this test.
  const size_t relayed_before = s_relays.count();
  const http_answer a = client.post("/sendrawtransaction", send_tx_body(buff_to_hex_nodelimer(blob)));
  ASSERT_EQ(200, a.status);
  EXPECT_EQ("application/json", a.field("Content-Type"));
  EXPECT_EQ("OK", status_of(a));
  ASSERT_EQ(relayed_before + 1, s_relays.count());
  const auto relayed = s_relays.last();
  ASSERT_EQ(1u, relayed.first.size());
  EXPECT_EQ(blob, relayed.first.front()) << "the blob exactly as received";
  EXPECT_TRUE(relayed.second) << "a context of no connection: every peer";
  std::list<transaction> pool;
  s_node->c.get_pool_transactions(pool);
  bool pooled = false;
  // Searches by hash, since other tests may leave their transactions in the same pool.
  for (const transaction& p : pool) pooled = pooled || get_transaction_hash(p) == get_transaction_hash(tx);
  EXPECT_TRUE(pooled);

  log_capture log(0);
  // Sending the same blob again is not a failure, but it gets its own status and adds no relay.
  EXPECT_EQ("Not relayed", status_of(client.post("/sendrawtransaction", send_tx_body(buff_to_hex_nodelimer(blob)))));
  EXPECT_TRUE(has(log.text(), "[on_send_raw_tx]: tx accepted, but not relayed"));
  EXPECT_EQ(relayed_before + 1, s_relays.count());
}

TEST_F(rpc_mining, transactions_that_fail_are_answered_failed_and_not_relayed) {
  http_client client(s_node->port());
  const transaction first = s_node->spend(3, 1000000);
  // Same first argument as above with another amount, which gives two different transactions that
  // compete for one input. Only the one submitted first can be accepted.
  const transaction double_spend = s_node->spend(3, 2000000);
  ASSERT_EQ("OK", status_of(client.post("/sendrawtransaction", send_tx_body(buff_to_hex_nodelimer(tx_to_blob(first))))));
  // Read after the accepted submission, whose own relay must not be counted against the failing
  // rows.
  const size_t relayed_before = s_relays.count();
  struct row {
    std::string hex;
    std::string log_text;
  };
  // "0g" fails in hex decoding, while "abc" and the empty text get past it and fail in processing,
  // as the expected log lines show.
  const row rows[] = {
      {buff_to_hex_nodelimer(tx_to_blob(double_spend)), "[on_send_raw_tx]: "},
      {"0g", "[on_send_raw_tx]: Failed to parse tx from hexbuff: 0g"},
      {"abc", "[on_send_raw_tx]: Failed to process tx"},
      {"", "[on_send_raw_tx]: Failed to process tx"},
  };
  for (const row& r : rows) {
    log_capture log(0);
    const http_answer a = client.post("/sendrawtransaction", send_tx_body(r.hex));
    ASSERT_EQ(200, a.status) << r.hex;
    EXPECT_EQ("Failed", status_of(a)) << r.hex;
    EXPECT_TRUE(has(log.text(), r.log_text)) << r.hex << "\n" << log.text();
  }
  EXPECT_EQ(relayed_before, s_relays.count());
}

TEST_F(rpc_mining, the_miner_starts_once_reports_and_stops) {
  http_client client(s_node->port());
  const account_keys acc = make_account();
  const std::string address = get_account_address_as_str(acc.m_account_address);

  json_answer idle(client.post("/mining_status", "").body);
  EXPECT_EQ("OK", idle.str("status"));
  EXPECT_EQ("bool", idle.kind("active"));
  EXPECT_FALSE(idle.flag("active"));
  EXPECT_EQ(0, idle.num("speed"));
  EXPECT_EQ(0, idle.num("threads_count"));
  EXPECT_EQ("", idle.str("address"));

  struct row {
    std::string body;
    std::string status;
  };
  // The last character changed, which breaks the checksum; the random address may end in 'x'.
  std::string broken = address;
  broken.back() = broken.back() == 'x' ? 'y' : 'x';
  // The first two rows pair a bad address with a good thread count, the other three a good address
  // with a bad count, so each status has one cause. 1ull << 63 is 9223372036854775808, one more
  // than an int64_t can hold.
  const row refused[] = {
      {start_body("nonsense", 1), "Failed, wrong address"},
      {start_body(broken, 1), "Failed, wrong address"},
      {start_body(address, 0), "Failed, mining not started"},
      {start_body(address, 1000000), "Failed, mining not started"},
      {start_body(address, 1ull << 63), "Failed, mining not started"},
  };
  for (const row& r : refused) {
    log_capture quiet(-1);
    EXPECT_EQ(r.status, status_of(client.post("/start_mining", r.body))) << r.body;
    EXPECT_FALSE(s_node->c.get_miner().is_mining()) << r.body;
  }

  ASSERT_EQ("OK", status_of(client.post("/start_mining", start_body(address, 1))));
  {
    log_capture quiet(-1);
    // A second start is refused even with identical arguments, and the status query below shows
    // that the first run goes on.
    EXPECT_EQ("Failed, mining not started", status_of(client.post("/start_mining", start_body(address, 1))));
  }
  json_answer mining(client.post("/mining_status", "").body);
  EXPECT_TRUE(mining.flag("active"));
  EXPECT_EQ(1, mining.num("threads_count"));
  EXPECT_EQ(address, mining.str("address"));
  // Only the type is checked, because the speed depends on the machine and the moment.
  EXPECT_EQ("number", mining.kind("speed"));

  EXPECT_EQ("OK", status_of(client.post("/stop_mining", "")));
  EXPECT_FALSE(s_node->c.get_miner().is_mining());
  EXPECT_FALSE(json_answer(client.post("/mining_status", "").body).flag("active"));
}

TEST_F(rpc_mining, while_the_chain_is_stored_only_stop_is_served) {
  http_client client(s_node->port());
  // Declared before the storing loop and so destroyed after it, which keeps the capture in place
  // until the loop has ended.
  log_capture quiet(-1);
  storing_loop storing(s_node->c);
  const char* uris[] = {"/sendrawtransaction", "/start_mining", "/mining_status"};
  for (const char* uri : uris) {
    // One request could arrive between two stores, so it is repeated until BUSY is seen.
    const http_answer a =
        ask_until([&] { return client.post(uri, "{}"); }, [](http_answer& x) { return status_of(x) == "BUSY"; });
    EXPECT_EQ("BUSY", status_of(a)) << uri;
  }
  // Asked once without repeating, since stopping must work whether or not a store is in progress.
  EXPECT_EQ("OK", status_of(client.post("/stop_mining", "")));
}

}  // namespace
