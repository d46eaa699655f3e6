// The memory budget of one document read from outside bytes (binary form or JSON text).
//
// A small input must not grow into a large document: an empty section takes one byte of input
// and some eighty bytes of memory. The readers charge what every entry, element and string
// costs in memory as they build it, and refuse the document once the total passes
// bytes_per_input_byte times the input's size plus a fixed allowance for small documents. The
// costs are the sizes of the nodes and values the document's containers allocate, each with
// the allocator's own bookkeeping. A refusal throws read_budget_exceeded and writes no line: the
// entry point that catches it writes the document's one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

// After a standard header, which is what defines __GLIBC__.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "storages/portable_storage_base.h"

namespace keel {
namespace serialization {

namespace parsed_cost {

// Header and rounding the allocator adds to every block it hands out.
constexpr size_t allocation_overhead = 2 * sizeof(void*);

// The layout of a node of the containers, for its size.
struct map_node_model {
  int color;
  void* links[3];
  std::pair<const std::string, storage_entry> value;
};
template <class t_value>
struct list_node_model {
  void* links[2];
  t_value value;
};

// One entry of a section, its name's own bytes apart.
constexpr size_t section_entry = sizeof(map_node_model) + allocation_overhead;
// The separate block of a section or an array held as an entry's value.
constexpr size_t section_value = sizeof(section) + allocation_overhead;
constexpr size_t array_value = sizeof(array_entry) + allocation_overhead;
// One element of an array, a string element's bytes apart.
template <class t_value>
constexpr size_t array_element() {
  return sizeof(list_node_model<t_value>) + allocation_overhead;
}
// The bytes of a string (a name or a value) beyond what the string object itself holds.
inline size_t string_bytes(size_t length) {
  static const size_t in_place = std::string().capacity();
  return length <= in_place ? 0 : length + 1 + allocation_overhead;
}

}  // namespace parsed_cost

class read_budget_exceeded : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Hands the memory a refused document took back to the system. Freed blocks otherwise stay
// with the allocator's arena of the thread that read it, and every thread that reads one keeps
// its own share.
inline void return_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

class read_budget {
public:
  static constexpr uint64_t bytes_per_input_byte = 8;
  static constexpr uint64_t fixed_allowance = 64 * 1024;

  explicit read_budget(size_t input_size)
      : m_limit(fixed_allowance + bytes_per_input_byte * static_cast<uint64_t>(input_size)),
        m_input_size(input_size) {}

  // Adds cost bytes; throws once the total is above the limit.
  void charge(size_t cost) {
    m_spent += cost;
    if (m_spent > m_limit)
      throw read_budget_exceeded("portable storage: a document of " + std::to_string(m_input_size) +
                               " bytes takes more than " + std::to_string(m_limit) + " bytes parsed");
  }

  uint64_t limit() const { return m_limit; }
  uint64_t spent() const { return m_spent; }

private:
  uint64_t m_limit;
  size_t m_input_size;
  uint64_t m_spent = 0;
};

}  // namespace serialization
}  // namespace keel
