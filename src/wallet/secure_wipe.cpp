/*
 * Zeroes secrets in raw memory, in strings and throughout a storage tree. Every wipe ends in
 * wipe_memory, which first shows the region to an observer held in one atomic shared by all
 * threads. The tree walk is recursive: sections hand their entries to wipe_entry, and arrays go
 * through array_wiper, which leads back to sections or further arrays.
 */
#include "wallet/secure_wipe.h"

#include <atomic>
#include <cstring>
#include <type_traits>
#include <variant>

namespace tools {

namespace {
std::atomic<wipe_observer> g_wipe_observer{nullptr};
}  // namespace

void wipe_memory(void* data, size_t size) {
  if (size == 0) return;
  // Loaded once into a local, so a change of observer between the test and the call cannot produce
  // a null call.
  if (const wipe_observer observer = g_wipe_observer.load()) observer(data, size);
  // explicit_bzero is a store that the optimiser must keep.
  explicit_bzero(data, size);
}

wipe_observer set_wipe_observer(wipe_observer observer) { return g_wipe_observer.exchange(observer); }

void wipe_string(std::string& s) {
  // Must come before clear, which sets the length to 0 but need not erase the characters.
  if (!s.empty()) wipe_memory(&s[0], s.size());
  s.clear();
}

namespace {

void wipe_entry(keel::serialization::storage_entry& entry);

// Arrays of other element types, such as numbers, match no branch and keep their values.
struct array_wiper {
  template <class T>
  void operator()(keel::serialization::array_entry_t<T>& array) const {
    if constexpr (std::is_same_v<T, std::string>) {
      for (std::string& s : array.m_values) wipe_string(s);
    } else if constexpr (std::is_same_v<T, keel::serialization::section>) {
      for (keel::serialization::section& s : array.m_values) wipe_section_strings(s);
    } else if constexpr (std::is_same_v<T, keel::serialization::array_entry>) {
      for (keel::serialization::array_entry& a : array.m_values) std::visit(array_wiper(), a.as_variant());
    }
  }
};

void wipe_entry(keel::serialization::storage_entry& entry) {
  if (std::string* s = std::get_if<std::string>(&entry)) {
    wipe_string(*s);
  } else if (entry.index() == keel::serialization::storage_entry_section_index) {
    wipe_section_strings(std::get<keel::serialization::storage_entry_section_index>(entry).get());
  } else if (entry.index() == keel::serialization::storage_entry_array_index) {
    keel::serialization::array_entry& array = std::get<keel::serialization::storage_entry_array_index>(entry).get();
    std::visit(array_wiper(), array.as_variant());
  }
}

}  // namespace

void wipe_section_strings(keel::serialization::section& section) {
  for (auto& entry : section.m_entries) wipe_entry(entry.second);
}

}  // namespace tools
