// Throughput of the portable storage's binary and JSON forms on a block-list-shaped document.
#include <benchmark/benchmark.h>

#include <string>

#include "storages/portable_storage.h"

namespace {

using keel::serialization::portable_storage;

// A list of `blocks` sections, each with a height, a 32-byte id blob and a list of hex texts.
portable_storage make_document(int blocks) {
  portable_storage ps;
  // Handle of the section being filled. The insert calls move it to the new section, and the
  // set_value calls that follow write there; a null parent means the root.
  portable_storage::hsection block = nullptr;
  auto harray = ps.insert_first_section("blocks", block, nullptr);
  for (int i = 0; i < blocks; ++i) {
    // The first section already exists from insert_first_section, so only later turns add one;
    // otherwise the list would hold blocks + 1 entries.
    if (i) ps.insert_next_section(harray, block);
    ps.set_value("height", uint64_t(i), block);
    // The cast keeps only the low byte, so ids repeat every 256 blocks: block 256 has the same id
    // as block 0.
    ps.set_value("id", std::string(32, static_cast<char>(i)), block);
    // One first value plus three more make four texts of 128 characters, 512 per block.
    auto htxs = ps.insert_first_value("txs", std::string(128, 'a'), block);
    for (int t = 0; t < 3; ++t) ps.insert_next_value(htxs, std::string(128, 'b'));
  }
  ps.set_value("status", std::string("OK"), nullptr);
  return ps;
}

void bm_store_to_binary(benchmark::State& state) {
  portable_storage ps = make_document(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    ps.store_to_binary(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void bm_load_from_binary(benchmark::State& state) {
  std::string bin;
  make_document(static_cast<int>(state.range(0))).store_to_binary(bin);
  for (auto _ : state) {
    // A new storage each time, so every load starts empty; its construction and destruction are
    // part of the measured time.
    portable_storage ps;
    benchmark::DoNotOptimize(ps.load_from_binary(bin));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bin.size()));
}

void bm_dump_as_json(benchmark::State& state) {
  portable_storage ps = make_document(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    ps.dump_as_json(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void bm_load_from_json(benchmark::State& state) {
  std::string json;
  make_document(static_cast<int>(state.range(0))).dump_as_json(json);
  for (auto _ : state) {
    portable_storage ps;
    benchmark::DoNotOptimize(ps.load_from_json(json));
  }
  // Bytes are those of the JSON text, not of the document, so this rate cannot be set directly
  // against the binary one.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

}  // namespace

// With 1000 blocks the ids and texts alone come to 544,000 bytes (1000 x (32 + 512)).
BENCHMARK(bm_store_to_binary)->Arg(1000);
BENCHMARK(bm_load_from_binary)->Arg(1000);
BENCHMARK(bm_dump_as_json)->Arg(1000);
BENCHMARK(bm_load_from_json)->Arg(1000);
