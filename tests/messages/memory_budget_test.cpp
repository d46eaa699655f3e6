// The largest messages that honest peers and nodes send still load under the reader's memory
// budget, and bodies built to grow when parsed are refused for every notification that carries
// lists, before any record is read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dravenholt_protocol/dravenholt_protocol_defs.h"
#include "foundation/hostile_documents.h"
#include "foundation/log_capture.h"
#include "message_test_support.h"
#include "rpc/core_rpc_server_commands_defs.h"

using namespace msg_test;
using namespace dravenholt;

namespace {

// Two tests drive message records through the binary document reader from opposite sides. The
// first builds big but plausible records, stores them, loads them again through from_binary and
// checks a count in the result, so a limit that is too tight fails here. The second hands bodies
// that expand on parsing to the same from_binary and expects a refusal with exactly one log line.
// The records have different types, so both tests hide them behind std::function to walk them as
// one table.
std::string bytes_of(size_t n, int seed) { return std::string(n, static_cast<char>(seed)); }

// A block with its transactions: the block blob lists the transactions' ids.
block_complete_entry block_with(int index, int txs, size_t tx_size) {
  block_complete_entry entry;
  // The blob grows by 32 bytes per transaction: 25 transactions give 150 + 800 = 950 bytes, and
  // none gives 150.
  entry.block = bytes_of(150 + 32 * static_cast<size_t>(txs), index);
  for (int t = 0; t < txs; ++t) entry.txs.push_back(bytes_of(tx_size, index + t));
  return entry;
}

// The payload is count * txs * tx_size: 200 blocks of 25 transactions of 180 bytes carry 900,000
// bytes of transactions, and 200 of 10 by 3000 carry 6,000,000.
std::list<block_complete_entry> blocks(int count, int txs, size_t tx_size) {
  std::list<block_complete_entry> out;
  for (int i = 0; i < count; ++i) out.push_back(block_with(i, txs, tx_size));
  return out;
}

struct legit_case {
  std::string name;
  std::function<bool()> stores_and_loads;
};

// Callers name t_record themselves, because it cannot be deduced from a lambda passed for a
// std::function parameter. The check looks into the loaded record, since a load that returns true
// could still have dropped elements.
template <class t_record>
legit_case legit(const std::string& name, const t_record& record, std::function<bool(const t_record&)> same,
                 bool json_too = false) {
  // Capturing by value gives the closure its own copies of the record and the check, so neither
  // depends on the caller's arguments staying alive.
  return {name, [=] {
            t_record from_bin{};
            if (!from_binary(to_binary(record), from_bin) || !same(from_bin)) return false;
            if (!json_too) return true;
            // A second fresh record, so that what the binary load left behind cannot satisfy the
            // JSON check.
            t_record from_text{};
            return from_json(to_json(record), from_text) && same(from_text);
          }};
}

}  // namespace

