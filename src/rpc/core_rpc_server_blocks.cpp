// JSON-RPC methods of miners, pools and explorers: chain height, block id by height, block
// templates and their submission, block headers.
#include <cstring>

#include "dravenholt_core/account_address.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/parse_hash.h"
#include "dravenholt_core/serialization/varint.h"
#include "dravenholt_core/tx_extra.h"
#include "misc_log.h"
#include "rpc/core_rpc_server.h"
#include "string_tools.h"

namespace dravenholt {

namespace {

// Error codes of the methods; the map's own are the JSON-RPC ones.
constexpr int64_t CORE_RPC_ERROR_CODE_WRONG_PARAM = -1;
constexpr int64_t CORE_RPC_ERROR_CODE_TOO_BIG_HEIGHT = -2;
constexpr int64_t CORE_RPC_ERROR_CODE_TOO_BIG_RESERVE_SIZE = -3;
constexpr int64_t CORE_RPC_ERROR_CODE_WRONG_WALLET_ADDRESS = -4;
constexpr int64_t CORE_RPC_ERROR_CODE_INTERNAL_ERROR = -5;
constexpr int64_t CORE_RPC_ERROR_CODE_WRONG_BLOCKBLOB = -6;
constexpr int64_t CORE_RPC_ERROR_CODE_BLOCK_NOT_ACCEPTED = -7;
constexpr int64_t CORE_RPC_ERROR_CODE_CORE_BUSY = -9;

// The most a coinbase's extra nonce holds.
constexpr uint64_t MAX_RESERVE_SIZE = 255;

// Lets a handler refuse in a single return statement. The code and message reach the client
// because serve_method copies them into the error answer when a handler with an error object
// returns false.
bool fail(keel::json_rpc::error& error_resp, int64_t code, const std::string& message) {
  error_resp.code = code;
  error_resp.message = message;
  return false;
}

}  // namespace

// memchr jumps to the next place where the pattern's first byte occurs and memcmp then tests the
// whole pattern there. Looking for "abd" in "abcabd", last is offset 3; the candidate at 0 fails,
// the search goes on from 1, finds the next "a" at 3 and returns 3.
uint64_t slow_memmem(const void* buffer, uint64_t buffer_length, const void* pattern, uint64_t pattern_length) {
  // Must come first: an empty pattern has no first byte to read, and a pattern longer than the
  // buffer would make the unsigned subtraction for last wrap.
  if (pattern_length == 0 || pattern_length > buffer_length) return 0;
  const char* const start = static_cast<const char*>(buffer);
  const char* const last = start + (buffer_length - pattern_length);
  const char first_byte = *static_cast<const char*>(pattern);
  for (const char* at = start; at <= last; ++at) {
    // The count reaches from at to last inclusive, so each hit still has pattern_length bytes
    // behind it for memcmp to read.
    at = static_cast<const char*>(std::memchr(at, first_byte, static_cast<size_t>(last - at) + 1));
    if (at == nullptr) return 0;
    if (std::memcmp(at, pattern, static_cast<size_t>(pattern_length)) == 0) return static_cast<uint64_t>(at - start);
  }
  return 0;
}

uint64_t core_rpc_server::get_block_reward(const block& blk) {
  uint64_t reward = 0;
  for (const tx_out& out : blk.miner_tx.vout) reward += out.amount;
  return reward;
}

// Only the header fields and the coinbase are read from blk. Height, hash, side-chain status and
// difficulty are the caller's, who has them from the store. The result is constant, so the callers
// do not test it.
bool core_rpc_server::fill_block_header_responce(const block& blk, bool orphan_status, uint64_t height,
                                                 const crypto::hash& hash, difficulty_type difficulty,
                                                 block_header_responce& responce) {
  responce.major_version = blk.major_version;
  responce.minor_version = blk.minor_version;
  responce.timestamp = blk.timestamp;
  responce.prev_hash = keel::string_tools::pod_to_hex(blk.prev_id);
  responce.nonce = blk.nonce;
  responce.orphan_status = orphan_status;
  responce.height = height;
  // A side block may stand at or above the main chain's top: it is not buried by anything.
  const uint64_t chain_height = m_core.get_current_blockchain_height();
  // The chain height is a count of blocks, so the top block stands at count - 1. With 100 blocks,
  // height 99 gives depth 0 and height 90 gives 9. Without the test, a height of 100 or more would
  // wrap the unsigned subtraction to a huge depth.
  responce.depth = height < chain_height ? chain_height - height - 1 : 0;
  responce.hash = keel::string_tools::pod_to_hex(hash);
  responce.difficulty = difficulty;
  responce.reward = get_block_reward(blk);
  return true;
}

// Has no error object, so a busy core is told through "status" with a true result; the map would
// turn a false one into the general -32603.
bool core_rpc_server::on_getblockcount(const COMMAND_RPC_GETBLOCKCOUNT::request&,
                                       COMMAND_RPC_GETBLOCKCOUNT::response& res, connection_context&) {
  // Despite its name, check_core_busy is true when the core can answer. It does not ask for a
  // synchronised node, so the count may be that of a chain still catching up.
  if (!check_core_busy()) {
    res.status = CORE_RPC_STATUS_BUSY;
    return true;
  }
  res.count = m_core.get_current_blockchain_height();
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

// Params are a bare array with one height and the result is a bare hex string, so there is no
// "status" field and every refusal goes through error_resp.
bool core_rpc_server::on_getblockhash(const std::vector<uint64_t>& req, std::string& res,
                                      keel::json_rpc::error& error_resp, connection_context&) {
  if (!check_core_busy()) return fail(error_resp, CORE_RPC_ERROR_CODE_CORE_BUSY, "Core is busy");
  // Guards the req[0] below; an empty or longer list is refused alike.
  if (req.size() != 1) return fail(error_resp, CORE_RPC_ERROR_CODE_WRONG_PARAM, "Wrong parameters, expected height");
  const uint64_t h = req[0];
  // Equality is refused too, as heights start at 0: with 100 blocks, 99 is the last one served.
  if (m_core.get_current_blockchain_height() <= h)
    return fail(error_resp, CORE_RPC_ERROR_CODE_TOO_BIG_HEIGHT,
                "To big height: " + std::to_string(h) +
                    ", current blockchain height = " + std::to_string(m_core.get_current_blockchain_height()));
  res = keel::string_tools::pod_to_hex(m_core.get_block_id_by_height(h));
  return true;
}

// Has the core build a block paying to the given address, then works out where in its binary form
// the reserved bytes lie, so that a pool can vary them without parsing the block. The tx public
// key in the coinbase extra serves as the landmark for that.
bool core_rpc_server::on_getblocktemplate(const COMMAND_RPC_GETBLOCKTEMPLATE::request& req,
                                          COMMAND_RPC_GETBLOCKTEMPLATE::response& res,
                                          keel::json_rpc::error& error_resp, connection_context&) {
  if (!check_core_ready()) return fail(error_resp, CORE_RPC_ERROR_CODE_CORE_BUSY, "Core is busy");
  // Tested before the reserve is allocated, so a client's number never sizes a buffer above 255
  // bytes.
  if (req.reserve_size > MAX_RESERVE_SIZE)
    return fail(error_resp, CORE_RPC_ERROR_CODE_TOO_BIG_RESERVE_SIZE, "To big reserved size, maximum 255");
  account_public_address acc{};
  if (req.wallet_address.empty() || !get_account_address_from_str(acc, req.wallet_address))
    return fail(error_resp, CORE_RPC_ERROR_CODE_WRONG_WALLET_ADDRESS, "Failed to parse wallet address");

  const char* const internal_error = "Internal error: failed to create block template";
  block b{};
  // Zero bytes keep the place that the client later fills at reserved_offset; a size of 0 gives an
  // empty string.
  const blobdata reserved(static_cast<size_t>(req.reserve_size), '\0');
  difficulty_type difficulty = 0;
  // Writes the height straight into res. On any later failure that does no harm, since
  // serve_method sends only the error and drops the result.
  if (!m_core.get_block_template(b, acc, difficulty, res.height, reserved)) {
    LOG_ERROR("Failed to create block template");
    return fail(error_resp, CORE_RPC_ERROR_CODE_INTERNAL_ERROR, internal_error);
  }
  res.difficulty = difficulty;
  const blobdata block_blob = block_to_blob(b);
  const crypto::public_key tx_pub_key = get_tx_pub_key_from_extra(b.miner_tx);
  if (tx_pub_key == null_pkey) {
    LOG_ERROR("Failed to  tx pub key in coinbase extra");
    return fail(error_resp, CORE_RPC_ERROR_CODE_INTERNAL_ERROR, internal_error);
  }
  const uint64_t key_offset = slow_memmem(block_blob.data(), block_blob.size(), &tx_pub_key, sizeof(tx_pub_key));
  // slow_memmem also returns 0 for a match at the very start, so 0 is taken as a miss in either
  // case.
  if (key_offset == 0) {
    LOG_ERROR("Failed to find tx pub key in blockblob");
    return fail(error_resp, CORE_RPC_ERROR_CODE_INTERNAL_ERROR, internal_error);
  }
  // Behind the key: the nonce's tag and its length as a varint (two bytes from 128 on), then the
  // reserved bytes. An empty reserve has no nonce field: the offset is just past the key.
  res.reserved_offset = key_offset + sizeof(tx_pub_key);
  // With the 32-byte key at offset 100, a reserve of 60 starts at 100 + 32 + 1 + 1 = 134, a
  // reserve of 200 at 135 because its length takes two varint bytes, and an empty one gives 132.
  if (req.reserve_size > 0) res.reserved_offset += 1 + tools::get_varint_data(req.reserve_size).size();
  // A range check only: the reserved bytes may end exactly at the blob's end but not beyond it. It
  // does not look at the bytes themselves.
  if (res.reserved_offset + req.reserve_size > block_blob.size()) {
    LOG_ERROR("Failed to calculate offset for ");
    return fail(error_resp, CORE_RPC_ERROR_CODE_INTERNAL_ERROR, internal_error);
  }
  // reserved_offset counts bytes of the binary blob, not hex digits: offset 134 is digit 268 of
  // this string.
  res.blocktemplate_blob = keel::string_tools::buff_to_hex_nodelimer(block_blob);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool core_rpc_server::on_submitblock(const COMMAND_RPC_SUBMITBLOCK::request& req,
                                     COMMAND_RPC_SUBMITBLOCK::response& res, keel::json_rpc::error& error_resp,
                                     connection_context&) {
  // Unlike getblocktemplate, which gives error -9 here, this answers "BUSY" as a normal result, so
  // a client has to look at "status" as well as at the error.
  if (!check_core_ready()) {
    res.status = CORE_RPC_STATUS_BUSY;
    return true;
  }
  if (req.size() != 1) return fail(error_resp, CORE_RPC_ERROR_CODE_WRONG_PARAM, "Wrong param");
  blobdata blockblob;
  if (!keel::string_tools::parse_hexstr_to_binbuff(req[0], blockblob))
    return fail(error_resp, CORE_RPC_ERROR_CODE_WRONG_BLOCKBLOB, "Wrong block blob");
  block_verification_context bvc{};
  m_core.handle_incoming_block(blockblob, bvc, true);
  // The verdict is read from bvc, not from the call's return value. Whatever kept the block off
  // the main chain, the client sees the same -7.
  if (!bvc.m_added_to_main) return fail(error_resp, CORE_RPC_ERROR_CODE_BLOCK_NOT_ACCEPTED, "Block not accepted");
  block b{};
  // The core was given only the blob, so it is parsed again to have a block to announce. If that
  // fails, just the notice is skipped: the block is already on the main chain and the answer stays
  // OK.
  if (parse_and_validate_block_from_blob(blockblob, b)) m_core.notify_new_block(b);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool core_rpc_server::on_get_last_block_header(const COMMAND_RPC_GET_LAST_BLOCK_HEADER::request&,
                                               COMMAND_RPC_GET_LAST_BLOCK_HEADER::response& res,
                                               keel::json_rpc::error& error_resp, connection_context&) {
  if (!check_core_busy()) return fail(error_resp, CORE_RPC_ERROR_CODE_CORE_BUSY, "Core is busy.");
  uint64_t last_block_height = 0;
  crypto::hash last_block_hash{};
  if (!m_core.get_blockchain_top(last_block_height, last_block_hash))
    return fail(error_resp, CORE_RPC_ERROR_CODE_INTERNAL_ERROR, "Internal error: can't get last block hash.");
  block last_block{};
  uint64_t height = 0;
  bool alternative = false;
  difficulty_type difficulty = 0;
  // Looked up by the id just fetched rather than by height, so a block arriving between the two
  // calls cannot be reported in place of this one.
  if (!m_core.get_blockchain_storage().get_block_by_hash(last_block_hash, last_block, height, alternative,
                                                         difficulty))
    return fail(error_resp, CORE_RPC_ERROR_CODE_INTERNAL_ERROR, "Internal error: can't get last block.");
  fill_block_header_responce(last_block, alternative, last_block_height, last_block_hash, difficulty,
                             res.block_header);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool core_rpc_server::on_get_block_header_by_hash(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request& req,
                                                  COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response& res,
                                                  keel::json_rpc::error& error_resp, connection_context&) {
  if (!check_core_busy()) return fail(error_resp, CORE_RPC_ERROR_CODE_CORE_BUSY, "Core is busy.");
  crypto::hash block_hash{};
  if (!parse_hash256(req.hash, block_hash))
    return fail(error_resp, CORE_RPC_ERROR_CODE_WRONG_PARAM,
                "Failed to parse hex representation of block hash. Hex = " + req.hash + ".");
  block blk{};
  uint64_t height = 0;
  bool alternative = false;
  difficulty_type difficulty = 0;
  // A well-formed id that the store cannot find ends here with -5; -1 is kept for text that is not
  // a hash.
  if (!m_core.get_blockchain_storage().get_block_by_hash(block_hash, blk, height, alternative, difficulty))
    return fail(error_resp, CORE_RPC_ERROR_CODE_INTERNAL_ERROR,
                "Internal error: can't get block by hash. Hash = " + req.hash + ".");
  // The emptiness test has to precede front(), which is undefined on an empty list. The height
  // reported below is the store's, not one taken from this input.
  if (blk.miner_tx.vin.empty() || blk.miner_tx.vin.front().type() != typeid(txin_gen))
    return fail(error_resp, CORE_RPC_ERROR_CODE_INTERNAL_ERROR,
                "Internal error: coinbase transaction in the block has the wrong type");
  // A lookup by id can yield a side block, so alternative may be true here and the height may lie
  // at or above the main chain's top.
  fill_block_header_responce(blk, alternative, height, block_hash, difficulty, res.block_header);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool core_rpc_server::on_get_block_header_by_height(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request& req,
                                                    COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response& res,
                                                    keel::json_rpc::error& error_resp, connection_context&) {
  if (!check_core_busy()) return fail(error_resp, CORE_RPC_ERROR_CODE_CORE_BUSY, "Core is busy.");
  if (m_core.get_current_blockchain_height() <= req.height)
    return fail(error_resp, CORE_RPC_ERROR_CODE_TOO_BIG_HEIGHT,
                "To big height: " + std::to_string(req.height) +
                    ", current blockchain height = " + std::to_string(m_core.get_current_blockchain_height()));
  // The height is first turned into an id because the store's lookup goes by id; the same id then
  // fills the "hash" field of the answer.
  const crypto::hash block_hash = m_core.get_block_id_by_height(req.height);
  block blk{};
  uint64_t height = 0;
  bool alternative = false;
  difficulty_type difficulty = 0;
  if (!m_core.get_blockchain_storage().get_block_by_hash(block_hash, blk, height, alternative, difficulty))
    return fail(error_resp, CORE_RPC_ERROR_CODE_INTERNAL_ERROR,
                "Internal error: can't get block by height. Height = " + std::to_string(req.height) + ".");
  fill_block_header_responce(blk, alternative, req.height, block_hash, difficulty, res.block_header);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

}  // namespace dravenholt
