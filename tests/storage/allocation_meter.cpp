/*
 * Routes the global operator new and delete through malloc and free while keeping a running total
 * of the bytes held and the highest total reached. A meter notes the total at its start and resets
 * the shared peak to it, then reports how far the peak has risen since. Because that peak is
 * shared, starting a second meter restarts the measure of the first.
 */
#include "allocation_meter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> g_held{0};
std::atomic<size_t> g_peak{0};

// Each block carries its size in front, so that delete knows what it gives back.
constexpr size_t header_size = alignof(std::max_align_t);

void* allocate(size_t size) {
  void* base = std::malloc(size + header_size);
  if (!base) return nullptr;
  *static_cast<size_t*>(base) = size;
  const size_t held = g_held.fetch_add(size) + size;
  size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has recorded one at least as high.
  while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
  }
  return static_cast<char*>(base) + header_size;
}

void release(void* block) noexcept {
  if (!block) return;
  void* base = static_cast<char*>(block) - header_size;
  g_held.fetch_sub(*static_cast<size_t*>(base));
  std::free(base);
}

}  // namespace

void* operator new(size_t size) {
  void* block = allocate(size);
  if (!block) throw std::bad_alloc();
  return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

namespace storage_tests {

allocation_meter::allocation_meter() : m_start(g_held.load()) { g_peak.store(m_start); }

size_t allocation_meter::peak_growth() const {
  const size_t peak = g_peak.load();
  return peak > m_start ? peak - m_start : 0;
}

}  // namespace storage_tests
