// The body of the blockchain file: the chain store as one object of a Boost binary archive.
// Counts and machine words are 8 raw bytes; the unordered containers use the encoding of
// dravenholt_boost_serialization.h. Version 12 ends with a check count over the members.
#pragma once

#include <stdexcept>
#include <string>

#include <boost/serialization/map.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/dravenholt_boost_serialization.h"
#include "misc_log.h"

BOOST_CLASS_VERSION(dravenholt::blockchain_storage, dravenholt::blockchain_storage::FILE_VERSION)
BOOST_CLASS_TRACKING(dravenholt::blockchain_storage, boost::serialization::track_never)
BOOST_CLASS_TRACKING(dravenholt::blockchain_storage::block_extended_info, boost::serialization::track_never)
BOOST_CLASS_TRACKING(dravenholt::blockchain_storage::transaction_chain_entry, boost::serialization::track_never)

namespace boost {
namespace serialization {

// The sizes come after the difficulty in the file, unlike in the record.
template <class Archive>
void serialize(Archive& a, dravenholt::blockchain_storage::block_extended_info& x, const unsigned int) {
  a & x.block;
  a & x.height;
  a & x.cumulative_difficulty;
  a & x.block_cumulative_size;
  a & x.already_generated_coins;
}

template <class Archive>
void serialize(Archive& a, dravenholt::blockchain_storage::transaction_chain_entry& x, const unsigned int) {
  a & x.tx;
  a & x.keeper_block_height;
  a & x.blob_size;
  a & x.global_output_indexes;
}

}  // namespace serialization
}  // namespace boost

namespace dravenholt {

template <class archive_t>
void blockchain_storage::serialize(archive_t& ar, const unsigned int version) {
  constexpr bool loading = archive_t::is_loading::value;
  // A file of another version cannot be read as this one; loading it would start the node on
  // a chain it does not understand.
  if (loading && (version < 11 || version > FILE_VERSION))
    throw std::runtime_error("Blockchain file version " + std::to_string(version) + " is not supported (this build reads 11 to " +
                             std::to_string(FILE_VERSION) + ")");
  if (version < 11) return;
  guard_type guard(m_blockchain_lock);
  ar & m_blocks;
  ar & m_blocks_index;
  ar & m_transactions;
  ar & m_spent_keys;
  ar & m_alternative_chains;
  ar & m_outputs;
  ar & m_invalid_blocks;
  uint64_t size_limit = m_current_block_cumul_sz_limit;
  ar & size_limit;
  if (loading) m_current_block_cumul_sz_limit = size_limit;
  if (version >= 12) {
    // Wrapping sum: it only has to notice a change.
    const uint64_t expected = uint64_t(m_blocks.size()) + m_blocks_index.size() + m_transactions.size() +
                              m_spent_keys.size() + m_alternative_chains.size() + m_outputs.size() +
                              m_invalid_blocks.size() + size_limit;
    uint64_t total_count = expected;
    ar & total_count;
    if (loading && total_count != expected) {
      LOG_ERROR("Blockchain storage data corruption detected. total_count loaded from file = "
                << total_count << ", expected = " << expected);
      LOG_PRINT_L0(member_counts_text());
      throw std::runtime_error("Blockchain data corruption");
    }
  }
  LOG_PRINT_L2(member_counts_text());
}

}  // namespace dravenholt
