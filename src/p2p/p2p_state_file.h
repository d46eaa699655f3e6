// "p2pstate.bin": the node's peer id, its two peer lists and the time of the last proof of trust
// it accepted, kept across restarts.
#pragma once

#include <cstdint>
#include <string>

#include "p2p/net_peerlist.h"

namespace p2p {

// Serialization version of the peer lists in the file; newer files are refused.
constexpr unsigned PEERLIST_FILE_VERSION = 4;

// Writes the state crash-safely: a synced temporary renamed over the old file. False, with a
// line saying why, when it could not be written; the old file is then intact.
bool store_p2p_state(const std::string& config_folder, peerlist_manager& peerlist, uint64_t peer_id,
                     uint64_t last_stat_request_time = 0);

// Settles the peer id, the lists and the last proof time: from the file when it loads (files
// from before the proof time give 0), else a fresh random peer id and 0 with the lists left as
// they are. A loaded peer id of 0 is replaced the same way, the loaded lists kept. The peer id
// is never 0. A file that cannot be read is moved aside with an error line; start-up goes on.
void load_p2p_state(const std::string& config_folder, peerlist_manager& peerlist, uint64_t& peer_id,
                    uint64_t& last_stat_request_time);

}  // namespace p2p
