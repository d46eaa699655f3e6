// A test suite that shares one scripted chain of 71 blocks (outputs of the first ten unlocked)
// among its tests; each test leaves it usable for the next.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "chain/chain_fixture.h"

namespace chain_test {

class shared_chain : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_fixture = std::make_unique<chain_fixture>();
    s_fixture->grow(70);
  }
  static void TearDownTestSuite() { s_fixture.reset(); }
  chain_fixture& f() { return *s_fixture; }
  test_chain& chain() { return s_fixture->m_chain; }
  tx_memory_pool& pool() { return s_fixture->m_pool; }

private:
  static inline std::unique_ptr<chain_fixture> s_fixture;
};

}  // namespace chain_test
