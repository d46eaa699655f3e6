// The hashing threads: each keeps a private copy of the current job, scans its own slice of
// the 32-bit nonce space in scans sized from its measured rate, and hands every share it finds
// to the work-I/O thread.
#pragma once

#include <cstdint>

#include "poolminer/state.h"

namespace poolminer {

// The thread body for slot. It waits for the first job, and ends when miner_run is 0 after a
// pass, when the work-I/O thread has ended, or when work cannot be had over HTTP; its queue is
// frozen on the way out.
void miner_thread(miner_state& m, miner_slot& slot);

// A thread's slice of the nonces: it starts at start and scans up to end.
struct nonce_slice {
  uint32_t start;
  uint32_t end;
};
nonce_slice slice_of(int index, int thread_count);

// The number of hashes the next scan may take: seconds of hashing at rate, truncated; 64 when
// that is not positive.
int64_t scan_budget(double seconds, double rate);
// The last nonce of the next scan: nonce + budget, but at most end.
uint32_t scan_max_nonce(uint32_t nonce, int64_t budget, uint32_t end);

// The job that benchmark mode hashes: bytes 0 to 75 all 0x55 but the time (big-endian) at
// bytes 68 to 71, and a target no hash meets.
MinerWork benchmark_work(uint32_t now);

// "Total: %s H/s": two decimals below 1,000,000, none from there up.
std::string format_total_rate(double rate);

}  // namespace poolminer
