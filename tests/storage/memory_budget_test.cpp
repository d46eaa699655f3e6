// What a parsed document may cost in memory: a small multiple of its input. Documents built to
// grow far beyond that (many empty or tiny elements) are refused with one line, and the memory
// actually held while reading them stays near the budget; ordinary documents still load.
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "allocation_meter.h"
#include "foundation/hostile_documents.h"
#include "log_capture.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_read_budget.h"

using keel::serialization::portable_storage;
using keel::serialization::read_budget;
using storage_tests::allocation_meter;
using storage_tests::log_capture;

namespace {

namespace cost = keel::serialization::parsed_cost;

// Held memory that a refused or accepted read may reach: twice the budget leaves room for what
// the model leaves out (the entry being moved into place, the caller's copy of a value).
size_t memory_ceiling(size_t input_size) {
  return static_cast<size_t>(2 * (read_budget::fixed_allowance + read_budget::bytes_per_input_byte * input_size));
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Blocks of a getblocks-like answer: height, 32-byte id and four 128-byte transaction texts each.
portable_storage block_list(int blocks) {
  portable_storage ps;
  portable_storage::hsection block = nullptr;
  auto harray = ps.insert_first_section("blocks", block, nullptr);
  for (int i = 0; i < blocks; ++i) {
    if (i) ps.insert_next_section(harray, block);
    ps.set_value("height", uint64_t(i), block);
    ps.set_value("id", std::string(32, static_cast<char>(i)), block);
    auto htxs = ps.insert_first_value("txs", std::string(128, 'a'), block);
    for (int t = 0; t < 3; ++t) ps.insert_next_value(htxs, std::string(128, 'b'));
  }
  ps.set_value("status", std::string("OK"), nullptr);
  return ps;
}

const size_t shape_size = 300000;

// An empty section: one entry with an empty name and an empty section as its value.
const std::string holds_empty_section("\x04\x00\x0c\x00", 4);

// Beside the common shapes, one per element kind the reader charges on its own: fixed-size
// elements whose list node costs more than their bytes, and sections held as an entry's value.
std::vector<hostile::document> binary_shapes_of_every_kind(size_t size) {
  std::vector<hostile::document> out = hostile::binary_shapes(size);
  const std::string zero(1, '\0');
  out.push_back({"array of booleans", hostile::binary_document("a", 0x8b, hostile::array_value(size, zero))});
  out.push_back({"array of int16", hostile::binary_document("a", 0x83, hostile::array_value(size / 2, std::string(2, '\0')))});
  out.push_back({"array of uint32", hostile::binary_document("a", 0x86, hostile::array_value(size / 4, std::string(4, '\0')))});
  out.push_back({"array of sections holding a section",
                 hostile::binary_document("a", 0x8c, hostile::array_value(size / 4, holds_empty_section))});
  return out;
}

}  // namespace

TEST(memory_budget, binary_documents_that_grow_when_parsed_are_refused_with_one_line) {
  for (const hostile::document& d : binary_shapes_of_every_kind(shape_size)) {
    portable_storage ps;
    log_capture log;
    allocation_meter meter;
    EXPECT_FALSE(ps.load_from_binary(d.bytes)) << d.name;
    EXPECT_LE(meter.peak_growth(), memory_ceiling(d.bytes.size())) << d.name;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << d.name;
    EXPECT_TRUE(has(lines[0], "Exception at [portable_storage::load_from_binary], what=portable storage: a document of "))
        << d.name << ": " << lines[0];
    EXPECT_TRUE(has(lines[0], " bytes parsed")) << lines[0];
    keel::serialization::storage_entry first;
    EXPECT_FALSE(ps.get_value("a", first, nullptr)) << d.name << ": a refused document is left empty";
  }
}

TEST(memory_budget, json_texts_that_grow_when_parsed_are_refused_with_one_line) {
  for (const hostile::document& d : hostile::json_shapes(shape_size)) {
    portable_storage ps;
    log_capture log;
    allocation_meter meter;
    EXPECT_FALSE(ps.load_from_json(d.bytes)) << d.name;
    EXPECT_LE(meter.peak_growth(), memory_ceiling(d.bytes.size())) << d.name;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << d.name;
    EXPECT_TRUE(has(lines[0], "Failed to parse json, what: portable storage: a document of ")) << d.name << ": " << lines[0];
    keel::serialization::storage_entry first;
    EXPECT_FALSE(ps.get_value("a", first, nullptr)) << d.name << ": a refused document is left empty";
  }
}

// The document seen against a real node: ten million empty sections in ten megabytes, which
// took 780 MiB there.
TEST(memory_budget, ten_million_empty_sections_are_refused_quickly) {
  const std::string bytes = hostile::binary_document("blocks", 0x8c, hostile::array_value(10000000, std::string(1, '\0')));
  portable_storage ps;
  log_capture log;
  allocation_meter meter;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ps.load_from_binary(bytes));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_LE(meter.peak_growth(), memory_ceiling(bytes.size()));
  EXPECT_EQ(log.lines().size(), 1u);
}

