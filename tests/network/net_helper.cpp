// What the network harness cannot do over RPC alone: make an account, finish a block template
// with a chosen timestamp and a nonce search, and spend a coinbase output. Reads one request
// per line on standard input and writes one answer line per request ("ok ..." or "error ..."),
// so a test keeps a single helper process for all its blocks.
//
//   account                                  -> ok <address> <keys hex>
//   mine <template hex> <difficulty> <height> <timestamp>
//                                            -> ok <block hex> <block id> <coinbase id>
//   spend <keys hex> <block hex> <global index of each coinbase output, comma separated> <fee>
//                                            -> ok <tx hex> <tx id>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "dravenholt_core/account_address.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/construct_tx.h"
#include "dravenholt_core/difficulty.h"
#include "dravenholt_core/tx_extra.h"
#include "node/spend_coinbase.h"
#include "string_tools.h"

namespace {

using namespace dravenholt;
using keel::string_tools::buff_to_hex_nodelimer;
using keel::string_tools::parse_hexstr_to_binbuff;
using keel::string_tools::pod_to_hex;

std::string make_account() {
  account_keys keys;
  crypto::generate_keys(keys.m_account_address.m_spend_public_key, keys.m_spend_secret_key);
  crypto::generate_keys(keys.m_account_address.m_view_public_key, keys.m_view_secret_key);
  return "ok " + get_account_address_as_str(keys.m_account_address) + " " + pod_to_hex(keys);
}

bool read_block(const std::string& hex, block& b) {
  std::string blob;
  return parse_hexstr_to_binbuff(hex, blob) && parse_and_validate_block_from_blob(blob, b);
}

std::string mine(std::istream& in) {
  std::string hex;
  uint64_t difficulty = 0, height = 0, timestamp = 0;
  if (!(in >> hex >> difficulty >> height >> timestamp) || difficulty == 0) return "error usage";
  block b;
  if (!read_block(hex, b)) return "error bad template";
  b.timestamp = timestamp;
  // At difficulty 1 every hash passes, so the first nonce is as good as any and the slow hash
  // need not run.
  for (b.nonce = 0; difficulty > 1; ++b.nonce) {
    if (check_hash(get_block_longhash(b, height), difficulty)) break;
    if (b.nonce == UINT32_MAX) return "error no nonce";
  }
  return "ok " + buff_to_hex_nodelimer(block_to_blob(b)) + " " + pod_to_hex(get_block_hash(b)) + " " +
         pod_to_hex(get_transaction_hash(b.miner_tx));
}

// The largest output of the block's coinbase, alone in its ring, back to its owner.
std::string spend(std::istream& in) {
  std::string keys_hex, block_hex, indexes_text;
  uint64_t fee = 0;
  if (!(in >> keys_hex >> block_hex >> indexes_text >> fee)) return "error usage";
  account_keys keys;
  if (!keel::string_tools::hex_to_pod(keys_hex, keys)) return "error bad keys";
  block b;
  if (!read_block(block_hex, b)) return "error bad block";
  std::vector<uint64_t> indexes;
  std::istringstream list(indexes_text);
  for (std::string item; std::getline(list, item, ',');) indexes.push_back(std::stoull(item));
  const transaction& cb = b.miner_tx;
  if (indexes.size() != cb.vout.size() || cb.vout.empty()) return "error index count";
  if (cb.vout[node_tests::largest_output(cb)].amount <= fee) return "error output too small";
  transaction tx;
  if (!node_tests::spend_largest_output(keys, cb, indexes, fee, {}, keys.m_account_address, tx))
    return "error construct_tx failed";
  return "ok " + buff_to_hex_nodelimer(tx_to_blob(tx)) + " " + pod_to_hex(get_transaction_hash(tx));
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string answer;
    try {
      if (command == "account")
        answer = make_account();
      else if (command == "mine")
        answer = mine(in);
      else if (command == "spend")
        answer = spend(in);
      else
        answer = "error unknown command";
    } catch (const std::exception& e) {
      answer = std::string("error ") + e.what();
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
