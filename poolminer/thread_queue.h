// ThreadQueue: the FIFO through which the miner's threads hand each other work. An item is a
// unique_ptr; an empty pointer is a valid item (it tells the receiver to end) and pops as none,
// just like a frozen empty queue. Any thread may use a queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace poolminer {

template <typename T>
class ThreadQueue {
public:
  // Appends the item and wakes a waiter. On a frozen queue it fails and item stays with the
  // caller (a waiter is woken all the same).
  bool push(std::unique_ptr<T>& item) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cond.notify_one();
    if (m_frozen) return false;
    m_items.push_back(std::move(item));
    return true;
  }
  bool push(std::unique_ptr<T>&& item) { return push(item); }

  // The oldest item, waiting while the queue is empty and not frozen. None for an empty item or
  // once the queue is frozen and empty.
  std::unique_ptr<T> pop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return !m_items.empty() || m_frozen; });
    if (m_items.empty()) return nullptr;
    std::unique_ptr<T> item = std::move(m_items.front());
    m_items.pop_front();
    return item;
  }

  // Refuses all further pushes and wakes the waiters.
  void freeze() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frozen = true;
    m_cond.notify_all();
  }

  bool frozen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frozen;
  }

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<std::unique_ptr<T>> m_items;
  bool m_frozen = false;
};

}  // namespace poolminer
