/*
 * Pins down how a checkpoint table judges blocks: which heights lie in its zone, whether a block's
 * id matches the pinned one, and from which height a fork may still start. Each test fills its own
 * table through add_checkpoint and then queries it, so the tests share nothing but the constant
 * id. Where a refusal is logged, the log text is checked along with the returned value.
 */
#include <gtest/gtest.h>

#include <string>

#include "dravenholt_core/checkpoints.h"
#include "dravenholt_core/consensus_config.h"
#include "foundation/log_capture.h"
#include "string_tools.h"

namespace {

using dravenholt::checkpoints;

const std::string id_hex = "3a12dd6c1a70aa2b94522c11f0b11d416e774c59daeab90e0d9c4287049a61e9";

crypto::hash id_of(const std::string& hex) {
  crypto::hash h;
  EXPECT_TRUE(keel::string_tools::hex_to_pod(hex, h));
  return h;
}

TEST(rules_checkpoints, empty_table_allows_everything_above_genesis) {
  const checkpoints table;
  for (uint64_t height : {uint64_t(0), uint64_t(1), uint64_t(22400), UINT64_MAX}) {
    EXPECT_FALSE(table.is_in_checkpoint_zone(height)) << height;
    // Starts as true so that the check must clear it; a call that left the flag alone would fail
    // here.
    bool is_checkpoint = true;
    EXPECT_TRUE(table.check_block(height, crypto::hash{}, is_checkpoint)) << height;
    EXPECT_FALSE(is_checkpoint);
  }
  // The first argument is the chain's height, the second the alternative block's. Height 0 is
  // refused even without checkpoints, since a block there would replace genesis.
  EXPECT_FALSE(table.is_alternative_block_allowed(100, 0));
  EXPECT_TRUE(table.is_alternative_block_allowed(100, 1));
  EXPECT_TRUE(table.is_alternative_block_allowed(0, 5));
}

TEST(rules_checkpoints, zone_and_block_checks) {
  checkpoints table;
  ASSERT_TRUE(table.add_checkpoint(22400, id_hex));
  EXPECT_TRUE(table.is_in_checkpoint_zone(0));
  EXPECT_TRUE(table.is_in_checkpoint_zone(22400));
  EXPECT_FALSE(table.is_in_checkpoint_zone(22401));

  bool is_checkpoint = false;
  {
    log_capture log(0);
    EXPECT_TRUE(table.check_block(22400, id_of(id_hex), is_checkpoint));
    EXPECT_TRUE(is_checkpoint);
    EXPECT_EQ("CHECKPOINT PASSED FOR HEIGHT 22400 <" + id_hex + ">\n", log.text());
  }
  {
    log_capture log(0);
    crypto::hash other = id_of(id_hex);
    // A single changed bit in the last byte is enough for a mismatch. The flag still comes back
    // true: it tells that the height is pinned, not that the block passed.
    other.data[31] ^= 1;
    EXPECT_FALSE(table.check_block(22400, other, is_checkpoint));
    EXPECT_TRUE(is_checkpoint);
    const std::string expected = "CHECKPOINT FAILED FOR HEIGHT 22400. EXPECTED HASH: <" + id_hex +
                                 ">, FETCHED HASH: <" + keel::string_tools::pod_to_hex(other) + ">\n";
    const std::string text = log.text();
    // The source position after the file name is left out of the comparison, so only the start and
    // the end of the line are matched.
    EXPECT_EQ(0u, text.find("ERROR src/dravenholt_core/checkpoints.cpp:")) << text;
    EXPECT_EQ(expected, text.substr(text.size() - expected.size())) << text;
  }
  EXPECT_TRUE(table.check_block(22399, crypto::hash{}, is_checkpoint));
  EXPECT_FALSE(is_checkpoint);
  EXPECT_TRUE(table.check_block(22401, crypto::hash{}));
}

TEST(rules_checkpoints, no_fork_at_or_below_a_passed_checkpoint) {
  checkpoints table;
  ASSERT_TRUE(table.add_checkpoint(22400, id_hex));
  for (uint64_t block_height : {1, 100, 22399, 22400}) EXPECT_FALSE(table.is_alternative_block_allowed(30000, block_height));
  EXPECT_TRUE(table.is_alternative_block_allowed(30000, 22401));
  EXPECT_TRUE(table.is_alternative_block_allowed(30000, 29999));
  EXPECT_FALSE(table.is_alternative_block_allowed(30000, 0));
  // At chain height 22399 the checkpoint is not reached yet, so it blocks nothing; at 22400, the
  // next line, it already counts as passed.
  for (uint64_t block_height : {1, 100, 22400}) EXPECT_TRUE(table.is_alternative_block_allowed(22399, block_height));
  EXPECT_FALSE(table.is_alternative_block_allowed(22400, 22400));

  // With two checkpoints the newest passed one counts.
  ASSERT_TRUE(table.add_checkpoint(100, id_hex));
  // A chain at 22399 has passed 100 but not 22400, so forks are closed up to 100 and open from
  // 101.
  EXPECT_FALSE(table.is_alternative_block_allowed(22399, 100));
  EXPECT_TRUE(table.is_alternative_block_allowed(22399, 101));
}

TEST(rules_checkpoints, malformed_or_duplicate_ids_are_refused) {
  checkpoints table;
  const std::string bad[] = {
      id_hex.substr(0, 63),
      id_hex + "0",
      id_hex.substr(0, 62),
      id_hex.substr(0, 63) + "g",
      "",
  };
  for (const std::string& text : bad) {
    log_capture log(0);
    EXPECT_FALSE(table.add_checkpoint(1, text)) << text;
    EXPECT_NE(std::string::npos, log.text().find("WRONG HASH IN CHECKPOINTS!!!")) << text;
  }
  // Had one of the refused ids been stored at height 1, height 0 would now be in the zone.
  EXPECT_FALSE(table.is_in_checkpoint_zone(0));

  ASSERT_TRUE(table.add_checkpoint(22400, id_hex));
  log_capture log(0);
  // A second entry for a height is refused even with the same id, and the first id stays in force,
  // as the last check shows.
  EXPECT_FALSE(table.add_checkpoint(22400, id_hex));
  EXPECT_NE(std::string::npos, log.text().find("WRONG HASH IN CHECKPOINTS!!!"));
  EXPECT_FALSE(table.add_checkpoint(22400, std::string(64, '0')));
  EXPECT_TRUE(table.check_block(22400, id_of(id_hex)));
}

TEST(rules_checkpoints, the_network_table_holds_only_blocks_the_network_has) {
  // No block of this network has been pinned yet: the table stays empty, so no height is in the
  // checkpoint zone and every block is checked for proof of work.
  checkpoints table;
  EXPECT_TRUE(dravenholt::add_network_checkpoints(table));
  EXPECT_FALSE(table.is_in_checkpoint_zone(0));
  EXPECT_FALSE(table.is_in_checkpoint_zone(22400));
  bool is_a_checkpoint = true;
  EXPECT_TRUE(table.check_block(22400, id_of(std::string(64, 'a')), is_a_checkpoint));
  EXPECT_FALSE(is_a_checkpoint);
}

}  // namespace
