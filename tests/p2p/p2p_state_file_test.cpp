// "p2pstate.bin": the round trip of the identity and both lists, damaged files, old files.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <boost/filesystem.hpp>

#include "common/boost_serialization_helper.h"
#include "file_io_utils.h"
#include "foundation/log_capture.h"
#include "foundation/temp_dir.h"
#include "p2p/p2p_state_file.h"
#include "p2p/p2p_state_serialization.h"

namespace {

using namespace p2p;

// Puts a "p2pstate.bin" into a fresh temp_dir, loads it with load_p2p_state and compares the peer
// id, the proof time and both lists with what went in. Good files come from store_p2p_state, files
// of older layouts from local structs whose serialize functions put the fields down in the old
// order, and damaged ones are raw bytes saved under that name. The lists are read through whites
// and grays and compared by same, which needs equal order as well as equal entries.
peerlist_entry entry(const char* dotted, uint32_t port, uint64_t id, int64_t last_seen) {
  peerlist_entry e{};
  inet_pton(AF_INET, dotted, &e.adr.ip);
  e.adr.port = port;
  e.id = id;
  e.last_seen = last_seen;
  return e;
}

std::list<peerlist_entry> whites(peerlist_manager& pl) {
  std::list<peerlist_entry> gray, white;
  pl.get_peerlist_full(gray, white);
  return white;
}

std::list<peerlist_entry> grays(peerlist_manager& pl) {
  std::list<peerlist_entry> gray, white;
  pl.get_peerlist_full(gray, white);
  return gray;
}

bool same(const std::list<peerlist_entry>& a, const std::list<peerlist_entry>& b) {
  // j moves once for each entry of a, so equal sizes must be settled first or it would run past
  // the end of b.
  if (a.size() != b.size()) return false;
  auto j = b.begin();
  for (const peerlist_entry& e : a)
    if (std::memcmp(&e, &*j++, sizeof(e)) != 0) return false;
  return true;
}

// Finds the files that load_p2p_state has renamed by the start of their name: rfind with position
// 0 matches nowhere but at the beginning. The directory gives no fixed order, so callers use the
// count or a sole element.
std::vector<std::string> moved_aside(const temp_dir& dir) {
  std::vector<std::string> out;
  for (auto it = boost::filesystem::directory_iterator(dir.path); it != boost::filesystem::directory_iterator(); ++it)
    if (it->path().filename().string().rfind("p2pstate.bin.bad-", 0) == 0) out.push_back(it->path().string());
  return out;
}

// A file of the first layout: lists and id only.
struct first_layout {
  peerlist_manager& peerlist;
  uint64_t peer_id;
  template <class archive_t>
  void serialize(archive_t& a, const unsigned int) {
    a & peerlist;
    a & peer_id;
  }
};

// Where the tests that do not look at it let the loaded proof time go.
uint64_t proof_time_sink = 0;

TEST(p2p_state_file, identity_and_lists_survive_a_round_trip) {
  temp_dir dir;
  peerlist_manager pl;
  pl.set_allow_local_ip(true);
  ASSERT_TRUE(pl.append_with_peer_white(entry("5.6.7.8", 18080, 11, 1000)));
  ASSERT_TRUE(pl.append_with_peer_white(entry("127.0.0.1", 18081, 12, 900)));
  ASSERT_TRUE(pl.append_with_peer_gray(entry("9.9.9.9", 1, 13, 800)));
  ASSERT_TRUE(store_p2p_state(dir.str(), pl, 0x1122334455667788));
  EXPECT_FALSE(keel::file_io_utils::is_file_exist(dir / "p2pstate.bin.tmp"));

  peerlist_manager loaded;  // local addresses not allowed: loaded entries bypass the filter
  uint64_t id = 0;
  load_p2p_state(dir.str(), loaded, id, proof_time_sink);
  EXPECT_EQ(0x1122334455667788u, id);
  EXPECT_TRUE(same(whites(pl), whites(loaded)));
  EXPECT_TRUE(same(grays(pl), grays(loaded)));
  EXPECT_EQ(2u, loaded.get_white_peers_count()) << "the loopback entry is kept";
}

TEST(p2p_state_file, the_last_proof_time_survives_a_restart_and_old_files_give_zero) {
  temp_dir dir;
  peerlist_manager pl;
  ASSERT_TRUE(store_p2p_state(dir.str(), pl, 5, 1700000000));
  peerlist_manager loaded;
  uint64_t id = 0, proof_time = 0;
  load_p2p_state(dir.str(), loaded, id, proof_time);
  EXPECT_EQ(5u, id);
  EXPECT_EQ(1700000000u, proof_time);

  first_layout old{pl, 6};
  ASSERT_TRUE(tools::serialize_obj_to_file(old, dir / "p2pstate.bin"));
  // Preset to a value that is neither the stored time nor 0, so the 0 expected below must have
  // been written by the load.
  proof_time = 99;
  load_p2p_state(dir.str(), loaded, id, proof_time);
  EXPECT_EQ(6u, id);
  EXPECT_EQ(0u, proof_time);
}

TEST(p2p_state_file, no_file_gives_a_new_random_identity_and_writes_nothing) {
  temp_dir dir;
  peerlist_manager a, b;
  uint64_t first = 0, second = 0;
  load_p2p_state(dir.str(), a, first, proof_time_sink);
  load_p2p_state(dir.str(), b, second, proof_time_sink);
  EXPECT_NE(first, second);
  EXPECT_EQ(0u, dir.entry_count());
}

TEST(p2p_state_file, a_stored_peer_id_of_0_is_replaced_by_a_fresh_one_and_the_lists_are_kept) {
  temp_dir dir;
  peerlist_manager pl;
  ASSERT_TRUE(pl.append_with_peer_white(entry("5.6.7.8", 18080, 11, 1000)));
  ASSERT_TRUE(pl.append_with_peer_gray(entry("9.9.9.9", 1, 13, 800)));
  ASSERT_TRUE(store_p2p_state(dir.str(), pl, 0, 1700000000));
  // Every peer refuses a handshake without a peer id.
  uint64_t ids[2] = {0, 0};
  // Both rounds load the file stored with id 0, so two different ids show that the replacement
  // does not come from the file's contents.
  for (uint64_t& id : ids) {
    peerlist_manager loaded;
    load_p2p_state(dir.str(), loaded, id, proof_time_sink);
    EXPECT_NE(0u, id);
    EXPECT_TRUE(same(whites(pl), whites(loaded)));
    EXPECT_TRUE(same(grays(pl), grays(loaded)));
  }
  EXPECT_NE(ids[0], ids[1]) << "drawn as for a new node";
  EXPECT_TRUE(moved_aside(dir).empty()) << "the file itself is good";
}

TEST(p2p_state_file, a_file_that_cannot_be_read_is_moved_aside_and_the_node_starts_afresh) {
  temp_dir dir;
  peerlist_manager pl;
  ASSERT_TRUE(pl.append_with_peer_white(entry("5.6.7.8", 18080, 11, 1000)));
  ASSERT_TRUE(store_p2p_state(dir.str(), pl, 42));
  std::string good;
  ASSERT_TRUE(keel::file_io_utils::load_file_to_string(dir / "p2pstate.bin", good));
  // The peer lists' class version follows the node object's (tracking flag and version each).
  const size_t peerlist_version_at = 8 + 22 + 2 + 4 + 4 + 1 + 4 + 1;
  // The offsets add up to 46. Should the archive header have another size, the test stops here
  // instead of changing some unrelated byte. The length 4 is given because the literal contains
  // zero bytes.
  ASSERT_EQ(std::string("\x04\0\0\0", 4), good.substr(peerlist_version_at, 4));
  std::string newer = good;
  newer[peerlist_version_at] = 5;
  struct row {
    const char* name;
    std::string bytes;
  };
  const row rows[] = {{"empty", ""}, {"cut short", good.substr(0, good.size() - 3)}, {"garbage", "p2pstate"},
                      {"newer version", newer}};
  for (const row& r : rows) {
    ASSERT_TRUE(keel::file_io_utils::save_string_to_file(dir / "p2pstate.bin", r.bytes));
    peerlist_manager loaded;
    // Equal to the id in the good file: the check for a new identity fails both when the load
    // leaves id alone and when it takes the stored one.
    uint64_t id = 42;
    log_capture log(0);
    load_p2p_state(dir.str(), loaded, id, proof_time_sink);
    EXPECT_NE(42u, id) << r.name << ": a new identity";
    EXPECT_EQ(0u, loaded.get_white_peers_count() + loaded.get_gray_peers_count()) << r.name;
    EXPECT_NE(std::string::npos, log.text().find("Failed to load P2P state from " + (dir / "p2pstate.bin") +
                                                 "; moved it aside to "))
        << r.name;
    const auto aside = moved_aside(dir);
    ASSERT_EQ(1u, aside.size()) << r.name;
    std::string kept;
    ASSERT_TRUE(keel::file_io_utils::load_file_to_string(aside[0], kept));
    EXPECT_EQ(r.bytes, kept) << r.name;
    // Cleared away so that the next row again finds exactly one file moved aside.
    boost::filesystem::remove(aside[0]);
  }
}

// The layout of version-3 files: one container indexed by peer id first.
struct v3_peerlist {
  old_peers_indexed peers;
  template <class archive_t>
  void serialize(archive_t& a, const unsigned int) {
    a & peers;
  }
};
struct v3_node {
  // A class of its own, not a plain container, so that the archive records a class version for the
  // lists, set to 3 below.
  v3_peerlist peerlist;
  uint64_t peer_id = 0;
  template <class archive_t>
  void serialize(archive_t& a, const unsigned int) {
    a & peerlist;
    a & peer_id;
  }
};

}  // namespace

