// What the node knows of other nodes: the white list (peers it reached itself) and the gray
// list (addresses it was told of). Each list is cut back to its limit right after every
// insertion; the oldest entry by last_seen goes first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "p2p/p2p_protocol_types.h"

namespace p2p {

// Byte order of the 8 bytes, address bytes first: the lists' address index and the state
// file's order.
bool operator<(const net_address& a, const net_address& b);
bool operator==(const net_address& a, const net_address& b);

// Whether an address may be a peer at all: never 0.0.0.0/8, the broadcast address, multicast or
// port 0; loopback and the private ranges only when local addresses are allowed.
bool is_peer_address(const net_address& adr, bool allow_local_ip);

class peerlist_manager {
public:
  static constexpr size_t WHITE_LIMIT = 1000;
  static constexpr size_t GRAY_LIMIT = 5000;
  // A peer's list is taken up to this many entries; the rest is dropped.
  static constexpr size_t MERGE_LIMIT = 250;

  struct by_addr {};
  struct by_time {};
  typedef boost::multi_index_container<
      peerlist_entry,
      boost::multi_index::indexed_by<
          boost::multi_index::ordered_unique<boost::multi_index::tag<by_addr>,
                                             boost::multi_index::member<peerlist_entry, net_address, &peerlist_entry::adr>>,
          boost::multi_index::ordered_non_unique<boost::multi_index::tag<by_time>,
                                                 boost::multi_index::member<peerlist_entry, int64_t, &peerlist_entry::last_seen>>>>
      peers_indexed;

  peerlist_manager() = default;

  // Set once at start-up, before any thread uses the lists.
  void set_allow_local_ip(bool allow) { m_allow_local_ip = allow; }

  // Into the white list (out of the gray one). True also when the address is refused; false
  // only after a caught exception.
  bool append_with_peer_white(const peerlist_entry& pr);
  // Into the gray list unless the address is white.
  bool append_with_peer_gray(const peerlist_entry& pr);
  // The peer answered now: {adr, peer_id, now} into the white list.
  bool set_peer_just_seen(uint64_t peer_id, const net_address& adr);
  // A peer's list into the gray list, at most MERGE_LIMIT entries of it.
  bool merge_peerlist(const std::list<peerlist_entry>& outer_bs);
  // The newest white entries that were ever seen, at most depth of them, newest first.
  bool get_peerlist_head(std::list<peerlist_entry>& bs_head, uint32_t depth);
  // Both lists whole, newest first; the outputs are appended to.
  bool get_peerlist_full(std::list<peerlist_entry>& pl_gray, std::list<peerlist_entry>& pl_white);
  // The entry at index from the newest; false, p untouched, beyond the list.
  bool get_white_peer_by_index(peerlist_entry& p, size_t i);
  bool get_gray_peer_by_index(peerlist_entry& p, size_t i);
  size_t get_white_peers_count();
  size_t get_gray_peers_count();
  // Empties both lists (a state file that failed to load may have filled them part way).
  void clear();

  // The peer-list part of "p2pstate.bin", under the lock (p2p_state_file.cpp). Loaded entries
  // bypass the address filter: they were filtered when they first came in.
  template <class archive_t>
  void serialize(archive_t& a, const unsigned int version);

private:
  static void trim(peers_indexed& list, size_t limit);
  static bool get_peer_by_index(const peers_indexed& list, peerlist_entry& p, size_t i);

  boost::recursive_mutex m_peerlist_lock;
  std::atomic<bool> m_allow_local_ip{false};
  peers_indexed m_peers_gray;
  peers_indexed m_peers_white;
};

// One line per entry: id in hex, tab, address, ":", port, " \tlast_seen: " and the age.
std::string print_peerlist_to_string(const std::list<peerlist_entry>& pl);

}  // namespace p2p
