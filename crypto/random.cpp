// The generator state and its seeding before main.
#include "crypto/random.h"

#include <err.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/hash.h"

namespace crypto {

std::mutex random_lock;

namespace {

constexpr size_t seed_size = 32;
constexpr size_t output_window = HASH_DATA_AREA;  // only the rate leaves the state

uint8_t state[KECCAK_STATE_SIZE];
bool seeded = false;  // constant-initialised, so valid before any static constructor

// A failure ends the process through err(3): status 1, the program name, the message and, where
// errno applies, its text.
void init_random() {
  const int fd = open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) err(EXIT_FAILURE, "open /dev/urandom");
  size_t got = 0;
  while (got < seed_size) {
    const ssize_t r = read(fd, state + got, seed_size - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      err(EXIT_FAILURE, "read /dev/urandom");
    }
    if (r == 0) errx(EXIT_FAILURE, "read /dev/urandom: end of file");
    got += static_cast<size_t>(r);
  }
  if (close(fd) < 0) err(EXIT_FAILURE, "close /dev/urandom");
  seeded = true;
}

void deinit_random() {
  // volatile so the wipe is not dropped as a dead store at exit
  volatile uint8_t* p = state;
  for (size_t i = 0; i < sizeof(state); ++i) p[i] = 0;
}

// Seeds among the static initialisers, before main; wipes when static objects are destroyed.
struct random_lifetime {
  random_lifetime() {
    if (!seeded) init_random();
  }
  ~random_lifetime() { deinit_random(); }
} lifetime;

}  // namespace

void generate_random_bytes(size_t n, void* result) {
  uint8_t* out = static_cast<uint8_t*>(result);
  // A static constructor elsewhere may draw before this file's one has run.
  if (n > 0 && !seeded) init_random();
  while (n > 0) {
    hash_permutation(state);
    const size_t take = n < output_window ? n : output_window;
    std::memcpy(out, state, take);
    out += take;
    n -= take;
  }
}

}  // namespace crypto
