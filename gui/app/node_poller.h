// The one node poller: asks whether the node answers, hands the answer to the main queue,
// waits, and starts again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace gui {

class node_poller {
public:
  using check_fn = std::function<bool()>;
  using answer_fn = std::function<void(bool node_answers)>;

  // Starts the poll loop on the global queue unless one runs already (every successful
  // generate or open asks for one; more would only repeat the same answers). check runs on the
  // loop's thread, the answer is posted to the main queue. False when a loop was running.
  bool start(check_fn check, answer_fn on_answer, std::chrono::milliseconds interval = std::chrono::seconds(1));

  bool running() const;

  // Ends the loop and waits for it; the application's poller runs for the process's lifetime.
  ~node_poller();

private:
  struct loop_state;
  std::shared_ptr<loop_state> m_loop;
};

}  // namespace gui
