// The pool file "poolstate.bin": the pool's two maps in a Boost binary archive.
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

#include <boost/serialization/version.hpp>

#include "common/boost_serialization_helper.h"
#include "common/util.h"
#include "dravenholt_core/dravenholt_boost_serialization.h"
#include "dravenholt_core/tx_pool.h"
#include "file_io_utils.h"
#include "misc_log.h"

// Saves and restores the pool's entries together with its key-image index. Loading is accepted
// only if check_loaded_shape finds the two maps consistent with each other; otherwise both are
// emptied and the node starts without them. deinit writes to the folder that init stored, so init
// has to run first. One serialize function serves both directions, and the version registered here
// is the one it receives when saving.
BOOST_CLASS_VERSION(dravenholt::tx_memory_pool, dravenholt::tx_memory_pool::FILE_VERSION)

namespace boost {
namespace serialization {

template <class Archive>
void serialize(Archive& a, dravenholt::tx_memory_pool::tx_details& d, const unsigned int) {
  // Size and time pass through 64-bit locals, so the format does not depend on the width of size_t
  // or time_t. The binary archive stores values by position, without names, so a changed order or
  // set of fields needs a new FILE_VERSION.
  uint64_t blob_size = d.blob_size;
  a & blob_size;
  d.blob_size = static_cast<size_t>(blob_size);
  a & d.fee;
  a & d.tx;
  a & d.max_used_block_height;
  a & d.max_used_block_id;
  a & d.last_failed_height;
  a & d.last_failed_id;
  int64_t receive_time = d.receive_time;
  a & receive_time;
  d.receive_time = static_cast<time_t>(receive_time);
}

}  // namespace serialization
}  // namespace boost

namespace dravenholt {

namespace {

constexpr char POOL_FILENAME[] = "poolstate.bin";

}  // namespace

template <class archive_t>
void tx_memory_pool::serialize(archive_t& a, const unsigned int version) {
  constexpr bool loading = archive_t::is_loading::value;
  // With FILE_VERSION at 8, a version 9 file throws, while a version 7 file returns before either
  // map is touched.
  if (loading && version > FILE_VERSION)
    throw std::runtime_error("Pool file version " + std::to_string(version) + " is newer than this build's " +
                             std::to_string(FILE_VERSION));
  if (version < FILE_VERSION) return;  // older files carry nothing we read
  guard_type guard(m_transactions_lock);
  a & m_transactions;
  a & m_spent_key_images;
}

template void tx_memory_pool::serialize(boost::archive::binary_oarchive& a, const unsigned int version);
template void tx_memory_pool::serialize(boost::archive::binary_iarchive& a, const unsigned int version);

bool tx_memory_pool::check_loaded_shape() const {
  guard_type guard(m_transactions_lock);
  size_t uses = 0;
  for (const auto& image : m_spent_key_images) {
    if (image.second.empty()) return false;
    for (const crypto::hash& id : image.second)
      if (m_transactions.count(id) == 0) return false;
    uses += image.second.size();
  }
  // The loop above proved that every listed id is pooled; this one proves that every input is
  // listed under its key image. Equal totals then rule out surplus listings: a transaction with
  // two inputs that is also listed under a third image gives 3 uses against 2 inputs.
  size_t inputs = 0;
  for (const auto& entry : m_transactions) {
    for (const txin_variant& in : entry.second.tx.vin) {
      const txin_to_key* key_in = boost::get<txin_to_key>(&in);
      if (key_in == nullptr) return false;
      const auto spenders = m_spent_key_images.find(key_in->k_image);
      if (spenders == m_spent_key_images.end() || spenders->second.count(entry.first) == 0) return false;
      ++inputs;
    }
  }
  return uses == inputs;
}

bool tx_memory_pool::init(const std::string& config_folder) {
  // The mutex is recursive, so serialize and check_loaded_shape can take it again under this
  // guard.
  guard_type guard(m_transactions_lock);
  m_config_folder = config_folder;
  const std::string path = m_config_folder + "/" + POOL_FILENAME;
  if (!keel::file_io_utils::is_file_exist(path)) return true;
  if (tools::unserialize_obj_from_file(*this, path) && check_loaded_shape()) return true;

  // The pool only holds what peers can send again: start empty rather than not at all, and
  // keep the file for inspection.
  m_transactions.clear();
  // A load that stops midway can leave entries without their key images, so both maps are cleared
  // together.
  m_spent_key_images.clear();
  std::string aside;
  const std::error_code ec = tools::move_aside(path, aside);
  if (ec)
    LOG_ERROR("Failed to load memory pool from file " << path << " and could not move it aside to " << aside << ": "
                                                      << ec.message() << "; starting with an empty pool");
  else
    LOG_ERROR("Failed to load memory pool from file " << path << "; moved it aside to " << aside
                                                      << " and starting with an empty pool");
  return true;
}

bool tx_memory_pool::deinit() {
  if (!tools::create_directories_if_necessary(m_config_folder)) {
    LOG_PRINT_L0("Failed to create data directory: " << m_config_folder);
    return false;
  }
  const std::string path = m_config_folder + "/" + POOL_FILENAME;
  if (!tools::store_obj_to_file_safely(*this, path)) {
    LOG_ERROR("Failed to serialize memory pool to file " << path);
    return false;
  }
  return true;
}

}  // namespace dravenholt
