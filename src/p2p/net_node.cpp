/*
 * Copies the configured network id into a boost uuid during static initialisation; static
 * initialisers in other files cannot count on it.
 */
#include "p2p/net_node.h"

#include <algorithm>

#include "dravenholt_core/consensus_config.h"

namespace p2p {

namespace {
boost::uuids::uuid network_id_from_config() {
  boost::uuids::uuid id;
  std::copy(dravenholt::P2P_NETWORK_ID.begin(), dravenholt::P2P_NETWORK_ID.end(), id.begin());
  return id;
}
}  // namespace

const boost::uuids::uuid MARLOWEN_NETWORK = network_id_from_config();

}  // namespace p2p
