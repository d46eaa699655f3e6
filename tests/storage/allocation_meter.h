// Counts the bytes the test program holds through operator new, to measure what a parse costs
// in memory rather than what its model says. The program's operator new and delete are replaced
// (allocation_meter.cpp); the counts are process-wide.
#pragma once

#include <cstddef>

namespace storage_tests {

class allocation_meter {
public:
  // Starts a measure at what is held now.
  allocation_meter();
  // The most bytes held at once since the start, beyond what was held at the start.
  size_t peak_growth() const;

private:
  size_t m_start;
};

}  // namespace storage_tests