TEST(memory_budget, the_largest_honest_messages_load) {
  NOTIFY_RESPONSE_GET_OBJECTS::request empty_blocks;
  empty_blocks.blocks = blocks(200, 0, 0);
  NOTIFY_RESPONSE_GET_OBJECTS::request small_txs;
  small_txs.blocks = blocks(200, 25, 180);
  small_txs.txs = {bytes_of(180, 1), bytes_of(180, 2)};
  NOTIFY_RESPONSE_GET_OBJECTS::request large_txs;
  large_txs.blocks = blocks(200, 10, 3000);
  NOTIFY_NEW_TRANSACTIONS::request relay;
  for (int i = 0; i < 5000; ++i) relay.txs.push_back(bytes_of(180, i));
  COMMAND_RPC_GET_BLOCKS_FAST::response answer;
  answer.blocks = blocks(200, 25, 180);
  answer.status = "OK";
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response indexes;
  for (uint64_t i = 0; i < 20000; ++i) indexes.o_indexes.push_back(i);
  NOTIFY_RESPONSE_CHAIN_ENTRY::request chain;
  // The ids stay as resize leaves them; the check counts them and does not look at their values.
  chain.m_block_ids.resize(10000);
  COMMAND_RPC_GET_TRANSACTIONS::response txs;
  // 360 hex digits spell 180 bytes, the same size as the small transactions above.
  for (int i = 0; i < 2000; ++i) txs.txs_as_hex.push_back(std::string(360, 'a'));
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response outs;
  outs.outs.resize(100);  // amounts without outputs: small sections, the worst ratio an answer has

  const std::vector<legit_case> cases = {
      legit<NOTIFY_RESPONSE_GET_OBJECTS::request>("200 empty blocks", empty_blocks,
                                                  [](const auto& r) { return r.blocks.size() == 200; }),
      legit<NOTIFY_RESPONSE_GET_OBJECTS::request>("200 blocks of 25 small transactions", small_txs,
                                                  [](const auto& r) { return r.blocks.back().txs.size() == 25; }),
      legit<NOTIFY_RESPONSE_GET_OBJECTS::request>("200 blocks of 10 large transactions", large_txs,
                                                  [](const auto& r) { return r.blocks.back().txs.size() == 10; }),
      legit<NOTIFY_NEW_TRANSACTIONS::request>("5000 relayed transactions", relay,
                                              [](const auto& r) { return r.txs.size() == 5000; }),
      legit<COMMAND_RPC_GET_BLOCKS_FAST::response>("getblocks.bin answer of 200 blocks", answer,
                                                   [](const auto& r) { return r.blocks.size() == 200; }),
      legit<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response>(
          "20000 output indexes", indexes, [](const auto& r) { return r.o_indexes.size() == 20000; }),
      legit<NOTIFY_RESPONSE_CHAIN_ENTRY::request>("chain entry of 10000 ids", chain,
                                                  [](const auto& r) { return r.m_block_ids.size() == 10000; }),
      legit<COMMAND_RPC_GET_TRANSACTIONS::response>(
          "2000 transactions in hex", txs, [](const auto& r) { return r.txs_as_hex.size() == 2000; }, true),
      legit<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response>(
          "100 amounts without outputs", outs, [](const auto& r) { return r.outs.size() == 100; }),
  };
  // EXPECT lets the remaining cases run after one fails, so a single run shows which of the sizes
  // no longer fit.
  for (const legit_case& c : cases) EXPECT_TRUE(c.stores_and_loads()) << c.name;
}

// A megabyte of empty sections under each notification's own list key, as repeated attacks
// sent them; the binary shapes' other variants under one key.
TEST(memory_budget, bodies_that_grow_when_parsed_are_refused_for_every_list_notification) {
  // The key is the name under which that record stores its list, so the body sits where the record
  // itself would look.
  struct body_case {
    std::string name;
    std::string key;
    std::function<bool(const std::string&)> load;
  };
  // The record is copied into the closure, which must be mutable because from_binary writes into
  // that copy.
  auto loader = [](auto record) {
    return std::function<bool(const std::string&)>([record](const std::string& bytes) mutable {
      return from_binary(bytes, record);
    });
  };
  const body_case cases[] = {
      {"2001 new block", "b", loader(NOTIFY_NEW_BLOCK::request{})},
      {"2002 new transactions", "txs", loader(NOTIFY_NEW_TRANSACTIONS::request{})},
      {"2003 request objects", "blocks", loader(NOTIFY_REQUEST_GET_OBJECTS::request{})},
      {"2004 response objects", "blocks", loader(NOTIFY_RESPONSE_GET_OBJECTS::request{})},
      {"2006 request chain", "block_ids", loader(NOTIFY_REQUEST_CHAIN::request{})},
      {"getblocks.bin request", "block_ids", loader(COMMAND_RPC_GET_BLOCKS_FAST::request{})},
      {"getblocks.bin answer", "blocks", loader(COMMAND_RPC_GET_BLOCKS_FAST::response{})},
  };
  for (const body_case& c : cases) {
    const std::string body = hostile::binary_document(c.key, 0x8c, hostile::array_value(1000000, std::string(1, '\0')));
    // A new capture for each body keeps the line count below free of what earlier bodies logged.
    log_capture log(0);
    EXPECT_FALSE(c.load(body)) << c.name;
    const auto lines = log.lines();
    // This has to be an ASSERT, since the next check indexes lines[0].
    ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << log.text();
    // from_binary also returns false when the record rejects a parsed document, so the log text is
    // what ties the refusal to the reader's limit.
    EXPECT_NE(lines[0].find("bytes parsed"), std::string::npos) << lines[0];
  }
  // These bodies are checked for refusal and for a single log line, not for its wording, so the
  // shapes may be refused for different reasons.
  for (const hostile::document& d : hostile::binary_shapes(200000, "blocks")) {
    log_capture log(0);
    NOTIFY_RESPONSE_GET_OBJECTS::request record;
    EXPECT_FALSE(from_binary(d.bytes, record)) << d.name;
    EXPECT_EQ(log.lines().size(), 1u) << d.name << "\n" << log.text();
  }
}
