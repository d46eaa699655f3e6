// Parsing and ids of a typical transaction (2 key inputs with rings of 5, 2 key outputs) and of
// a block of 100 such transactions.
#include <benchmark/benchmark.h>

#include <random>

#include "dravenholt_core/blob_hashing.h"

namespace {

// Overwrites the object byte by byte, each from the low byte of a fresh 64-bit draw, so T must be
// a plain type without pointers or invariants. A key made this way need not be a valid curve
// point.
template <class T>
T random_pod(std::mt19937_64& rng) {
  T value;
  unsigned char* p = reinterpret_cast<unsigned char*>(&value);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(rng());
  return value;
}

// Has the shape of a real transaction but not its validity: keys, key images and signatures are
// random bytes, enough for parsing and hashing but not for a signature check.
dravenholt::transaction typical_tx(std::mt19937_64& rng) {
  dravenholt::transaction tx;
  tx.version = 1;
  for (int i = 0; i < 2; ++i) {
    dravenholt::txin_to_key in;
    in.amount = 1000000000000ull * (i + 1);
    // Offsets are relative, each added to the sum before it: {500000, 7000, 300, 40, 5} names
    // outputs 500000, 507000, 507300, 507340 and 507345. A braced list is evaluated left to right,
    // which fixes the order of the draws.
    in.key_offsets = {rng() % 1000000, rng() % 10000, rng() % 10000, rng() % 1000, rng() % 100};
    in.k_image = random_pod<crypto::key_image>(rng);
    tx.vin.push_back(in);
    // One signature per ring member, so this 5 must follow the number of offsets above.
    std::vector<crypto::signature> ring(5);
    for (auto& s : ring) s = random_pod<crypto::signature>(rng);
    tx.signatures.push_back(ring);
  }
  for (int i = 0; i < 2; ++i) {
    dravenholt::tx_out out;
    // At most 900000000999 each, so the two outputs stay under the 3000000000000 of the inputs and
    // the difference is left as the fee.
    out.amount = 900000000000ull + rng() % 1000;
    dravenholt::txout_to_key target;
    target.key = random_pod<crypto::public_key>(rng);
    out.target = target;
    tx.vout.push_back(out);
  }
  tx.extra.push_back(1);
  for (int i = 0; i < 32; ++i) tx.extra.push_back(static_cast<uint8_t>(rng()));
  return tx;
}

// Here tx and tx_blobs[0] are the same transaction, as an object and as bytes, so the figures for
// parsing, serializing and hashing it can be compared.
struct fixture {
  std::vector<dravenholt::blobdata> tx_blobs;
  dravenholt::transaction tx;
  dravenholt::blobdata block_blob;

  fixture() {
    // The fixed seed gives the same blobs on every run; adding or moving a draw changes everything
    // drawn after it.
    std::mt19937_64 rng(1);
    dravenholt::block b;
    b.major_version = 1;
    b.timestamp = 1425168608;
    b.prev_id = random_pod<crypto::hash>(rng);
    b.miner_tx.version = 1;
    b.miner_tx.unlock_time = 60;
    dravenholt::txin_gen gen;
    gen.height = 123456;
    b.miner_tx.vin.push_back(gen);
    dravenholt::tx_out reward;
    reward.amount = 17000000000000ull;
    reward.target = dravenholt::txout_to_key{random_pod<crypto::public_key>(rng)};
    b.miner_tx.vout.push_back(reward);
    for (int i = 0; i < 100; ++i) {
      const dravenholt::transaction t = typical_tx(rng);
      if (i == 0) tx = t;
      tx_blobs.push_back(dravenholt::tx_to_blob(t));
      // The block carries ids alone, in the order of tx_blobs; the transactions themselves stay
      // outside block_blob.
      b.tx_hashes.push_back(dravenholt::get_transaction_hash(t));
    }
    block_blob = dravenholt::block_to_blob(b);
  }
};

// The first caller builds the fixture before it enters its timed loop, so the construction is in
// no figure.
const fixture& data() {
  static const fixture f;
  return f;
}

void BM_tx_parse(benchmark::State& state) {
  const dravenholt::blobdata& blob = data().tx_blobs[0];
  for (auto _ : state) {
    // A fresh object each round keeps the parse from starting on vectors already filled; its
    // construction and destruction are timed too.
    dravenholt::transaction tx;
    benchmark::DoNotOptimize(dravenholt::parse_and_validate_tx_from_blob(blob, tx));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(blob.size()) + " bytes");
}
BENCHMARK(BM_tx_parse);

// What a node does with an incoming transaction blob: parse it, take its id and prefix hash.
void BM_tx_parse_with_ids(benchmark::State& state) {
  const dravenholt::blobdata& blob = data().tx_blobs[0];
  for (auto _ : state) {
    dravenholt::transaction tx;
    crypto::hash id, prefix_hash;
    benchmark::DoNotOptimize(dravenholt::parse_and_validate_tx_from_blob(blob, tx, id, prefix_hash));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_tx_parse_with_ids);

void BM_tx_to_blob(benchmark::State& state) {
  const dravenholt::transaction& tx = data().tx;
  for (auto _ : state) benchmark::DoNotOptimize(dravenholt::tx_to_blob(tx));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_tx_to_blob);

// The fast hash of the blob alone, to tell hashing from serialization in the figures above.
void BM_tx_blob_hash(benchmark::State& state) {
  const dravenholt::blobdata& blob = data().tx_blobs[0];
  for (auto _ : state) benchmark::DoNotOptimize(dravenholt::get_blob_hash(blob));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_tx_blob_hash);

void BM_tx_hash(benchmark::State& state) {
  const dravenholt::transaction& tx = data().tx;
  for (auto _ : state) benchmark::DoNotOptimize(dravenholt::get_transaction_hash(tx));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_tx_hash);

void BM_block_parse_and_id(benchmark::State& state) {
  const dravenholt::blobdata& blob = data().block_blob;
  for (auto _ : state) {
    dravenholt::block b;
    benchmark::DoNotOptimize(dravenholt::parse_and_validate_block_from_blob(blob, b));
    benchmark::DoNotOptimize(dravenholt::get_block_hash(b));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_block_parse_and_id);

// A whole block as it arrives from a peer: the block blob and its 100 transaction blobs, each
// parsed with its ids, then the block id. Items are transactions.
void BM_block_with_100_txs(benchmark::State& state) {
  const fixture& f = data();
  for (auto _ : state) {
    dravenholt::block b;
    benchmark::DoNotOptimize(dravenholt::parse_and_validate_block_from_blob(f.block_blob, b));
    for (const auto& blob : f.tx_blobs) {
      dravenholt::transaction tx;
      crypto::hash id, prefix_hash;
      benchmark::DoNotOptimize(dravenholt::parse_and_validate_tx_from_blob(blob, tx, id, prefix_hash));
    }
    benchmark::DoNotOptimize(dravenholt::get_block_hash(b));
  }
  // Counting transactions makes the rate comparable with BM_tx_parse_with_ids: 10 rounds are 1000
  // items, and the block's own parse and id are spread over them.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.tx_blobs.size()));
}
BENCHMARK(BM_block_with_100_txs);

}  // namespace
