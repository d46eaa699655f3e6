// The peer lists: the address filter, moving between the lists, the limits and the orders.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "foundation/log_capture.h"
#include "p2p/net_peerlist.h"

namespace {

using namespace p2p;

// Drives a peerlist_manager in memory with entries built by the helpers here, then reads the lists
// back by count, by index or as a whole. An append returns true even for an address the filter
// refuses, so the counts, not the return values, show what was taken. Index 0 is the newest entry,
// and last_seen values are mostly small rising numbers, so a single value read back tells both the
// order and which entries were cut.
net_address address(const char* dotted, uint32_t port) {
  net_address a{};
  inet_pton(AF_INET, dotted, &a.ip);
  a.port = port;
  return a;
}

// The i-th of many distinct public addresses.
net_address numbered(uint32_t i, uint32_t port = 18080) {
  net_address a{};
  // Added in host order and then swapped, so that i counts through the last byte first: i = 300
  // gives 5.0.1.44.
  a.ip = htonl(0x05000000u + i);  // 5.0.0.0/8 and up: public
  a.port = port;
  return a;
}

// Entries made with the default id share it and still count separately in the lists, which tell
// peers apart by address.
peerlist_entry entry(const net_address& adr, int64_t last_seen, uint64_t id = 1) {
  peerlist_entry e;
  e.adr = adr;
  e.id = id;
  e.last_seen = last_seen;
  return e;
}

TEST(peerlist, the_filter_keeps_out_what_can_never_be_a_peer_and_local_ranges_unless_allowed) {
  struct row {
    const char* ip;
    uint32_t port;
    bool public_ok;  // taken without "allow-local-ip"
    bool local_ok;   // taken with it
  };
  const row rows[] = {
      {"8.8.8.8", 18080, true, true},      {"172.15.255.255", 1, true, true}, {"172.32.0.1", 1, true, true},
      {"127.0.0.1", 18080, false, true},   {"10.1.2.3", 18080, false, true},  {"172.16.5.5", 18080, false, true},
      {"172.31.255.254", 9, false, true},  {"192.168.0.9", 18080, false, true},
      {"0.0.0.0", 18080, false, false},    {"0.1.2.3", 18080, false, false},
      {"255.255.255.255", 18080, false, false}, {"224.0.0.1", 18080, false, false},
      {"239.255.255.250", 1900, false, false},  {"8.8.8.8", 0, false, false},
      {"8.8.8.8", 65536, false, false},
  };
  for (const row& r : rows) {
    for (bool allow : {false, true}) {
      peerlist_manager pl;
      pl.set_allow_local_ip(allow);
      EXPECT_TRUE(pl.append_with_peer_white(entry(address(r.ip, r.port), 100))) << r.ip;
      EXPECT_TRUE(pl.append_with_peer_gray(entry(address(r.ip, r.port), 100))) << r.ip;
      const bool expected = allow ? r.local_ok : r.public_ok;
      EXPECT_EQ(expected ? 1u : 0u, pl.get_white_peers_count()) << r.ip << ":" << r.port << " allow " << allow;
      EXPECT_EQ(0u, pl.get_gray_peers_count()) << "white already, or refused";
      // In the first manager an accepted address is white already and cannot enter gray, so the
      // filter on the gray path needs a manager of its own.
      peerlist_manager gray_only;
      gray_only.set_allow_local_ip(allow);
      EXPECT_TRUE(gray_only.append_with_peer_gray(entry(address(r.ip, r.port), 100)));
      EXPECT_EQ(expected ? 1u : 0u, gray_only.get_gray_peers_count()) << r.ip << ":" << r.port;
      EXPECT_EQ(expected, is_peer_address(address(r.ip, r.port), allow)) << r.ip << ":" << r.port;
    }
  }
}

TEST(peerlist, an_address_lives_in_one_list_and_moves_from_gray_to_white) {
  peerlist_manager pl;
  const net_address a = numbered(1);
  EXPECT_TRUE(pl.append_with_peer_gray(entry(a, 100, 7)));
  EXPECT_EQ(1u, pl.get_gray_peers_count());
  EXPECT_TRUE(pl.append_with_peer_white(entry(a, 50, 8)));
  EXPECT_EQ(0u, pl.get_gray_peers_count()) << "white takes it out of gray";
  EXPECT_EQ(1u, pl.get_white_peers_count());
  EXPECT_TRUE(pl.append_with_peer_gray(entry(a, 200, 9)));
  EXPECT_EQ(0u, pl.get_gray_peers_count()) << "a white address never goes back to gray";

  // Replacing takes both fields, even an older time.
  EXPECT_TRUE(pl.append_with_peer_white(entry(a, 10, 11)));
  peerlist_entry got{};
  ASSERT_TRUE(pl.get_white_peer_by_index(got, 0));
  EXPECT_EQ(11u, got.id);
  EXPECT_EQ(10, got.last_seen);
  EXPECT_EQ(1u, pl.get_white_peers_count());

  EXPECT_TRUE(pl.set_peer_just_seen(12, a));
  ASSERT_TRUE(pl.get_white_peer_by_index(got, 0));
  EXPECT_EQ(12u, got.id);
  // A lower bound in Unix seconds that a correct clock has passed, far above the small times used
  // elsewhere here.
  EXPECT_GT(got.last_seen, 1700000000);
  peerlist_entry untouched = entry(numbered(99), 5, 5);
  EXPECT_FALSE(pl.get_white_peer_by_index(untouched, 1));
  EXPECT_EQ(5u, untouched.id) << "the output is left as it was";
}

TEST(peerlist, each_list_is_cut_to_its_limit_right_after_an_insertion_oldest_first) {
  peerlist_manager pl;
  // Times run from 1000 up, so the entries of 1000 to 1004 are cut and 1005 is left in the last
  // place.
  for (uint32_t i = 0; i < peerlist_manager::WHITE_LIMIT + 5; ++i)
    ASSERT_TRUE(pl.append_with_peer_white(entry(numbered(i), 1000 + i)));
  EXPECT_EQ(peerlist_manager::WHITE_LIMIT, pl.get_white_peers_count());
  peerlist_entry oldest{};
  ASSERT_TRUE(pl.get_white_peer_by_index(oldest, peerlist_manager::WHITE_LIMIT - 1));
  EXPECT_EQ(1005, oldest.last_seen) << "the five oldest went";

  // Addresses start at 100000 to keep clear of the white ones, which would not be taken into gray.
  // Here 500 to 502 are cut.
  for (uint32_t i = 0; i < peerlist_manager::GRAY_LIMIT + 3; ++i)
    ASSERT_TRUE(pl.append_with_peer_gray(entry(numbered(100000 + i), 500 + i)));
  EXPECT_EQ(peerlist_manager::GRAY_LIMIT, pl.get_gray_peers_count());
  ASSERT_TRUE(pl.get_gray_peer_by_index(oldest, peerlist_manager::GRAY_LIMIT - 1));
  EXPECT_EQ(503, oldest.last_seen);
}

TEST(peerlist, a_received_list_is_taken_up_to_250_entries) {
  peerlist_manager pl;
  std::list<peerlist_entry> received;
  // Times run from 100 to 399 in the order received; had the newest 250 been picked instead of the
  // first, index 0 would show 399 and not 349.
  for (uint32_t i = 0; i < 300; ++i) received.push_back(entry(numbered(i), 100 + i));
  EXPECT_TRUE(pl.merge_peerlist(received));
  EXPECT_EQ(peerlist_manager::MERGE_LIMIT, pl.get_gray_peers_count());
  peerlist_entry newest{};
  ASSERT_TRUE(pl.get_gray_peer_by_index(newest, 0));
  EXPECT_EQ(100 + 249, newest.last_seen) << "the first 250 in the order received";
}

TEST(peerlist, the_head_is_the_newest_seen_white_peers_and_the_full_lists_run_newest_first) {
  peerlist_manager pl;
  // 20 entries have never been seen and 280 have times 1020 to 1299, so a head of 250 runs from
  // 1299 down to 1050.
  for (uint32_t i = 0; i < 300; ++i) ASSERT_TRUE(pl.append_with_peer_white(entry(numbered(i), i < 20 ? 0 : 1000 + i)));
  std::list<peerlist_entry> head;
  EXPECT_TRUE(pl.get_peerlist_head(head, 250));
  ASSERT_EQ(250u, head.size());
  EXPECT_EQ(1299, head.front().last_seen);
  EXPECT_EQ(1050, head.back().last_seen);
  for (const peerlist_entry& e : head) EXPECT_NE(0, e.last_seen) << "never-seen peers are not handed out";

  ASSERT_TRUE(pl.append_with_peer_gray(entry(numbered(5000), 3)));
  ASSERT_TRUE(pl.append_with_peer_gray(entry(numbered(5001), 4)));
  std::list<peerlist_entry> gray, white;
  gray.push_back(entry(numbered(7777), 1));  // appended to, not cleared
  EXPECT_TRUE(pl.get_peerlist_full(gray, white));
  ASSERT_EQ(3u, gray.size());
  // The entry put in beforehand is still first, followed by the newer of the two gray peers.
  EXPECT_EQ(4, (++gray.begin())->last_seen);
  EXPECT_EQ(300u, white.size());
  EXPECT_EQ(1299, white.front().last_seen);
}

TEST(peerlist, the_listing_pads_only_the_first_id) {
  EXPECT_EQ("", print_peerlist_to_string({}));
  // Id 0xab is padded to eight digits, while 0xcd on the second line is printed as it is.
  const std::string text = print_peerlist_to_string(
      {entry(address("5.6.7.8", 18080), 1, 0xab), entry(address("9.8.7.6", 1), 1, 0xcd)});
  EXPECT_EQ(0u, text.find("000000ab\t5.6.7.8:18080 \tlast_seen: d"));
  EXPECT_NE(std::string::npos, text.find("\ncd\t9.8.7.6:1 \tlast_seen: d"));
}

}  // namespace
