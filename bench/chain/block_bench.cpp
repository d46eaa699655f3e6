// Whole blocks: acceptance of a full block against the cryptography it cannot avoid, and the
// rate at which the blockchain file is written and read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "chain/chain_fixture.h"
#include "crypto/hash.h"
#include "dravenholt_core/blob_hashing.h"
#include "misc_log.h"

namespace {

using namespace chain_test;

void quiet() { keel::log_space::log_singletone::get_set_log_detalisation_level(true, -1); }

// A block of 100 transactions of two inputs each in rings of five, on a chain of 111 blocks.
struct full_block {
  full_block() {
    f.grow(110);
    // 100 such transactions make about 85 kB, over the limit of a chain of small blocks. The
    // last 100 blocks are recorded as large instead of mining large blocks: the size median is
    // all that acceptance reads of them.
    for (size_t h = f.m_chain.blocks().size() - 100; h < f.m_chain.blocks().size(); ++h)
      f.m_chain.blocks()[h].block_cumulative_size = 100000;
    f.m_chain.update_next_comulative_size_limit();
    for (uint64_t i = 0; i < 100; ++i) {
      txs.push_back(f.spend({2 * i, 2 * i + 1}, 5, 1000000));
      if (!f.to_pool(txs.back())) throw std::runtime_error("pool refused a transaction");
    }
    b = f.make_block(txs);
    std::vector<crypto::public_key> keys;
    f.m_chain.get_outs(RING_AMOUNT, keys);
    for (const transaction& tx : txs) {
      const crypto::hash prefix = get_transaction_prefix_hash(tx);
      for (size_t i = 0; i < tx.vin.size(); ++i) {
        const txin_to_key& in = boost::get<txin_to_key>(tx.vin[i]);
        std::vector<uint64_t> absolute;
        relative_output_offsets_to_absolute(in.key_offsets, absolute);
        ring_check c{prefix, in.k_image, {}, &tx.signatures[i]};
        for (uint64_t g : absolute) c.ring.push_back(keys.at(g));
        checks.push_back(std::move(c));
      }
    }
    blocks_hashing_blob = get_block_hashing_blob(b);
    f.m_chain.m_fake_pow = false;  // the measured acceptance hashes the block for real
  }
  // The signatures of every input and the block's proof-of-work hash: the floor of acceptance.
  bool crypto_only() const {
    bool ok = true;
    for (const ring_check& c : checks) {
      std::vector<const crypto::public_key*> ring;
      for (const auto& k : c.ring) ring.push_back(&k);
      ok &= crypto::crypto_ops::check_ring_signature(c.prefix, c.image, ring.data(), ring.size(), c.sigs->data());
    }
    crypto::hash pow;
    crypto::cn_slow_hash(blocks_hashing_blob.data(), blocks_hashing_blob.size(), pow);
    benchmark::DoNotOptimize(pow);
    return ok;
  }
  // Block intake of the whole block, then the block taken off again (not measured by the
  // caller), which puts its transactions back in the pool for the next round.
  bool accept() {
    block_verification_context bvc;
    return f.m_chain.add_new_block(b, bvc) && bvc.m_added_to_main;
  }
  bool undo() { return f.m_chain.pop_block_from_blockchain(); }

  struct ring_check {
    crypto::hash prefix;
    crypto::key_image image;
    std::vector<crypto::public_key> ring;
    const std::vector<crypto::signature>* sigs;
  };
  chain_fixture f;
  std::vector<transaction> txs;
  block b;
  std::vector<ring_check> checks;
  blobdata blocks_hashing_blob;
};

full_block& shared_block() {
  quiet();
  static full_block fb;
  return fb;
}

// Interleaved in one run; the counter is acceptance time over the cryptography's (target 1.2).
void block_acceptance_vs_crypto(benchmark::State& state) {
  full_block& fb = shared_block();
  using clock = std::chrono::steady_clock;
  clock::duration acceptance{}, crypto{};
  for (auto _ : state) {
    auto start = clock::now();
    if (!fb.accept()) state.SkipWithError("block refused");
    auto middle = clock::now();
    benchmark::DoNotOptimize(fb.crypto_only());
    crypto += clock::now() - middle;
    acceptance += middle - start;
    state.PauseTiming();
    if (!fb.undo()) state.SkipWithError("block not taken off");
    state.ResumeTiming();
  }
  const double a = std::chrono::duration<double>(acceptance).count();
  const double c = std::chrono::duration<double>(crypto).count();
  state.counters["acceptance_over_crypto"] = c > 0 ? a / c : 0;
  state.counters["block_ms"] = state.iterations() ? a * 1000 / state.iterations() : 0;
}
BENCHMARK(block_acceptance_vs_crypto)->Unit(benchmark::kMillisecond)->MinTime(3);

// A pool of 5,000 transactions above the template fee floor.
struct full_pool {
  full_pool() {
    f.grow(1060);
    for (uint64_t i = 0; i < 5000; ++i) {
      if (!f.to_pool(f.spend({i}, 2, tx_memory_pool::TEMPLATE_MIN_FEE + i))) throw std::runtime_error("pool refused");
    }
  }
  bool make_template() {
    block b;
    difficulty_type di = 0;
    uint64_t height = 0;
    return f.m_chain.create_block_template(b, f.m_miner.m_account_address, di, height, blobdata(8, '\0')) &&
           !b.tx_hashes.empty();
  }
  chain_fixture f;
};

// The first template checks the inputs of the transactions it tries; later ones reuse the marks.
void block_template_from_5000(benchmark::State& state) {
  quiet();
  static full_pool p;
  using clock = std::chrono::steady_clock;
  static double first_ms = -1;
  if (first_ms < 0) {
    const auto start = clock::now();
    p.make_template();
    first_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
  }
  for (auto _ : state)
    if (!p.make_template()) state.SkipWithError("template failed");
  state.counters["first_ms"] = first_ms;
}
BENCHMARK(block_template_from_5000)->Unit(benchmark::kMillisecond);

// A chain of 10,000 small blocks in a scratch folder.
struct long_chain {
  long_chain() : dir(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("dvh-bench-%%%%-%%%%")) {
    f.grow(9999);
    if (!f.m_chain.init(dir.string()) || !f.m_chain.store_blockchain()) throw std::runtime_error("store failed");
    bytes = boost::filesystem::file_size(dir / "blockchain.bin");
  }
  ~long_chain() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
  boost::filesystem::path dir;
  chain_fixture f;
  uint64_t bytes = 0;
};

long_chain& shared_chain() {
  quiet();
  static long_chain c;
  return c;
}

void blockchain_file_store(benchmark::State& state) {
  long_chain& c = shared_chain();
  for (auto _ : state)
    if (!c.f.m_chain.store_blockchain()) state.SkipWithError("store failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["file_MB"] = static_cast<double>(c.bytes) / 1e6;
}
BENCHMARK(blockchain_file_store)->Unit(benchmark::kMillisecond);

void blockchain_file_load(benchmark::State& state) {
  long_chain& c = shared_chain();
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<chain_fixture>();
    state.ResumeTiming();
    if (!store->m_chain.init(c.dir.string()) || store->m_chain.get_current_blockchain_height() != 10000)
      state.SkipWithError("load failed");
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(blockchain_file_load)->Unit(benchmark::kMillisecond);

}  // namespace
