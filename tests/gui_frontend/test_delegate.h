// The application side of the wrapper's four event functions, for the tests: the delegate pointer
// given to the wrapper points at a test_delegate, which records each call. With reader set, every
// output event also reads the balances and the transfer list through the wrapper, as the
// application's handlers do.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "frontend_test_support.h"
#include "wrapper/wallet_wrapper.h"

namespace frontend_tests {

struct test_delegate {
  std::mutex lock;
  std::vector<event_record> events;
  WalletWrapper* reader = nullptr;
  std::vector<std::string> balances_read;
  std::vector<size_t> transfer_counts_read;

  void add(const event_record& e) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(e);
  }
  std::vector<event_record> recorded() {
    std::lock_guard<std::mutex> guard(lock);
    return events;
  }
  void read_through_wrapper() {
    if (!reader) return;
    const std::string balance = reader->balance();
    const std::string unlocked = reader->unlockedBalance();
    const size_t count = reader->transfers().size();
    std::lock_guard<std::mutex> guard(lock);
    balances_read.push_back(balance + " " + unlocked);
    transfer_counts_read.push_back(count);
  }
};

}  // namespace frontend_tests
