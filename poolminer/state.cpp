#include "poolminer/state.h"

namespace poolminer {

std::atomic<int> miner_run{1};
std::atomic<int> miner_threads_running{0};

void miner_state::allocate_thread_arrays() {
  const size_t n = static_cast<size_t>(opts.thread_count);
  restart_flags = std::make_unique<restart_flag[]>(n);
  thread_rates.assign(n, 0.0);
  miner_slots.clear();
  for (size_t i = 0; i < n; ++i) {
    miner_slots.push_back(std::make_unique<miner_slot>());
    miner_slots.back()->index = static_cast<int>(i);
  }
  workio_slot.index = opts.thread_count;
  stratum_slot.index = opts.thread_count + 2;
}

}  // namespace poolminer
