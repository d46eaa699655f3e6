/*
 * Compares transactions and blocks by content, field by field, for the test helpers. The block
 * overload relies on the transaction overload for its miner transaction, and that one sends each
 * pair of inputs and output targets through a two-argument visitor. Pairs of different kinds end
 * in a catch-all that says false.
 */
#include "test_support.h"

namespace test {

namespace {

// Shared by both visitors, since a script target appears as an output and also inside a
// script-hash input.
bool same(const dravenholt::txout_to_script& a, const dravenholt::txout_to_script& b) {
  return a.keys == b.keys && a.script == b.script;
}

struct same_input : boost::static_visitor<bool> {
  bool operator()(const dravenholt::txin_gen& a, const dravenholt::txin_gen& b) const { return a.height == b.height; }
  bool operator()(const dravenholt::txin_to_script& a, const dravenholt::txin_to_script& b) const {
    return a.prev == b.prev && a.prevout == b.prevout && a.sigset == b.sigset;
  }
  bool operator()(const dravenholt::txin_to_scripthash& a, const dravenholt::txin_to_scripthash& b) const {
    return a.prev == b.prev && a.prevout == b.prevout && same(a.script, b.script) && a.sigset == b.sigset;
  }
  bool operator()(const dravenholt::txin_to_key& a, const dravenholt::txin_to_key& b) const {
    return a.amount == b.amount && a.key_offsets == b.key_offsets && a.k_image == b.k_image;
  }
  // Overload resolution prefers the exact non-template overloads above, so this takes just the
  // mixed pairs. A new input kind without its own overload would land here and compare unequal
  // even to itself.
  template <class A, class B>
  bool operator()(const A&, const B&) const {
    return false;
  }
};

struct same_target : boost::static_visitor<bool> {
  bool operator()(const dravenholt::txout_to_script& a, const dravenholt::txout_to_script& b) const {
    return same(a, b);
  }
  bool operator()(const dravenholt::txout_to_scripthash& a, const dravenholt::txout_to_scripthash& b) const {
    return a.hash == b.hash;
  }
  bool operator()(const dravenholt::txout_to_key& a, const dravenholt::txout_to_key& b) const {
    return a.key == b.key;
  }
  template <class A, class B>
  bool operator()(const A&, const B&) const {
    return false;
  }
};

// True for an empty list and for a list of empty entries alike.
bool no_signatures(const dravenholt::transaction& tx) {
  for (const auto& entry : tx.signatures)
    if (!entry.empty()) return false;
  return true;
}

}  // namespace

bool equal(const dravenholt::transaction& a, const dravenholt::transaction& b) {
  if (a.version != b.version || a.unlock_time != b.unlock_time || a.extra != b.extra) return false;
  // The loops below index both lists with one counter, so the sizes have to match first.
  if (a.vin.size() != b.vin.size() || a.vout.size() != b.vout.size()) return false;
  for (size_t i = 0; i < a.vin.size(); ++i)
    if (!boost::apply_visitor(same_input(), a.vin[i], b.vin[i])) return false;
  for (size_t i = 0; i < a.vout.size(); ++i)
    if (a.vout[i].amount != b.vout[i].amount || !boost::apply_visitor(same_target(), a.vout[i].target, b.vout[i].target))
      return false;
  // An empty list and, say, two empty entries count as equal here. Once one side holds a
  // signature, the lists must match entry by entry.
  if (no_signatures(a) && no_signatures(b)) return true;
  return a.signatures == b.signatures;
}

bool equal(const dravenholt::block& a, const dravenholt::block& b) {
  return a.major_version == b.major_version && a.minor_version == b.minor_version && a.timestamp == b.timestamp &&
         a.prev_id == b.prev_id && a.nonce == b.nonce && equal(a.miner_tx, b.miner_tx) && a.tx_hashes == b.tx_hashes;
}

}  // namespace test
