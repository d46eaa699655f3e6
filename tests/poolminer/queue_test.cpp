// The thread queue: order, frozen queues, empty items, and waits that hold until an item or
// the freeze arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "poolminer/thread_queue.h"

namespace {

using poolminer::ThreadQueue;

TEST(thread_queue, first_in_first_out) {
  ThreadQueue<int> q;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.push(std::make_unique<int>(i)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i, *q.pop());
}

TEST(thread_queue, an_empty_item_pops_as_none_and_the_next_follows) {
  ThreadQueue<int> q;
  // A null pointer is accepted as an item, so pop can return null from a queue that is not frozen,
  // and the items behind it stay reachable.
  ASSERT_TRUE(q.push(std::unique_ptr<int>()));
  ASSERT_TRUE(q.push(std::make_unique<int>(7)));
  EXPECT_EQ(nullptr, q.pop());
  EXPECT_EQ(7, *q.pop());
}

TEST(thread_queue, frozen_queue_refuses_and_leaves_the_item) {
  ThreadQueue<int> q;
  q.freeze();
  auto item = std::make_unique<int>(5);
  // The item is passed without std::move, and a refused push must leave the caller owning it,
  // value intact.
  EXPECT_FALSE(q.push(item));
  ASSERT_TRUE(item);
  EXPECT_EQ(5, *item);
  EXPECT_EQ(nullptr, q.pop());  // frozen and empty: none at once
}

TEST(thread_queue, items_pushed_before_the_freeze_still_pop) {
  ThreadQueue<int> q;
  ASSERT_TRUE(q.push(std::make_unique<int>(1)));
  q.freeze();
  EXPECT_EQ(1, *q.pop());
  EXPECT_EQ(nullptr, q.pop());
}

TEST(thread_queue, a_waiting_pop_gets_the_pushed_item) {
  ThreadQueue<int> q;
  std::atomic<bool> popped{false};
  int value = 0;
  std::thread waiter([&] {
    // The result is stored before the flag, and the plain int is read only after the join; the
    // flag is atomic because the test reads it while this thread runs.
    value = *q.pop();
    popped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(popped);  // still waiting: no item yet
  ASSERT_TRUE(q.push(std::make_unique<int>(42)));
  waiter.join();
  EXPECT_EQ(42, value);
}

TEST(thread_queue, freeze_ends_a_waiting_pop) {
  ThreadQueue<int> q;
  // Starting from a non-null pointer makes the final null check prove that pop returned and was
  // assigned.
  std::unique_ptr<int> got = std::make_unique<int>(0);
  std::thread waiter([&] { got = q.pop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  q.freeze();
  waiter.join();
  EXPECT_EQ(nullptr, got);
}

}  // namespace
