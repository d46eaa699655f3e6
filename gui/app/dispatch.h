// Work queues for the application, taking C++ callables: a global background queue, the main
// queue (where every window change runs) and a delayed post to the main queue.
//
// Every task runs inside run_task, which catches what it throws, so no C++ exception ever
// leaves a task into the platform's frames.
#pragma once

#include <chrono>
#include <functional>

namespace gui {

using task = std::function<void()>;

// Runs tasks on the thread that owns the windows. post must be callable from any thread, must
// not block, and must run the tasks in the order posted, also while a modal panel or a sheet
// runs.
class i_main_queue {
public:
  virtual ~i_main_queue() = default;
  virtual void post(task t) = 0;
};

// Installs the main queue; the application does this once before the first post. The queue
// must outlive every post.
void set_main_queue(i_main_queue* queue) noexcept;

// Hands the task to the main queue. A post before a queue is installed is dropped.
void post_main(task t) noexcept;

// Posts the task to the main queue once the delay has passed.
void post_main_after(std::chrono::nanoseconds delay, task t) noexcept;

// Runs the task on the global background queue, which runs its tasks side by side: a task that
// never ends (a poller) holds one of its threads and never delays the others.
void post_global(task t) noexcept;

// Runs the task, catching and logging to standard error whatever it throws.
void run_task(const task& t) noexcept;

}  // namespace gui
