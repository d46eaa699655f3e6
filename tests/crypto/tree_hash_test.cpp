// Merkle root of transaction hashes.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "string_tools.h"

namespace {

using crypto::hash;

std::string hex(const hash& h) {
  return keel::string_tools::buff_to_hex_nodelimer(std::string(reinterpret_cast<const char*>(h.data), 32));
}

// h_i is the fast hash of i as a little-endian 64-bit number.
std::vector<hash> leaves(size_t count) {
  std::vector<hash> v(count);
  for (size_t i = 0; i < count; ++i) {
    unsigned char le[8];
    for (int b = 0; b < 8; ++b) le[b] = static_cast<unsigned char>(static_cast<uint64_t>(i) >> (8 * b));
    crypto::cn_fast_hash(le, sizeof(le), v[i]);
  }
  return v;
}

hash root_of(const std::vector<hash>& hs) {
  hash r;
  crypto::tree_hash(hs.data(), hs.size(), r);
  return r;
}

hash pair(const hash& a, const hash& b) {
  unsigned char buf[64];
  std::memcpy(buf, a.data, 32);
  std::memcpy(buf + 32, b.data, 32);
  return crypto::cn_fast_hash(buf, sizeof(buf));
}

TEST(tree_hash, small_trees_have_their_shape) {
  const std::vector<hash> h = leaves(9);
  EXPECT_EQ(root_of({h[0]}), h[0]);
  EXPECT_EQ(root_of({h[0], h[1]}), pair(h[0], h[1]));
  EXPECT_EQ(root_of({h[0], h[1], h[2]}), pair(h[0], pair(h[1], h[2])));
  EXPECT_EQ(root_of({h[0], h[1], h[2], h[3]}), pair(pair(h[0], h[1]), pair(h[2], h[3])));
  EXPECT_EQ(root_of({h[0], h[1], h[2], h[3], h[4]}),
            pair(pair(h[0], h[1]), pair(h[2], pair(h[3], h[4]))));
  const hash left = pair(pair(h[0], h[1]), pair(h[2], h[3]));
  const hash right = pair(pair(h[4], h[5]), pair(h[6], pair(h[7], h[8])));
  EXPECT_EQ(root_of(h), pair(left, right));
}

// Roots of an independent computation of the tree (largest power of two below count at the
// first level, then full halving), with the leaves above.
TEST(tree_hash, roots_of_an_independent_computation) {
  struct root_case {
    size_t count;
    const char* root;
  };
  const root_case cases[] = {
      {1, "011b4d03dd8c01f1049143cf9c4c817e4b167f1d1b83e5c6f0f10d89ba1e7bce"},
      {2, "e497bd1c13b13a60af56fa0d2703517c232fde213ad20d2c3dd60735c6604512"},
      {3, "ec6f7ab49ed64446bdc466e7b64ca8d9b0ce5e60500ae63344c93b14505eaf49"},
      {4, "763b4b6dc3a1c0abfe1802a0251376b9a7e20865c8dc6604c51b8607e687ddf0"},
      {5, "ad081188718b8402c8647d423a5fa2cdcc5e8c07a7787e824a6845b7f53e0352"},
      {6, "347c8c5aa7169c89a48c737ddade2b1bf6344273c141b8348287de8714bbb6e7"},
      {7, "3249f0201441e4ddfac727cb87ab5f701acb59569e303ac736d1e6828597552b"},
      {8, "ed07efa27e9ab441699ce8eaced24ab06aba5e18ef736a36595a4dbfacb94ad0"},
      {9, "a4c10f6f4c43b53a658dcbd4bbc1c86be6cafe4c54fe36f1a44b634d03a9b163"},
      {513, "db8eba648b115dd1256e6bc3eb527960f084811de3c84d48c950daec09cb960e"},
      {514, "25a9d3bdcd6437700475c63ac689e0b7fea94c8e7f01a78da9ef3fa262e45759"},
      {515, "3c8dab1b4aaf287ffb4fa32ac8aca7d103e42f456bff9781cdae1a2a9d155bd9"},
      {1026, "051cf681d5134728301c18557905cc1eadba20357813d2ec8562f8117af27be8"},
      {1027, "f2fd9953d41e38c8cbeb5712e08f67eb3a9d00d3198111c5ca13b6210429c03b"},
      {1028, "4b7e8325758fe467a260a09006a14070f3a1580df3c7dee81e703f503477d0d3"},
      {1029, "220df6a670de10931db04816491752da22d52b5febb5c441ddaf4cd052b95c83"},
  };
  const std::vector<hash> all = leaves(1029);
  for (const auto& c : cases) {
    const std::vector<hash> h(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.count));
    EXPECT_EQ(hex(root_of(h)), c.root) << c.count << " hashes";
  }
}

// The root commits to every hash, including the counts where a short round-down to a power of
// two (514, 1026) would leave the last pairs out of the tree.
TEST(tree_hash, every_hash_reaches_the_root) {
  for (size_t count : {2, 3, 4, 5, 6, 7, 8, 9, 513, 514, 515, 1026}) {
    std::vector<hash> h = leaves(count);
    const hash base = root_of(h);
    for (size_t i = 0; i < count; ++i) {
      h[i].data[i % 32] ^= 0x01;
      ASSERT_NE(root_of(h), base) << "hash " << i << " of " << count;
      h[i].data[i % 32] ^= 0x01;
    }
  }
  // The two hashes a three-step round-down drops for 514.
  std::vector<hash> h = leaves(514);
  const hash base = root_of(h);
  for (size_t i : {512, 513}) {
    std::vector<hash> changed = h;
    changed[i].data[31] ^= 0x80;
    EXPECT_NE(root_of(changed), base) << i;
  }
}

TEST(tree_hash, root_may_alias_the_input) {
  std::vector<hash> h = leaves(2);
  const hash expected = pair(h[0], h[1]);
  crypto::tree_hash(h.data(), 2, h[0]);
  EXPECT_EQ(h[0], expected);
}

// A large count on a small thread stack: the working array must not live on the stack. The root
// is that of the independent computation above.
TEST(tree_hash, large_count_on_a_small_stack) {
  struct job {
    std::vector<hash> h = leaves(40000);  // 1.25 MiB of hashes
    hash root{};
  } j;
  pthread_attr_t attr;
  ASSERT_EQ(0, pthread_attr_init(&attr));
  ASSERT_EQ(0, pthread_attr_setstacksize(&attr, 256 * 1024));
  pthread_t t;
  ASSERT_EQ(0, pthread_create(
                   &t, &attr,
                   [](void* p) -> void* {
                     auto* jp = static_cast<job*>(p);
                     crypto::tree_hash(jp->h.data(), jp->h.size(), jp->root);
                     return nullptr;
                   },
                   &j));
  ASSERT_EQ(0, pthread_join(t, nullptr));
  pthread_attr_destroy(&attr);
  EXPECT_EQ(hex(j.root), "6d3af3abda19cc505b2ab8eb9bb73848d453668f53662070c114192dc5f799c6");
}

}  // namespace
