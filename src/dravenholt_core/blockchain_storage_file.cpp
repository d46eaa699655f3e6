// Start-up from the blockchain file, and writing the store back to it.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sstream>

#include "call_befor_die.h"
#include "common/boost_serialization_helper.h"
#include "common/util.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage_boost_serialization.h"
#include "dravenholt_core/genesis.h"
#include "dravenholt_core/tx_pool.h"
#include "file_io_utils.h"
#include "misc_log.h"
#include "time_helper.h"

namespace dravenholt {

// Brings the chain store up from its file and saves it again through the serialize template. init
// loads the file, tests it against the genesis block and the store's own indexes, and either
// rebuilds the order lists that are not saved or moves the file aside and starts from genesis.
// store_blockchain writes a temporary file and then puts it in place of the old one, so a failed
// write leaves the previous file as it was. init must come before a store, because it sets the
// data folder.
template void blockchain_storage::serialize(boost::archive::binary_oarchive& ar, const unsigned int version);
template void blockchain_storage::serialize(boost::archive::binary_iarchive& ar, const unsigned int version);

namespace {

constexpr char BLOCKCHAIN_FILENAME[] = "blockchain.bin";
// A store whose top block is dated 0 reports its age from here.
constexpr int64_t UNDATED_BLOCK_TIME = 1341378000;

}  // namespace

// serialize calls this while already holding m_blockchain_lock, so that lock has to be recursive.
std::string blockchain_storage::member_counts_text() const {
  guard_type guard(m_blockchain_lock);
  std::ostringstream out;
  out << "Blockchain storage:\n"
      << "m_blocks: " << m_blocks.size() << "\n"
      << "m_blocks_index: " << m_blocks_index.size() << "\n"
      << "m_transactions: " << m_transactions.size() << "\n"
      << "m_spent_keys: " << m_spent_keys.size() << "\n"
      << "m_alternative_chains: " << m_alternative_chains.size() << "\n"
      << "m_outputs: " << m_outputs.size() << "\n"
      << "m_invalid_blocks: " << m_invalid_blocks.size() << "\n"
      << "m_current_block_cumul_sz_limit: " << m_current_block_cumul_sz_limit.load();
  return out.str();
}

// Each order list is cleared with the container it mirrors. Without with_invalid the known invalid
// blocks and the block size limit survive, as in reset_and_set_genesis_block.
void blockchain_storage::clear_chain(bool with_invalid) {
  guard_type guard(m_blockchain_lock);
  m_transactions.clear();
  m_spent_keys.clear();
  m_blocks.clear();
  m_blocks_index.clear();
  m_alternative_chains.clear();
  m_alternative_order.clear();
  m_outputs.clear();
  if (with_invalid) {
    m_invalid_blocks.clear();
    m_invalid_order.clear();
    m_current_block_cumul_sz_limit = 0;
  }
}

// Lets init refuse a file whose positions could not be used as indexes into m_blocks. With 3
// blocks, index entries and keeper heights must be 0 to 2; with no blocks, both maps must be
// empty.
bool blockchain_storage::check_loaded_shape() const {
  guard_type guard(m_blockchain_lock);
  if (m_blocks_index.size() != m_blocks.size()) return false;
  for (size_t h = 0; h < m_blocks.size(); ++h)
    if (m_blocks[h].height != h) return false;
  for (const auto& entry : m_blocks_index)
    if (entry.second >= m_blocks.size()) return false;
  for (const auto& entry : m_transactions)
    if (entry.second.keeper_block_height >= m_blocks.size()) return false;
  return true;
}

bool blockchain_storage::init(const std::string& config_folder) {
  // The genesis block goes through block intake, which takes the pool's lock: take it first.
  std::lock_guard<tx_memory_pool> pool_guard(m_tx_pool);
  guard_type guard(m_blockchain_lock);
  m_config_folder = config_folder;
  LOG_PRINT_L0("Loading blockchain...");
  const std::string filename = m_config_folder + "/" + BLOCKCHAIN_FILENAME;

  block genesis;
  CHECK_AND_ASSERT_MES(generate_genesis_block(genesis), false, "Failed to generate genesis block");
  bool loaded = false;
  if (keel::file_io_utils::is_file_exist(filename)) {
    std::string unusable;
    // The first failing test names the reason, and an empty string means the file is usable. A
    // file without blocks skips the genesis comparison and gets its genesis block further down.
    if (!tools::unserialize_obj_from_file(*this, filename))
      unusable = "it does not load";
    else if (!m_blocks.empty() && get_block_hash(m_blocks.front().block) != get_block_hash(genesis))
      unusable = "its genesis block is not this network's";
    else if (!check_loaded_shape())
      unusable = "its indexes do not fit its blocks";
    if (!unusable.empty()) {
      // Whatever the archive had filled goes; the file itself is kept for inspection.
      clear_chain(true);
      std::string aside;
      const std::error_code ec = tools::move_aside(filename, aside);
      // Going on here would leave the file in the place where the next store_blockchain puts its
      // own.
      if (ec) {
        LOG_ERROR("Blockchain file " << filename << " is unusable (" << unusable << ") and could not be moved aside to "
                                     << aside << ": " << ec.message());
        return false;
      }
      LOG_ERROR("Blockchain file " << filename << " is unusable (" << unusable << "); moved it aside to " << aside);
      LOG_PRINT_L0("Can't load blockchain storage from file, generating genesis block.");
    } else {
      loaded = true;
      // No insertion order survives the file; the lowest alternative blocks count as oldest.
      std::vector<const blocks_ext_by_hash::value_type*> by_height;
      for (const auto& entry : m_alternative_chains) by_height.push_back(&entry);
      // Blocks of equal height may come out in either order. Heights 7, 5, 6 are listed as 5, 6,
      // 7.
      std::sort(by_height.begin(), by_height.end(),
                [](const auto* a, const auto* b) { return a->second.height < b->second.height; });
      m_alternative_order.clear();
      for (const auto* entry : by_height) m_alternative_order.push_back(entry->first);
      m_invalid_order.clear();
      for (const auto& entry : m_invalid_blocks) m_invalid_order.push_back(entry.first);
    }
  } else {
    LOG_PRINT_L0("Can't load blockchain storage from file, generating genesis block.");
  }

  // Reached with no file, with one moved aside, or with one that held no blocks. After this step
  // m_blocks has a top block, which back() below needs.
  if (m_blocks.empty()) {
    if (loaded) LOG_PRINT_L0("Blockchain not loaded, generating genesis block.");
    block_verification_context bvc;
    add_new_block(genesis, bvc);
    CHECK_AND_ASSERT_MES(!bvc.m_verification_failed && bvc.m_added_to_main, false,
                         "Failed to add genesis block to blockchain");
  }

  const uint64_t top_time = m_blocks.back().block.timestamp;
  // Signed arithmetic lets a top block ahead of the clock give a small negative age: 60 seconds
  // ahead is -60, not a huge unsigned number.
  const int64_t age = static_cast<int64_t>(get_adjusted_time()) -
                      (top_time != 0 ? static_cast<int64_t>(top_time) : UNDATED_BLOCK_TIME);
  LOG_PRINT_GREEN("Blockchain initialized. last block: " << m_blocks.size() - 1 << ", "
                                                         << keel::misc_utils::get_time_interval_string(age)
                                                         << " time ago, current difficulty: "
                                                         << get_difficulty_for_next_block(),
                  0);
  return true;
}

bool blockchain_storage::deinit() { return store_blockchain(); }

bool blockchain_storage::store_blockchain() {
  // The idle handler and the console may store at once; they must not share the temporary file.
  std::lock_guard<std::mutex> one_store(m_store_lock);
  m_is_blockchain_storing.exchange(true);
  // Resets the flag on every way out, including the early returns below.
  const keel::misc_utils::auto_scope_leave_caller storing_done =
      keel::misc_utils::create_scope_leave_handler([this] { m_is_blockchain_storing.exchange(false); });

  // Refusing here leaves the last stored file untouched.
  CHECK_AND_ASSERT_MES(!m_damaged, false, "The main chain is damaged; it is not stored");
  CHECK_AND_ASSERT_MES(!m_config_folder.empty(), false, "The blockchain has no data folder to be stored in");
  LOG_PRINT_L0("Storing blockchain...");
  if (!tools::create_directories_if_necessary(m_config_folder)) {
    LOG_PRINT_L0("Failed to create data directory: " << m_config_folder);
    return false;
  }
  const std::string temp_path = m_config_folder + "/" + BLOCKCHAIN_FILENAME + ".tmp";
  // Clears what an interrupted store may have left; the result is ignored because usually there is
  // nothing to remove.
  std::remove(temp_path.c_str());
  // serialize takes m_blockchain_lock itself, so the chain is held still while it is written.
  if (!tools::serialize_obj_to_file(*this, temp_path)) {
    LOG_ERROR("Failed to save blockchain data to file: " << temp_path);
    return false;
  }
  const std::string final_path = m_config_folder + "/" + BLOCKCHAIN_FILENAME;
  // Up to this call the previous blockchain file has not been touched, and the new one is already
  // complete.
  const std::error_code ec = tools::replace_file(temp_path, final_path);
  if (ec) {
    LOG_ERROR("Failed to rename blockchain data file " << temp_path << " to " << final_path << ": " << ec.message()
                                                      << ":" << ec.value());
    return false;
  }
  // The rename itself must reach the disk before the store counts as done.
  CHECK_AND_ASSERT_MES(tools::sync_directory(m_config_folder), false,
                       "Failed to sync data directory " << m_config_folder << " after storing the blockchain");
  LOG_PRINT_L0("Blockchain stored OK.");
  return true;
}

bool blockchain_storage::reset_and_set_genesis_block(const block& b) {
  // Pool lock before chain lock, the same order as in init; taking them the other way round could
  // deadlock.
  std::lock_guard<tx_memory_pool> pool_guard(m_tx_pool);
  guard_type guard(m_blockchain_lock);
  // The old chain is gone from memory even if the new genesis block is then refused. The file
  // changes only with the next store.
  clear_chain(false);
  block_verification_context bvc;
  add_new_block(b, bvc);
  return bvc.m_added_to_main && !bvc.m_verification_failed;
}

}  // namespace dravenholt
