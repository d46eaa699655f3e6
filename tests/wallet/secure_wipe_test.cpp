#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "wallet/secure_wipe.h"

namespace {

// Read back through volatile after the call: the wipe's stores are observed, so neither the
// compiler nor a no-op wipe can pass for one.
std::vector<unsigned char> read_back(const void* data, size_t size) {
  const volatile unsigned char* p = static_cast<const volatile unsigned char*>(data);
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = p[i];
  return bytes;
}

}  // namespace

TEST(secure_wipe, wipe_memory_zeroes_the_region_and_nothing_beside_it) {
  struct region_case {
    size_t offset, size;
  };
  const region_case cases[] = {{0, 0}, {1, 1}, {3, 32}, {0, 97}, {5, 200}};
  for (const region_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    std::vector<unsigned char> buffer(c.offset + c.size + 8, 0xa5);
    tools::wipe_memory(buffer.data() + c.offset, c.size);
    const std::vector<unsigned char> bytes = read_back(buffer.data(), buffer.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      const bool inside = i >= c.offset && i < c.offset + c.size;
      ASSERT_EQ(inside ? 0 : 0xa5, bytes[i]) << "byte " << i;
    }
  }
}

TEST(secure_wipe, wipe_string_zeroes_its_bytes_in_place_and_empties_it) {
  for (size_t size : {size_t(5), size_t(100)}) {  // in the object and on the heap
    SCOPED_TRACE(size);
    std::string s(size, 'k');
    const char* buffer = s.data();
    const size_t capacity = s.capacity();
    tools::wipe_string(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(buffer, s.data());
    EXPECT_EQ(capacity, s.capacity());
    EXPECT_EQ(std::vector<unsigned char>(size, 0), read_back(buffer, size));
  }
}
