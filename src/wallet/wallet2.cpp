#include "wallet/wallet2.h"

#include <cctype>
#include <cstring>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/genesis.h"
#include "string_tools.h"

namespace tools {

namespace {
// Building the genesis block costs a proof-of-work hash; its id never changes.
const crypto::hash& genesis_block_id() {
  static const crypto::hash id = [] {
    dravenholt::block genesis;
    dravenholt::generate_genesis_block(genesis);
    return dravenholt::get_block_hash(genesis);
  }();
  return id;
}
}  // namespace

const crypto::hash& wallet2::genesis_id() { return genesis_block_id(); }

wallet2::wallet2() : m_account_public_address(), m_upper_transaction_size_limit(0), m_callback(nullptr) {}

void wallet2::init(const std::string& daemon_address, uint64_t upper_transaction_size_limit) {
  m_upper_transaction_size_limit = upper_transaction_size_limit;
  m_daemon_address = daemon_address;
}

bool wallet2::check_connection() {
  std::lock_guard<std::recursive_mutex> guard(m_http_client.get_lock());
  if (m_http_client.is_connected()) return true;
  keel::net_utils::http::url_content url;
  if (!keel::net_utils::parse_url(m_daemon_address, url)) return false;
  if (url.port == 0) url.port = dravenholt::RPC_DEFAULT_PORT;
  return m_http_client.connect(url.host, std::to_string(url.port), node_call_timeout_ms);
}

bool wallet2::clear() {
  m_blockchain.clear();
  m_transfers.clear();
  // The key images index the transfers; they go with them.
  m_key_images.clear();
  m_block_journals.clear();
  m_blockchain.push_back(genesis_block_id());
  return true;
}

bool wallet2::parse_payment_id(const std::string& payment_id_str, crypto::hash& payment_id) {
  // The hex reader takes a last odd digit as a byte of its own, so the length is checked first.
  if (payment_id_str.size() != 2 * sizeof(crypto::hash)) return false;
  for (char c : payment_id_str)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  std::string bytes;
  if (!keel::string_tools::parse_hexstr_to_binbuff(payment_id_str, bytes) || bytes.size() != sizeof(crypto::hash))
    return false;
  std::memcpy(payment_id.data, bytes.data(), sizeof(crypto::hash));
  return true;
}

}  // namespace tools
