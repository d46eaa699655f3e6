#include "p2p/p2p_state_file.h"

#include "p2p/p2p_state_serialization.h"

#include <ctime>
#include <stdexcept>

#include "common/boost_serialization_helper.h"
#include "common/util.h"
#include "crypto/random.h"
#include "file_io_utils.h"
#include "misc_log.h"

namespace p2p {

namespace {
constexpr char STATE_FILENAME[] = "p2pstate.bin";
}  // namespace

// The node object's field list as the file holds it: the peer lists, then the peer id, and from
// version 1 on the time of the last accepted proof of trust (older files leave it 0).
struct p2p_node_state {
  peerlist_manager& peerlist;
  uint64_t& peer_id;
  uint64_t& last_stat_request_time;

  template <class archive_t>
  void serialize(archive_t& a, const unsigned int version) {
    a & peerlist;
    a & peer_id;
    if (version >= 1) a & last_stat_request_time;
  }
};

}  // namespace p2p

BOOST_CLASS_VERSION(p2p::p2p_node_state, 1)

namespace p2p {

template <class archive_t>
void peerlist_manager::serialize(archive_t& a, const unsigned int version) {
  constexpr bool loading = archive_t::is_loading::value;
  if (loading && version > PEERLIST_FILE_VERSION)
    throw std::runtime_error("peer lists of version " + std::to_string(version) + " are newer than this build's " +
                             std::to_string(PEERLIST_FILE_VERSION));
  boost::recursive_mutex::scoped_lock lock(m_peerlist_lock);
  if (version < 3) return;
  if (version == 3) {
    // One old list: its entries become white, by ascending peer id, the first of an address kept.
    old_peers_indexed old;
    a & old;
    for (const peerlist_entry& pe : old.get<by_id>()) m_peers_white.get<by_addr>().insert(pe);
    return;
  }
  a & m_peers_white;
  a & m_peers_gray;
}

template void peerlist_manager::serialize(boost::archive::binary_oarchive& a, const unsigned int version);
template void peerlist_manager::serialize(boost::archive::binary_iarchive& a, const unsigned int version);

bool store_p2p_state(const std::string& config_folder, peerlist_manager& peerlist, uint64_t peer_id,
                     uint64_t last_stat_request_time) {
  if (!tools::create_directories_if_necessary(config_folder)) {
    LOG_PRINT_L0("Failed to create data directory: " << config_folder);
    return false;
  }
  const std::string path = config_folder + "/" + STATE_FILENAME;
  p2p_node_state state{peerlist, peer_id, last_stat_request_time};
  const bool stored = tools::store_obj_to_file_safely(state, path);
  if (!stored) LOG_PRINT_L0("Failed to save config to file " << path);
  return stored;
}

void load_p2p_state(const std::string& config_folder, peerlist_manager& peerlist, uint64_t& peer_id,
                    uint64_t& last_stat_request_time) {
  const std::string path = config_folder + "/" + STATE_FILENAME;
  auto fresh_identity = [&] {
    do peer_id = crypto::rand<uint64_t>();
    while (peer_id == 0);
    last_stat_request_time = 0;
  };
  if (!keel::file_io_utils::is_file_exist(path)) {
    fresh_identity();
    return;
  }
  uint64_t loaded_id = 0;
  uint64_t loaded_time = 0;
  p2p_node_state state{peerlist, loaded_id, loaded_time};
  if (tools::unserialize_obj_from_file(state, path)) {
    peer_id = loaded_id;
    last_stat_request_time = loaded_time;
    // Every peer refuses a handshake without a peer id: a node that kept 0 could join no one.
    if (peer_id == 0) {
      fresh_identity();
      LOG_PRINT_L0("The P2P state in " << path << " holds no peer id; keeping its peer lists with a new peer id");
    }
    return;
  }
  // The peers can be learnt again; a node that cannot start over a damaged file cannot.
  peerlist.clear();
  fresh_identity();
  std::string aside;
  const std::error_code ec = tools::move_aside(path, aside);
  if (ec)
    LOG_ERROR("Failed to load P2P state from " << path << " and could not move it aside to " << aside << ": "
                                                << ec.message() << "; starting with empty peer lists and a new peer id");
  else
    LOG_ERROR("Failed to load P2P state from " << path << "; moved it aside to " << aside
                                                << " and starting with empty peer lists and a new peer id");
}

}  // namespace p2p