// The rule itself, at its edge: an array of elements loads while its cost is within the budget
// of its input and is refused one element later. The string bytes an element holds count too.
TEST(memory_budget, the_limit_is_a_multiple_of_the_input_plus_an_allowance) {
  namespace ser = keel::serialization;
  struct edge_shape {
    const char* name;
    uint8_t type;
    std::string element;
    size_t element_cost;
  };
  const edge_shape shapes[] = {
      {"empty sections", 0x8c, std::string(1, '\0'), cost::array_element<ser::section>()},
      // One entry with an empty name and a 16-byte string, which no longer fits in place.
      {"sections holding a string", 0x8c, std::string("\x04\x00\x0a\x40", 4) + std::string(16, 's'),
       cost::array_element<ser::section>() + cost::section_entry + cost::string_bytes(0) + cost::string_bytes(16)},
      {"sections holding a section", 0x8c, holds_empty_section,
       cost::array_element<ser::section>() + cost::section_entry + cost::string_bytes(0) + cost::section_value},
      {"booleans", 0x8b, std::string(1, '\1'), cost::array_element<bool>()},
      {"int16", 0x83, std::string(2, '\0'), cost::array_element<int16_t>()},
      {"uint32", 0x86, std::string(4, '\0'), cost::array_element<uint32_t>()},
  };
  for (const edge_shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    auto document_of = [&](size_t n) { return hostile::binary_document("a", shape.type, hostile::array_value(n, shape.element)); };
    const size_t fixed_bytes = document_of(0).size() - hostile::binary_header().size();
    const size_t fixed_cost = cost::section_entry + cost::string_bytes(1) + cost::array_value;
    const size_t element_budget = read_budget::bytes_per_input_byte * shape.element.size();
    ASSERT_GT(shape.element_cost, element_budget);
    // The most elements whose cost is within the budget of their document.
    const size_t most = (read_budget::fixed_allowance + read_budget::bytes_per_input_byte * fixed_bytes - fixed_cost) /
                        (shape.element_cost - element_budget);
    portable_storage ps;
    EXPECT_TRUE(ps.load_from_binary(document_of(most)));
    log_capture log;
    EXPECT_FALSE(ps.load_from_binary(document_of(most + 1)));
    EXPECT_EQ(log.lines().size(), 1u);
  }

  read_budget budget(1000);
  EXPECT_EQ(budget.limit(), read_budget::fixed_allowance + 8000);
  budget.charge(static_cast<size_t>(budget.limit()));
  EXPECT_THROW(budget.charge(1), std::runtime_error);
}

// glibc's allocator keeps the small blocks a refused document freed; the reader hands them back
// to the system at once. The sanitizers bring allocators of their own, which keep freed memory
// on purpose.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(memory_budget, the_memory_of_a_refused_document_goes_back_to_the_system) {
  const size_t size = 4000000;
  // Empty sections, in both forms: many blocks small enough for the allocator to keep.
  const hostile::document documents[] = {
      {"binary", hostile::binary_document("a", 0x8c, hostile::array_value(size, std::string(1, '\0')))},
      {"JSON", "{\"a\": [{}" + hostile::repeated(",{}", size / 3) + "]}"},
  };
  for (const hostile::document& d : documents) {
    SCOPED_TRACE(d.name);
    const bool binary = &d == &documents[0];
    // What earlier tests left free is not counted against this one.
    ::malloc_trim(0);
    const size_t before = resident_bytes();
    portable_storage ps;
    log_capture log;
    allocation_meter meter;
    EXPECT_FALSE(binary ? ps.load_from_binary(d.bytes) : ps.load_from_json(d.bytes));
    const size_t parsed = meter.peak_growth();
    ASSERT_GT(parsed, size) << "the document grew before it was refused";
    const size_t after = resident_bytes();
    EXPECT_LT(after, before + parsed / 4) << "held before " << before << ", after " << after << ", parsed " << parsed;
  }
}
#endif

TEST(memory_budget, ordinary_documents_load_within_the_budget) {
  portable_storage source = block_list(1000);
  source.set_value("blob", std::string(4000000, 'x'), nullptr);
  std::string binary;
  ASSERT_TRUE(source.store_to_binary(binary));
  std::string json;
  ASSERT_TRUE(source.dump_as_json(json));
  {
    allocation_meter meter;
    portable_storage ps;
    ASSERT_TRUE(ps.load_from_binary(binary));
    EXPECT_LE(meter.peak_growth(), memory_ceiling(binary.size()));
    std::string blob;
    EXPECT_TRUE(ps.get_value("blob", blob, nullptr));
    EXPECT_EQ(blob.size(), 4000000u);
  }
  {
    portable_storage ps;
    ASSERT_TRUE(ps.load_from_json(json));
    std::string status;
    EXPECT_TRUE(ps.get_value("status", status, nullptr));
  }
  // Small documents cost more than their bytes; the allowance covers them.
  portable_storage small;
  EXPECT_TRUE(small.load_from_json(R"({"jsonrpc": "2.0", "id": 1, "method": "getblockcount", "params": [{}, {}]})"));
}
