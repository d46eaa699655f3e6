// A node whose main chain a failed chain switch left damaged: it stops with status 1 and says
// why, and does not store the chain.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "chain/chain_fixture.h"
#include "dravenholt_core/blob_hashing.h"
#include "file_io_utils.h"
#include "foundation/temp_dir.h"
#include "string_tools.h"
#include "wallet_slow/node_harness.h"

namespace {

using namespace chain_test;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A chain file in dir whose next switch the node cannot undo: main block 102 spends an output
// of block 101 locked until a day from now, taken while the fixture's clock stood there. The side
// chain on block 100 has a101 and a102, which pays one unit too much; the returned block on a102
// makes the side chain the heavier one. Its switch fails at a102, and putting block 102 back
// fails too while the real clock is before the unlock time.
block store_chain_whose_switch_cannot_be_undone(const temp_dir& dir) {
  chain_fixture f;
  // Dated in the real past, so that the node takes blocks on top of them.
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  f.m_first_block_time = now - 86400;
  f.grow(100);
  f.add_spend_of_time_locked_output(now + 86400);

  auto store_side_block = [&](const block& side) {
    block_verification_context bvc;
    EXPECT_TRUE(f.intake(side, bvc));
    EXPECT_FALSE(bvc.m_added_to_main || bvc.m_verification_failed);
  };
  const block a101 = f.make_block_on(get_block_hash(f.m_chain.blocks().at(100).block));
  store_side_block(a101);
  block a102 = f.make_block_on(get_block_hash(a101));
  const crypto::hash a102_id = get_block_hash(a102);
  a102.miner_tx.vout[0].amount += 1;
  f.m_alt_generated[get_block_hash(a102)] = f.m_alt_generated.at(a102_id);
  store_side_block(a102);
  EXPECT_EQ(2u, f.m_chain.alternative_chains().size());
  const block a103 = f.make_block_on(get_block_hash(a102));
  EXPECT_TRUE(f.m_chain.init(dir.str()));
  EXPECT_TRUE(f.m_chain.store_blockchain());
  return a103;
}

TEST(daemon_process, a_chain_found_damaged_at_the_stop_gives_status_1) {
  temp_dir dir;
  const block heavier = store_chain_whose_switch_cannot_be_undone(dir);
  ASSERT_FALSE(HasFailure());
  std::string stored;
  ASSERT_TRUE(keel::file_io_utils::load_file_to_string(dir / "blockchain.bin", stored));

  wallet_slow::node_process node("node", dir.str());
  ASSERT_TRUE(node.start({})) << node.tail();
  ASSERT_TRUE(wallet_slow::wait_until([&] { return node.ready(); }, 60)) << node.tail();
  ASSERT_EQ(103u, node.height()) << node.tail();

  dravenholt::COMMAND_RPC_SUBMITBLOCK::response res;
  const std::vector<std::string> params = {keel::string_tools::buff_to_hex_nodelimer(block_to_blob(heavier))};
  node.json_rpc("submitblock", params, res);
  EXPECT_NE("OK", res.status);
  EXPECT_TRUE(has(node.tail(200), "the node must stop without storing it")) << node.tail(200);

  EXPECT_EQ(1, node.stop()) << node.tail(200);
  const std::string out = node.tail(200);
  EXPECT_TRUE(has(out, "The blockchain is damaged; the node stopped without trusting it")) << out;
  EXPECT_FALSE(has(out, "Node stopped.")) << out;
  std::string after;
  EXPECT_TRUE(keel::file_io_utils::load_file_to_string(dir / "blockchain.bin", after));
  EXPECT_TRUE(after == stored) << "the damaged chain was stored";
}

}  // namespace
