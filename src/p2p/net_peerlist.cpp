/*
 * Keeps two address books of peers, each indexed both by address and by last_seen. An entry passes
 * the address filter, is put in by address so that a later report replaces the stored one, and the
 * list is then trimmed from its oldest end. Both lists share one recursive lock, which lets the
 * bulk and just-seen calls hold it across the single-entry calls they make. Readers walk the time
 * index backwards, so position 0 is the newest entry.
 */
#include "p2p/net_peerlist.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <ctime>
#include <exception>
#include <iomanip>
#include <sstream>

#include "misc_log.h"
#include "time_helper.h"

namespace p2p {

// Memory order, not numeric order: on a little-endian machine port 256 (bytes 00 01) sorts before
// port 1 (bytes 01 00) of the same address.
bool operator<(const net_address& a, const net_address& b) { return std::memcmp(&a, &b, sizeof(a)) < 0; }

bool operator==(const net_address& a, const net_address& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

bool is_peer_address(const net_address& adr, bool allow_local_ip) {
  // The address is stored in network byte order; the shifts and masks below need its first octet
  // on top.
  const uint32_t host = ntohl(adr.ip);
  const uint32_t first = host >> 24;
  if (adr.port == 0 || adr.port > 65535) return false;
  if (first == 0 || host == 0xffffffffu || (host & 0xf0000000u) == 0xe0000000u) return false;
  const bool local = first == 127 || first == 10 || (host & 0xfff00000u) == 0xac100000u ||
                     (host & 0xffff0000u) == 0xc0a80000u;
  return allow_local_ip || !local;
}

// The time index ascends, so begin() is the oldest. An entry just inserted into a full list is
// itself the one removed when its last_seen is older than all the others.
void peerlist_manager::trim(peers_indexed& list, size_t limit) {
  auto& by_age = list.get<by_time>();
  while (list.size() > limit) by_age.erase(by_age.begin());
}

namespace {

// Puts pr into the list, replacing an entry of the same address (its id and time are taken
// whether older or newer).
void put(peerlist_manager::peers_indexed& list, const peerlist_entry& pr) {
  auto& by_address = list.get<peerlist_manager::by_addr>();
  const auto it = by_address.find(pr.adr);
  // The address index is unique, so a plain insert of a known address would be refused and keep
  // the old data; replace also moves the entry within the time index.
  if (it == by_address.end())
    list.insert(pr);
  else
    by_address.replace(it, pr);
}

// Returns what body returns, or false after logging what it threw. A scoped lock inside body is
// released by the unwinding, before the log line is written.
template <class body_t>
bool guarded(const char* name, body_t&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    LOG_ERROR("Exception at [" << name << "], what=" << e.what());
  } catch (...) {
    LOG_ERROR("Exception at [" << name << "], generic exception \"...\"");
  }
  return false;
}

}  // namespace

bool peerlist_manager::append_with_peer_white(const peerlist_entry& pr) {
  if (!is_peer_address(pr.adr, m_allow_local_ip)) return true;
  return guarded("peerlist_manager::append_with_peer_white()", [&] {
    boost::recursive_mutex::scoped_lock lock(m_peerlist_lock);
    put(m_peers_white, pr);
    trim(m_peers_white, WHITE_LIMIT);
    // Done under the same lock as the insertion, so no other thread sees the move half finished.
    m_peers_gray.get<by_addr>().erase(pr.adr);
    return true;
  });
}

bool peerlist_manager::append_with_peer_gray(const peerlist_entry& pr) {
  if (!is_peer_address(pr.adr, m_allow_local_ip)) return true;
  return guarded("peerlist_manager::append_with_peer_gray()", [&] {
    boost::recursive_mutex::scoped_lock lock(m_peerlist_lock);
    // White wins: hearsay neither demotes an address that is already white nor changes its
    // last_seen.
    if (m_peers_white.get<by_addr>().count(pr.adr) != 0) return true;
    put(m_peers_gray, pr);
    trim(m_peers_gray, GRAY_LIMIT);
    return true;
  });
}

bool peerlist_manager::set_peer_just_seen(uint64_t peer_id, const net_address& adr) {
  return guarded("peerlist_manager::set_peer_just_seen()", [&] {
    boost::recursive_mutex::scoped_lock lock(m_peerlist_lock);
    peerlist_entry entry;
    entry.adr = adr;
    entry.id = peer_id;
    entry.last_seen = static_cast<int64_t>(::time(nullptr));
    return append_with_peer_white(entry);
  });
}

bool peerlist_manager::merge_peerlist(const std::list<peerlist_entry>& outer_bs) {
  boost::recursive_mutex::scoped_lock lock(m_peerlist_lock);
  size_t taken = 0;
  for (const peerlist_entry& pr : outer_bs) {
    // Counts entries offered, not entries kept: refused and already white ones use up the 250 too,
    // and the 251st ends the loop.
    if (taken++ == MERGE_LIMIT) break;
    append_with_peer_gray(pr);
  }
  return true;
}

bool peerlist_manager::get_peerlist_head(std::list<peerlist_entry>& bs_head, uint32_t depth) {
  boost::recursive_mutex::scoped_lock lock(m_peerlist_lock);
  const auto& by_age = m_peers_white.get<by_time>();
  uint32_t count = 0;
  for (auto it = by_age.rbegin(); it != by_age.rend() && count < depth; ++it) {
    // Never-seen entries are skipped without counting, so they take no place from seen ones within
    // depth.
    if (it->last_seen == 0) continue;
    bs_head.push_back(*it);
    ++count;
  }
  return true;
}

bool peerlist_manager::get_peerlist_full(std::list<peerlist_entry>& pl_gray, std::list<peerlist_entry>& pl_white) {
  boost::recursive_mutex::scoped_lock lock(m_peerlist_lock);
  const auto& gray = m_peers_gray.get<by_time>();
  pl_gray.insert(pl_gray.end(), gray.rbegin(), gray.rend());
  const auto& white = m_peers_white.get<by_time>();
  pl_white.insert(pl_white.end(), white.rbegin(), white.rend());
  return true;
}

// The caller holds the lock. The walk is linear in i, and the range check matters because the list
// may have shrunk since an earlier call returned its size.
bool peerlist_manager::get_peer_by_index(const peers_indexed& list, peerlist_entry& p, size_t i) {
  if (i >= list.size()) return false;
  auto it = list.get<by_time>().rbegin();
  std::advance(it, i);
  p = *it;
  return true;
}

bool peerlist_manager::get_white_peer_by_index(peerlist_entry& p, size_t i) {
  boost::recursive_mutex::scoped_lock lock(m_peerlist_lock);
  return get_peer_by_index(m_peers_white, p, i);
}

bool peerlist_manager::get_gray_peer_by_index(peerlist_entry& p, size_t i) {
  boost::recursive_mutex::scoped_lock lock(m_peerlist_lock);
  return get_peer_by_index(m_peers_gray, p, i);
}

size_t peerlist_manager::get_white_peers_count() {
  boost::recursive_mutex::scoped_lock lock(m_peerlist_lock);
  return m_peers_white.size();
}

size_t peerlist_manager::get_gray_peers_count() {
  boost::recursive_mutex::scoped_lock lock(m_peerlist_lock);
  return m_peers_gray.size();
}

void peerlist_manager::clear() {
  boost::recursive_mutex::scoped_lock lock(m_peerlist_lock);
  m_peers_white.clear();
  m_peers_gray.clear();
}

std::string print_peerlist_to_string(const std::list<peerlist_entry>& pl) {
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  std::ostringstream out;
  out << std::setfill('0') << std::setw(8) << std::hex << std::noshowbase;
  for (const peerlist_entry& pe : pl) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr address;
    // Already in network byte order, as inet_ntop expects, so nothing is swapped here.
    address.s_addr = pe.adr.ip;
    const char* dotted = ::inet_ntop(AF_INET, &address, text, sizeof(text));
    // The port needs decimal; the hex at the end of the line sets the stream back for the next id.
    out << pe.id << "\t" << (dotted != nullptr ? dotted : "[failed]") << ":" << std::dec << pe.adr.port
        << " \tlast_seen: " << keel::misc_utils::get_time_interval_string(now - pe.last_seen) << std::hex << "\n";
  }
  return out.str();
}

}  // namespace p2p
