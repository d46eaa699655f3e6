// MinerWork, the unit of work: a pool job's blob, its target and its job id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace poolminer {

constexpr size_t WORK_DATA_SIZE = 128;  // the largest blob a job may carry
constexpr size_t NONCE_OFFSET = 39;     // the nonce: bytes 39 to 42, little-endian
constexpr size_t NONCE_END = NONCE_OFFSET + 4;
// The shortest blob accepted: it must hold the whole nonce, or the nonces would not change the hash.
constexpr size_t MIN_BLOB_SIZE = NONCE_END;

struct MinerWork {
  // The job's blob from the start; bytes beyond blob_size keep earlier contents.
  alignas(16) uint8_t data[WORK_DATA_SIZE] = {};
  // Words 0 to 6 all ones, word 7 the pool's 32-bit target.
  uint32_t target[8] = {};
  std::string job_id;
  size_t blob_size = 0;  // how many bytes of data the job's blob has; the hash covers exactly these
};

inline uint32_t work_nonce(const uint8_t* data) {
  uint32_t n;
  std::memcpy(&n, data + NONCE_OFFSET, 4);
  return n;
}

inline void set_work_nonce(uint8_t* data, uint32_t n) { std::memcpy(data + NONCE_OFFSET, &n, 4); }

// Two works are the same job when blob (apart from the nonce), blob length, job id and target
// all agree: a pool that resends a blob with a new job id or target wants the new one mined.
inline bool same_job(const MinerWork& a, const MinerWork& b) {
  if (a.blob_size != b.blob_size || a.target[7] != b.target[7] || a.job_id != b.job_id) return false;
  const size_t n = a.blob_size;
  if (std::memcmp(a.data, b.data, n < NONCE_OFFSET ? n : NONCE_OFFSET) != 0) return false;
  return n <= NONCE_END || std::memcmp(a.data + NONCE_END, b.data + NONCE_END, n - NONCE_END) == 0;
}

}  // namespace poolminer
