// The wallet cache file's content: the Boost binary archive of a wallet2 and its records.
//
// The wallet is written as version 7: the block ids, the transfers, the account's public address
// and the key images (from version 5), the unconfirmed transfers (6) and the payments (7). An
// older file leaves the later members as they were; a newer one is refused. The
// records have version 0 and write their fields in the order below.
#pragma once

#include <stdexcept>
#include <string>

#include <boost/serialization/version.hpp>

#include "dravenholt_core/dravenholt_boost_serialization.h"
#include "wallet/wallet2.h"

BOOST_CLASS_VERSION(tools::wallet2, 7)

namespace boost {
namespace serialization {

template <class Archive>
void serialize(Archive& a, tools::wallet2::transfer_details& x, const unsigned int) {
  a & x.m_block_height;
  a & x.m_global_output_index;
  a & x.m_internal_output_index;
  a & x.m_tx;
  a & x.m_spent;
  a & x.m_key_image;
}

template <class Archive>
void serialize(Archive& a, tools::wallet2::payment_details& x, const unsigned int) {
  a & x.m_tx_hash;
  a & x.m_amount;
  a & x.m_block_height;
  a & x.m_unlock_time;
}

// The transaction last, unlike the declaration.
template <class Archive>
void serialize(Archive& a, tools::wallet2::unconfirmed_transfer_details& x, const unsigned int) {
  a & x.m_change;
  a & x.m_sent_time;
  a & x.m_tx;
}

}  // namespace serialization
}  // namespace boost

namespace tools {

template <class t_archive>
void wallet2::serialize(t_archive& a, const unsigned int ver) {
  static_assert(cache_version == 7, "the class version above is the one written");
  // Boost hands over any stored version; a newer writer may have changed the meaning of the members.
  if (ver > cache_version)
    throw std::runtime_error("wallet cache version " + std::to_string(ver) + " is newer than this program's " +
                             std::to_string(cache_version));
  if (ver < 5) return;
  a & m_blockchain;
  a & m_transfers;
  a & m_account_public_address;
  a & m_key_images;
  if (ver < 6) return;
  a & m_unconfirmed_txs;
  if (ver < 7) return;
  a & m_payments;
}

}  // namespace tools
