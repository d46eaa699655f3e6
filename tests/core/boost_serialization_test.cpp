/*
 * Checks the byte layout and the round trip of Boost binary archives for the transaction, block,
 * address and key types. Values pass through save and load, which work on a string in memory, so a
 * test can compare the tail of the bytes, cut them short or patch them before reading them back.
 * The layout tests look only at the end of an archive because Boost's own header stands at the
 * front. Expected integers are copied from host memory, as the binary archive itself writes them.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/dravenholt_boost_serialization.h"
#include "test_support.h"

namespace {

using dravenholt::block;
using dravenholt::transaction;

template <class T>
std::string save(const T& value) {
  std::ostringstream stream;
  {
    // The inner scope destroys the archive before str() copies the bytes, so nothing it does at
    // its end is missed.
    boost::archive::binary_oarchive archive(stream);
    archive << value;
  }
  return stream.str();
}

template <class T>
void load(const std::string& bytes, T& value) {
  std::istringstream stream(bytes);
  boost::archive::binary_iarchive archive(stream);
  // Short input throws archive_exception, either here or already in the constructor when the cut
  // falls inside the header.
  archive >> value;
}

std::string bytes_of(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
std::string le32(uint32_t v) { return bytes_of(&v, 4); }
std::string le64(uint64_t v) { return bytes_of(&v, 8); }
bool ends_with(const std::string& s, const std::string& tail) {
  // The size test must come first: with a tail longer than s the unsigned subtraction would wrap
  // and compare would throw.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(boost_serialization, fixed_size_values_are_char_arrays) {
  const crypto::hash h = test::filled<crypto::hash>(1);
  // The element count comes first as 8 bytes, then the raw bytes, so a hash takes up the last 8 +
  // 32 = 40 bytes.
  EXPECT_TRUE(ends_with(save(h), le64(32) + bytes_of(&h, 32)));
  const crypto::signature s = test::filled<crypto::signature>(9);
  EXPECT_TRUE(ends_with(save(s), le64(64) + bytes_of(&s, 64)));
  crypto::hash loaded{};
  load(save(h), loaded);
  EXPECT_EQ(loaded, h);
}

// A variant is the position of its alternative in the type list, then the alternative.
TEST(boost_serialization, variant_positions) {
  dravenholt::txin_to_key key;
  key.amount = 0x1122334455667788;
  key.key_offsets = {3, 4};
  key.k_image = test::filled<crypto::key_image>(5);
  dravenholt::txin_gen gen;
  gen.height = 0x0102030405060708;
  dravenholt::txin_to_script script;
  script.sigset = {1, 2};
  dravenholt::txin_to_scripthash scripthash;
  scripthash.prevout = 9;
  // An empty string is saved as the header plus an 8-byte length of 0, so taking off 8 leaves the
  // size of the header alone.
  const size_t header_size = save(std::string()).size() - 8;

  auto check = [&](const dravenholt::txin_variant& v, uint32_t position, const std::string& alternative) {
    const std::string bytes = save(v);
    // The alternative was saved as an archive of its own. Dropping its header leaves the bytes
    // expected inside the variant, right after the 4-byte position.
    EXPECT_TRUE(ends_with(bytes, le32(position) + alternative.substr(header_size))) << position;
    dravenholt::txin_variant loaded;
    load(bytes, loaded);
    EXPECT_EQ(static_cast<uint32_t>(loaded.which()), position);
  };
  check(gen, 0, save(gen));
  check(script, 1, save(script));
  check(scripthash, 2, save(scripthash));
  check(key, 3, save(key));

  dravenholt::txout_to_key target;
  target.key = test::filled<crypto::public_key>(6);
  const dravenholt::txout_target_variant t = target;
  // Output targets have their own type list, so position 2 here is unrelated to position 2 among
  // the inputs.
  EXPECT_TRUE(ends_with(save(t), le32(2) + save(target).substr(header_size)));
}

TEST(boost_serialization, transactions_and_blocks_round_trip) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 200; ++i) {
    const transaction tx = test::random_tx(rng);
    // The destination starts as a different random transaction, so anything that load fails to
    // overwrite shows up in the comparison.
    transaction loaded = test::random_tx(rng);
    load(save(tx), loaded);
    EXPECT_TRUE(test::equal(tx, loaded)) << i;
    EXPECT_EQ(loaded.signatures.size(), tx.signatures.size()) << i;

    const block b = test::random_block(rng);
    block loaded_block;
    load(save(b), loaded_block);
    EXPECT_TRUE(test::equal(b, loaded_block)) << i;
    EXPECT_EQ(dravenholt::get_block_hash(loaded_block), dravenholt::get_block_hash(b)) << i;
  }
  transaction empty;
  empty.vin.push_back(dravenholt::txin_gen());
  transaction loaded;
  // These leftovers must vanish: the saved transaction has one input and no extra or signatures,
  // and load has to empty both containers.
  loaded.extra = {1};
  loaded.signatures.resize(3);
  load(save(empty), loaded);
  EXPECT_TRUE(loaded.extra.empty());
  EXPECT_TRUE(loaded.signatures.empty());
}

TEST(boost_serialization, account_address_round_trips) {
  dravenholt::account_public_address a;
  a.m_spend_public_key = test::filled<crypto::public_key>(1);
  a.m_view_public_key = test::filled<crypto::public_key>(100);
  dravenholt::account_public_address loaded;
  load(save(a), loaded);
  EXPECT_EQ(loaded.m_spend_public_key, a.m_spend_public_key);
  EXPECT_EQ(loaded.m_view_public_key, a.m_view_public_key);
}

TEST(boost_serialization, archive_cut_short_throws) {
  std::mt19937_64 rng(8);
  transaction tx = test::random_tx(rng);
  tx.extra = {1, 2, 3};
  const std::string bytes = save(tx);
  // Each proper prefix must throw, from no bytes at all up to an archive that lacks only its last
  // byte.
  for (size_t n = 0; n < bytes.size(); ++n) {
    transaction loaded;
    EXPECT_THROW(load(bytes.substr(0, n), loaded), boost::archive::archive_exception) << n;
  }
}

TEST(boost_serialization, unordered_set) {
  std::unordered_set<crypto::key_image> empty;
  const std::string bytes = save(empty);
  EXPECT_TRUE(ends_with(bytes, le64(0)));
  // The set holds one image beforehand, so a load that merely inserted would leave it non-empty.
  std::unordered_set<crypto::key_image> loaded{test::filled<crypto::key_image>(1)};
  load(bytes, loaded);
  EXPECT_TRUE(loaded.empty());

  std::unordered_set<crypto::key_image> images;
  for (uint8_t i = 0; i < 20; ++i) images.insert(test::filled<crypto::key_image>(i));
  load(save(images), loaded);
  EXPECT_EQ(loaded, images);
}

// A key that repeats in a file keeps the entry that comes first.
TEST(boost_serialization, unordered_map_keeps_first_of_a_repeated_key) {
  const crypto::key_image k1 = test::filled<crypto::key_image>(0x10), k2 = test::filled<crypto::key_image>(0x90);
  std::unordered_map<crypto::key_image, uint64_t> map{{k1, 5}, {k2, 6}};
  std::string bytes = save(map);
  // The iteration order of the map is unspecified, so the offsets of the two keys tell which entry
  // was written first.
  const size_t p1 = bytes.find(bytes_of(&k1, 32)), p2 = bytes.find(bytes_of(&k2, 32));
  ASSERT_NE(p1, std::string::npos);
  ASSERT_NE(p2, std::string::npos);
  const uint64_t first_value = p1 < p2 ? 5 : 6;
  // Both entries now carry k1. If k1 came first the file reads k1→5, k1→6 and 5 must win;
  // otherwise it reads k1→6, k1→5 and 6 must win. The old entry for k2 in the destination has to
  // go as well.
  bytes.replace(p2, 32, bytes_of(&k1, 32));
  std::unordered_map<crypto::key_image, uint64_t> loaded{{k2, 1}};
  load(bytes, loaded);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.at(k1), first_value);

  std::unordered_map<crypto::hash, size_t> ids;
  for (uint8_t i = 0; i < 10; ++i) ids[test::filled<crypto::hash>(i)] = i * 1000u;
  std::unordered_map<crypto::hash, size_t> ids_loaded;
  load(save(ids), ids_loaded);
  EXPECT_EQ(ids_loaded, ids);
}

}  // namespace