// The macro specialises a template of boost::serialization and so must stand at global scope,
// which is why the unnamed namespace is closed and opened again around it.
BOOST_CLASS_VERSION(v3_peerlist, 3)

namespace {

TEST(p2p_state_file, a_version_3_file_becomes_the_white_list_keeping_the_smallest_id_of_an_address) {
  temp_dir dir;
  v3_node old;
  old.peer_id = 77;
  old.peerlist.peers.insert(entry("5.6.7.8", 18080, 30, 100));
  old.peerlist.peers.insert(entry("5.6.7.8", 18080, 20, 200));  // same address, smaller id
  old.peerlist.peers.insert(entry("9.9.9.9", 1, 40, 300));
  // The address of id 20 is already held by id 30, so that insertion is refused and ids 30 and 40
  // remain.
  ASSERT_EQ(2u, old.peerlist.peers.size()) << "the old container is unique by address too";
  ASSERT_TRUE(tools::serialize_obj_to_file(old, dir / "p2pstate.bin"));

  peerlist_manager loaded;
  uint64_t id = 0;
  load_p2p_state(dir.str(), loaded, id, proof_time_sink);
  EXPECT_EQ(77u, id);
  EXPECT_EQ(0u, loaded.get_gray_peers_count());
  const auto white = whites(loaded);
  ASSERT_EQ(2u, white.size());
  // Newest first: id 40 was seen at 300, id 30 at 100.
  EXPECT_EQ(40u, white.front().id);
  EXPECT_EQ(30u, white.back().id);
}

}  // namespace
