/*
 * Builds the first block of the chain from built-in constants: the coinbase is decoded from hex,
 * the header fields are filled in, and one proof-of-work hash is computed over the result.
 */
#include "dravenholt_core/genesis.h"

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/miner.h"
#include "misc_log.h"
#include "string_tools.h"

namespace dravenholt {

bool generate_genesis_block(block& bl) {
  // Drops whatever the caller's block held, so fields not set below keep their defaults.
  bl = block();

  blobdata tx_bl;
  const bool hex_ok = keel::string_tools::parse_hexstr_to_binbuff(GENESIS_COINBASE_TX_HEX, tx_bl);
  CHECK_AND_ASSERT_MES(hex_ok && parse_and_validate_tx_from_blob(tx_bl, bl.miner_tx), false,
                       "failed to parse coinbase tx from hard coded blob");

  bl.major_version = GENESIS_MAJOR_VERSION;
  bl.minor_version = GENESIS_MINOR_VERSION;
  bl.timestamp = GENESIS_TIMESTAMP;
  bl.nonce = GENESIS_NONCE;
  // Difficulty 1 accepts the first hash, so the nonce stays as set.
  miner::find_nonce_for_given_block(bl, 1, 0);
  return true;
}

}  // namespace dravenholt
