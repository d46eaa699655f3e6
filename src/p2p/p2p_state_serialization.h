// The archive form of the P2P state file's records.
#pragma once

#include <boost/serialization/split_free.hpp>
#include <boost/serialization/version.hpp>

#include "p2p/net_peerlist.h"
#include "p2p/p2p_state_file.h"

namespace p2p {

// The one container that files of version 3 hold, with a unique index by peer id in front.
struct by_id {};
typedef boost::multi_index_container<
    peerlist_entry,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::tag<by_id>,
                                           boost::multi_index::member<peerlist_entry, uint64_t, &peerlist_entry::id>>,
        boost::multi_index::ordered_unique<boost::multi_index::tag<peerlist_manager::by_addr>,
                                           boost::multi_index::member<peerlist_entry, net_address, &peerlist_entry::adr>>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<peerlist_manager::by_time>,
                                               boost::multi_index::member<peerlist_entry, int64_t, &peerlist_entry::last_seen>>>>
    old_peers_indexed;

}  // namespace p2p

BOOST_CLASS_VERSION(p2p::peerlist_manager, p2p::PEERLIST_FILE_VERSION)

namespace boost {
namespace serialization {

// The packed fields are copied through locals: a reference cannot bind to them.
template <class Archive>
void save(Archive& a, const p2p::net_address& x, const unsigned int) {
  const uint32_t ip = x.ip;
  const uint32_t port = x.port;
  a << ip;
  a << port;
}
template <class Archive>
void load(Archive& a, p2p::net_address& x, const unsigned int) {
  uint32_t ip = 0;
  uint32_t port = 0;
  a >> ip;
  a >> port;
  x.ip = ip;
  x.port = port;
}
template <class Archive>
void serialize(Archive& a, p2p::net_address& x, const unsigned int version) {
  split_free(a, x, version);
}

template <class Archive>
void save(Archive& a, const p2p::peerlist_entry& x, const unsigned int) {
  const p2p::net_address adr = x.adr;
  const uint64_t id = x.id;
  const int64_t last_seen = x.last_seen;
  a << adr;
  a << id;
  a << last_seen;
}
template <class Archive>
void load(Archive& a, p2p::peerlist_entry& x, const unsigned int) {
  p2p::net_address adr{};
  uint64_t id = 0;
  int64_t last_seen = 0;
  a >> adr;
  a >> id;
  a >> last_seen;
  x.adr = adr;
  x.id = id;
  x.last_seen = last_seen;
}
template <class Archive>
void serialize(Archive& a, p2p::peerlist_entry& x, const unsigned int version) {
  split_free(a, x, version);
}

}  // namespace serialization
}  // namespace boost

