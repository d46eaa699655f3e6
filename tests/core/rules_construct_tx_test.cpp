/*
 * Checks construct_tx from the choice of ring members to a signed transaction that a verifier
 * accepts. A small pool plays the chain: it makes spendable sources, remembers the ring keys by
 * global index, and later resolves the inputs' offsets back to those keys to check the ring
 * signatures. The other tests cover offset conversion, output order, the layout of the extra, each
 * refusal with its error line, and a creation log that must not give away the real ring member or
 * the sender's secrets. A source has to come from the same pool that verifies the transaction,
 * because the keys are looked up there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dravenholt_core/account_ownership.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/construct_tx.h"
#include "dravenholt_core/tx_checks.h"
#include "dravenholt_core/tx_extra.h"
#include "foundation/log_capture.h"
#include "string_tools.h"

namespace {

using namespace dravenholt;

account_keys make_account() {
  account_keys acc;
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_spend_public_key, acc.m_spend_secret_key);
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_view_public_key, acc.m_view_secret_key);
  return acc;
}

// A valid public key whose secret is dropped, good enough for a decoy that nobody here has to
// spend.
crypto::public_key random_key() {
  crypto::public_key pub;
  crypto::secret_key sec;
  crypto::crypto_ops::generate_keys(pub, sec);
  return pub;
}

// A small stand-in for the chain's outputs of one amount: global index -> one-time key.
struct output_pool {
  // Filled by spend and read by verify. Using an index again replaces its key, so sources that are
  // to be verified together need distinct indexes.
  std::map<uint64_t, crypto::public_key> keys;

  // A source spending an output paid to `owner` (output out_index of a transaction with a fresh
  // key), hidden among decoys at the given global indexes; the real one sits at real_position.
  tx_source_entry spend(const account_keys& owner, uint64_t amount, const std::vector<uint64_t>& ring_indexes,
                        size_t real_position, size_t out_index = 3) {
    keypair txkey;
    crypto::crypto_ops::generate_keys(txkey.pub, txkey.sec);
    crypto::key_derivation derivation;
    // This is the payer's side: the owner's public view key with the transaction's secret key. The
    // owner reaches the same derivation from the secret view key and txkey.pub, which is why only
    // the public half goes into the source.
    EXPECT_TRUE(crypto::crypto_ops::generate_key_derivation(owner.m_account_address.m_view_public_key, txkey.sec,
                                                            derivation));
    crypto::public_key real_key;
    EXPECT_TRUE(crypto::crypto_ops::derive_public_key(derivation, out_index,
                                                      owner.m_account_address.m_spend_public_key, real_key));
    tx_source_entry src;
    for (size_t i = 0; i < ring_indexes.size(); ++i) {
      // The real key must be derived with the same out_index that is stored in the source below,
      // or the sender could not derive it again when spending.
      const crypto::public_key key = i == real_position ? real_key : random_key();
      keys[ring_indexes[i]] = key;
      src.outputs.push_back({ring_indexes[i], key});
    }
    src.real_output = real_position;
    src.real_out_tx_key = txkey.pub;
    src.real_output_in_tx_index = out_index;
    src.amount = amount;
    return src;
  }

  // What the node does: resolve each input's ring from the chain and check its signature.
  bool verify(const transaction& tx) const {
    // One list of signatures per input is required before the loop indexes tx.signatures by input.
    if (tx.signatures.size() != tx.vin.size()) return false;
    const crypto::hash prefix_hash = get_transaction_prefix_hash(tx);
    for (size_t i = 0; i < tx.vin.size(); ++i) {
      const txin_to_key& in = boost::get<txin_to_key>(tx.vin[i]);
      std::vector<const crypto::public_key*> ring;
      std::vector<uint64_t> absolute;
      if (!relative_output_offsets_to_absolute(in.key_offsets, absolute)) return false;
      // An index that the pool never handed out makes at() throw. The pointers lead into the map's
      // own entries, which stay in place while verify runs.
      for (uint64_t index : absolute) ring.push_back(&keys.at(index));
      // A ring signature holds one part for each ring member, and check_ring_signature is given
      // only the ring's size, so the counts must agree first.
      if (tx.signatures[i].size() != ring.size()) return false;
      if (!crypto::crypto_ops::check_ring_signature(prefix_hash, in.k_image, ring.data(), ring.size(),
                                                    tx.signatures[i].data()))
        return false;
    }
    return true;
  }
};

// Collects the lines of one named log while it lives.
class named_log_capture {
public:
  // The capture at level 3 lives as long as this object. The name is set before the text is
  // cleared, so lines taken under an earlier name are dropped too. All captures share one sink, so
  // only one may be in use at a time.
  explicit named_log_capture(const char* name) : m_level(3) {
    sink().name = name;
    sink().clear();
  }
  std::string text() { return sink().text(); }

private:
  struct stream : keel::log_space::ibase_log_stream {
    bool out_buffer(const char* buffer, int length, int, int, const char* log_name) override {
      std::lock_guard<std::mutex> guard(lock);
      // The name is tested for null first because comparing a std::string with a null pointer is
      // undefined. The text is taken by its length, not up to a terminator.
      if (log_name && name == log_name) m_text.append(buffer, static_cast<size_t>(length));
      return true;
    }
    int get_type() const override { return 4; }
    std::string text() {
      std::lock_guard<std::mutex> guard(lock);
      return m_text;
    }
    void clear() {
      std::lock_guard<std::mutex> guard(lock);
      m_text.clear();
    }
    std::mutex lock;
    std::string name;
    std::string m_text;
  };
  // The stream is made on first use and handed to the logger, which owns it from then on; only the
  // raw pointer is kept here. It is not removed when a capture ends, so it is registered once and
  // serves each later capture.
  static stream& sink() {
    static stream* s = [] {
      auto owned = std::make_unique<stream>();
      stream* raw = owned.get();
      keel::log_space::log_singletone::get_set_instance_internal()->add_stream(std::move(owned), 4);
      return raw;
    }();
    return *s;
  }
  log_capture m_level;
};

TEST(rules_output_offsets, conversions) {
  struct row {
    std::vector<uint64_t> absolute, relative;
  };
  // The first offset is the index itself and each further one is the distance from its
  // predecessor: 3, 5, 10 becomes 3, 2, 5. Equal indexes give a distance of 0, which the
  // conversion accepts although construct_tx refuses such a ring.
  const row rows[] = {
      {{}, {}}, {{7}, {7}}, {{3, 5, 10}, {3, 2, 5}}, {{4, 4}, {4, 0}}, {{0, 1, 2}, {0, 1, 1}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.relative, absolute_output_offsets_to_relative(r.absolute));
    // The old 99 must be gone afterwards: the result replaces the vector's content instead of
    // being appended.
    std::vector<uint64_t> absolute = {99};
    EXPECT_TRUE(relative_output_offsets_to_absolute(r.relative, absolute));
    EXPECT_EQ(r.absolute, absolute);
  }
  // Running sums that would wrap are refused, leaving the output as it was.
  const std::vector<std::vector<uint64_t>> wrapping = {
      {UINT64_MAX, 1}, {1, UINT64_MAX}, {5, UINT64_MAX - 5, 1}, {UINT64_MAX / 2 + 1, UINT64_MAX / 2 + 1}};
  // In the third case the first two offsets reach UINT64_MAX exactly and only the last one wraps,
  // so the vector must stay untouched even after good steps. The fourth adds 2^63 twice, which is
  // 2^64.
  for (const auto& relative : wrapping) {
    std::vector<uint64_t> absolute = {7};
    EXPECT_FALSE(relative_output_offsets_to_absolute(relative, absolute));
    EXPECT_EQ(std::vector<uint64_t>{7}, absolute);
  }
  std::vector<uint64_t> absolute;
  // A sum of exactly UINT64_MAX is still in range.
  EXPECT_TRUE(relative_output_offsets_to_absolute({5, UINT64_MAX - 5}, absolute));
  EXPECT_EQ((std::vector<uint64_t>{5, UINT64_MAX}), absolute);
  // Unsorted input is sorted before the distances are taken; otherwise 3 - 5 would wrap. The
  // caller's vector keeps its order, as the last check shows.
  EXPECT_EQ((std::vector<uint64_t>{3, 2, 5}), absolute_output_offsets_to_relative({5, 3, 10}));
  const std::vector<uint64_t> argument = {9, 1};
  absolute_output_offsets_to_relative(argument);
  EXPECT_EQ((std::vector<uint64_t>{9, 1}), argument);
}

TEST(rules_construct_tx, rings_of_one_and_five_verify_end_to_end) {
  const account_keys sender = make_account();
  const account_keys receiver = make_account();
  // Puts the real output at each of the five ring positions in turn, since signing treats the real
  // member differently from the decoys.
  for (size_t real = 0; real < 5; ++real) {
    output_pool pool;
    std::vector<tx_source_entry> sources;
    // A ring of one has no decoys, so its real position can only be 0.
    sources.push_back(pool.spend(sender, 70, {12}, 0, 0));
    sources.push_back(pool.spend(sender, 30, {2, 9, 40, 41, 1000}, real));
    const std::vector<tx_destination_entry> destinations = {{60, receiver.m_account_address},
                                                            {25, sender.m_account_address}};
    transaction tx;
    ASSERT_TRUE(construct_tx(sender, sources, destinations, {}, tx, 77)) << real;

    EXPECT_EQ(1u, tx.version);
    EXPECT_EQ(77u, tx.unlock_time);
    ASSERT_EQ(2u, tx.vin.size());
    const txin_to_key& in0 = boost::get<txin_to_key>(tx.vin[0]);
    const txin_to_key& in1 = boost::get<txin_to_key>(tx.vin[1]);
    EXPECT_EQ(70u, in0.amount);
    EXPECT_EQ(std::vector<uint64_t>{12}, in0.key_offsets);
    EXPECT_EQ(30u, in1.amount);
    // Distances between the ring's global indexes: 9 - 2 = 7, 40 - 9 = 31, 41 - 40 = 1 and 1000 -
    // 41 = 959.
    EXPECT_EQ((std::vector<uint64_t>{2, 7, 31, 1, 959}), in1.key_offsets);

    // The key image is the one the owner's helper gives for the real output.
    keypair eph;
    crypto::key_image image;
    // The 3 is the default out_index of spend; another value would derive a different key and
    // image.
    ASSERT_TRUE(generate_key_image_helper(sender, sources[1].real_out_tx_key, 3, eph, image));
    EXPECT_EQ(image, in1.k_image);
    crypto::key_image direct;
    crypto::crypto_ops::generate_key_image(sources[1].outputs[real].second, eph.sec, direct);
    EXPECT_EQ(direct, in1.k_image);

    EXPECT_TRUE(pool.verify(tx)) << real;
    // 70 + 30 going in, less 60 + 25 going out.
    EXPECT_EQ(15u, get_tx_fee(tx));
    EXPECT_TRUE(check_inputs_types_supported(tx));
    EXPECT_TRUE(check_outs_valid(tx));
    EXPECT_TRUE(check_money_overflow(tx));

    // The blob parses back to the same transaction, which still verifies.
    transaction parsed;
    ASSERT_TRUE(parse_and_validate_tx_from_blob(tx_to_blob(tx), parsed));
    EXPECT_TRUE(parsed == tx);
    EXPECT_TRUE(pool.verify(parsed));

    // A changed prefix breaks every signature.
    transaction tampered = tx;
    // The unlock time is part of the prefix, so the prefix hash that the signatures cover changes
    // with it.
    tampered.unlock_time = 78;
    EXPECT_FALSE(pool.verify(tampered));
  }
}

TEST(rules_construct_tx, outputs_sorted_by_amount_to_their_receivers) {
  const account_keys sender = make_account();
  const account_keys a = make_account(), b = make_account(), c = make_account();
  output_pool pool;
  const std::vector<tx_source_entry> sources = {pool.spend(sender, 100, {1, 2, 3}, 1)};
  // Given as 30, 10, 20 but expected as 10, 20, 30, which puts the owners in the order a, b, c.
  const std::vector<tx_destination_entry> destinations = {
      {30, c.m_account_address}, {10, a.m_account_address}, {20, b.m_account_address}};
  transaction tx;
  ASSERT_TRUE(construct_tx(sender, sources, destinations, {}, tx, 0));
  ASSERT_EQ(3u, tx.vout.size());
  const account_keys* owners[] = {&a, &b, &c};
  const crypto::public_key tx_key = get_tx_pub_key_from_extra(tx);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(10u * (i + 1), tx.vout[i].amount);
    const txout_to_key& key = boost::get<txout_to_key>(tx.vout[i].target);
    EXPECT_TRUE(is_out_to_acc(*owners[i], key, tx_key, i)) << i;
    // The same output tested against the next owner, so that a check that accepts everyone would
    // be noticed.
    EXPECT_FALSE(is_out_to_acc(*owners[(i + 1) % 3], key, tx_key, i)) << i;
  }
  EXPECT_EQ(40u, get_tx_fee(tx));
  EXPECT_TRUE(pool.verify(tx));
}

TEST(rules_construct_tx, extra_layout) {
  const account_keys sender = make_account();
  transaction tx;
  // Without sources and destinations there is nothing to sign, yet the transaction key is still
  // written: one tag byte and 32 key bytes.
  ASSERT_TRUE(construct_tx(sender, {}, {}, {}, tx, 0));
  EXPECT_TRUE(tx.vin.empty());
  EXPECT_TRUE(tx.vout.empty());
  EXPECT_TRUE(tx.signatures.empty());
  ASSERT_EQ(33u, tx.extra.size());
  EXPECT_EQ(TX_EXTRA_TAG_PUBKEY, tx.extra[0]);

  crypto::hash payment_id;
  // Each byte differs, so a shifted or reordered id could not compare equal.
  for (size_t i = 0; i < sizeof(payment_id); ++i) payment_id.data[i] = static_cast<unsigned char>(i + 1);
  std::string nonce;
  set_payment_id_to_tx_extra_nonce(nonce, payment_id);
  std::vector<uint8_t> extra;
  ASSERT_TRUE(add_extra_nonce_to_tx_extra(extra, nonce));
  // A tag, a length byte and a nonce of 33 bytes: one leading byte and the 32 of the payment id.
  ASSERT_EQ(35u, extra.size());
  ASSERT_TRUE(construct_tx(sender, {}, {}, extra, tx, 0));
  // The caller's 35 bytes stay in front and the 33 of the transaction key follow, so the nonce is
  // field 0 and the key field 1.
  ASSERT_EQ(68u, tx.extra.size());
  std::vector<tx_extra_field_variant> fields;
  ASSERT_TRUE(parse_tx_extra(tx.extra, fields));
  ASSERT_EQ(2u, fields.size());
  crypto::hash read;
  ASSERT_TRUE(get_payment_id_from_tx_extra_nonce(boost::get<tx_extra_nonce>(fields[0]).nonce, read));
  EXPECT_EQ(payment_id, read);
  EXPECT_NE(nullptr, boost::get<tx_extra_pub_key>(&fields[1]));
}

TEST(rules_construct_tx, refusals) {
  const account_keys sender = make_account();
  const account_keys receiver = make_account();
  // 2^63: two of them add up to 2^64, which wraps to 0 in 64 bits.
  const uint64_t half = uint64_t(1) << 63;
  output_pool pool;

  tx_source_entry out_of_ring = pool.spend(sender, 100, {5}, 0);
  // The ring has one member, so index 1 is the first one past its end.
  out_of_ring.real_output = 1;

  tx_source_entry mismatch = pool.spend(sender, 100, {5, 6}, 1);
  // Position 1 is the real one here, so the sender derives a key that no longer equals the ring's.
  mismatch.outputs[1].second = random_key();

  tx_source_entry unsorted = pool.spend(sender, 100, {5, 9, 7}, 0);
  // Equal neighbours are refused as well: the order has to be strictly ascending.
  tx_source_entry duplicate_index = pool.spend(sender, 100, {5, 5}, 0);

  tx_source_entry bad_decoy = pool.spend(sender, 100, {5, 6}, 0);
  // Only the decoy is spoilt. The real key still matches, so the failure does not show before
  // signing.
  ASSERT_TRUE(keel::string_tools::hex_to_pod("ed" + std::string(60, 'f') + "7f", bad_decoy.outputs[1].second));

  struct row {
    const char* name;
    std::vector<tx_source_entry> sources;
    std::vector<tx_destination_entry> destinations;
    std::string line;  // part of the one error line
  };
  // A sound source stands before the bad decoy so that the message must name input 1, not 0. In
  // the last row the two outputs would wrap to 0 and seem covered by the input, which is why the
  // overflow needs a refusal of its own.
  const std::vector<row> rows = {
      {"real output beyond the ring", {out_of_ring}, {}, "real_output index (1)bigger than output_keys.size()=1"},
      {"real output key not derived by the sender", {mismatch}, {},
       "derived public key missmatch with output public key! \nderived_key:"},
      {"ring out of order", {unsorted}, {}, "ring of source 0 is not in ascending order of global output index"},
      {"ring with two keys at one index", {duplicate_index}, {}, "ring of source 0 is not in ascending order"},
      {"decoy that is not a point", {pool.spend(sender, 100, {1}, 0), bad_decoy}, {},
       "failed to sign input 1: a ring member is not a curve point"},
      {"zero destination", {pool.spend(sender, 100, {1}, 0)},
       {{50, receiver.m_account_address}, {0, receiver.m_account_address}}, "Destination with wrong amount: 0"},
      {"outputs exceed inputs", {pool.spend(sender, 100, {1}, 0)}, {{101, receiver.m_account_address}},
       "Transaction inputs money (100) less than outputs money (101)"},
      {"inputs overflow", {pool.spend(sender, half, {1}, 0), pool.spend(sender, half, {2}, 0)}, {},
       "Transaction inputs money overflows at source 1"},
      {"outputs overflow", {pool.spend(sender, UINT64_MAX, {1}, 0)},
       {{half, receiver.m_account_address}, {half, receiver.m_account_address}},
       "Transaction outputs money overflows at output 1"},
  };
  for (const row& r : rows) {
    log_capture log(0);
    transaction tx;
    EXPECT_FALSE(construct_tx(sender, r.sources, r.destinations, {}, tx, 0)) << r.name;
    EXPECT_NE(std::string::npos, log.text().find(r.line)) << r.name << ": " << log.text();
    // The log must begin with the error, so nothing may be logged ahead of it.
    EXPECT_EQ(0u, log.text().find("ERROR ")) << r.name << ": " << log.text();
  }

  // Equal sums are a transaction without fee.
  transaction tx;
  ASSERT_TRUE(construct_tx(sender, {pool.spend(sender, 100, {1}, 0)}, {{100, receiver.m_account_address}}, {}, tx, 0));
  EXPECT_EQ(0u, get_tx_fee(tx));
}

TEST(rules_construct_tx, bad_destination_keys_are_named_without_secrets) {
  const account_keys sender = make_account();
  account_public_address bad = make_account().m_account_address;
  ASSERT_TRUE(keel::string_tools::hex_to_pod("ed" + std::string(60, 'f') + "7f", bad.m_view_public_key));
  transaction tx;
  log_capture log(0);
  // Without sources the inputs are 0 against an output of 5, so the money check could not pass
  // either; the expected message shows that the destination keys are used before the sums are
  // compared.
  EXPECT_FALSE(construct_tx(sender, {}, {{5, bad}}, {}, tx, 0));
  EXPECT_NE(std::string::npos, log.text().find("at creation outs: failed to generate_key_derivation(<" +
                                               keel::string_tools::pod_to_hex(bad.m_view_public_key) + ">)"));

  bad = make_account().m_account_address;
  ASSERT_TRUE(keel::string_tools::hex_to_pod("ed" + std::string(60, 'f') + "7f", bad.m_spend_public_key));
  // Drops the first message so that the next search sees only the second failure. This time the
  // view key is good and the spend key bad, so the later step fails.
  log.clear();
  EXPECT_FALSE(construct_tx(sender, {}, {{5, bad}}, {}, tx, 0));
  EXPECT_NE(std::string::npos, log.text().find("at creation outs: failed to derive_public_key(0, <" +
                                               keel::string_tools::pod_to_hex(bad.m_spend_public_key) + ">)"));
}

TEST(rules_construct_tx, creation_log_never_tells_the_real_member) {
  const account_keys sender = make_account();
  const account_keys receiver = make_account();
  output_pool pool;
  // The first ring has its real member last, so a log that pointed it out would differ from one
  // that just lists the ring.
  const std::vector<tx_source_entry> sources = {pool.spend(sender, 50, {4, 8, 15}, 2), pool.spend(sender, 50, {16}, 0)};
  named_log_capture log("construct_tx.log");
  transaction tx;
  ASSERT_TRUE(construct_tx(sender, sources, {{90, receiver.m_account_address}}, {}, tx, 0));
  const std::string text = log.text();
  const std::string id = "<" + keel::string_tools::pod_to_hex(get_transaction_hash(tx)) + ">";
  EXPECT_EQ(0u, text.find("transaction_created: " + id + "\n{")) << text;
  // The ring is printed from its first member, a decoy here.
  EXPECT_NE(std::string::npos, text.find("pub_keys:\n<" + keel::string_tools::pod_to_hex(sources[0].outputs[0].second)));
  EXPECT_NE(std::string::npos, text.find("signatures:\n<"));
  const std::string prefix = "prefix_hash:<" + keel::string_tools::pod_to_hex(get_transaction_prefix_hash(tx)) + ">";
  // The hash is followed directly by the next ring, which leaves no room for an index of the real
  // output between the two sources.
  EXPECT_NE(std::string::npos, text.find(prefix + "\npub_keys:")) << text;  // the second source follows at once
  // The 1 stands for the line break that closes the text.
  EXPECT_EQ(text.size() - prefix.size() - 1, text.rfind(prefix)) << text;   // the text ends with the last hash
  EXPECT_EQ(std::string::npos, text.find("real_output")) << text;
  // Nothing secret: the sender's secret keys appear nowhere.
  EXPECT_EQ(std::string::npos, text.find(keel::string_tools::pod_to_hex(sender.m_spend_secret_key)));
  EXPECT_EQ(std::string::npos, text.find(keel::string_tools::pod_to_hex(sender.m_view_secret_key)));
}

}  // namespace
