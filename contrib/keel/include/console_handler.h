// The operator console: a reader thread that hands single lines of input to one consumer, the
// console loop over it, and the table of named commands the loop dispatches to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "misc_log.h"

namespace keel {

// Owns a reader thread on an input descriptor (standard input by default) that reads only when
// get_line asks. The descriptor may be a terminal, a pipe, a file or closed: waiting is a select
// in 100 ms slices, so a stop is seen within one slice, and end of input or a failed read answers
// the request instead of being retried.
class async_stdin_reader {
public:
  enum class read_status { none = 0, line_read = 1, read_error = 2, cancelled = 3 };

  // Starts the reader thread; throws std::system_error "thread constructor failed" when it cannot.
  explicit async_stdin_reader(int input_fd = 0);
  ~async_stdin_reader();
  async_stdin_reader(const async_stdin_reader&) = delete;
  async_stdin_reader& operator=(const async_stdin_reader&) = delete;

  // Blocks until the next line (without its line feed) is read; a last line that ends at end of
  // input without a line feed is still a line. False once stopped, at end of input, after a
  // failed read, or while another call is pending. One consumer thread at a time.
  bool get_line(std::string& line);
  // The answer behind the last failed get_line (read_error or cancelled).
  read_status last_failure() const { return m_last_failure; }
  // Whether the input descriptor was a terminal when the reader was made.
  bool input_is_terminal() const { return m_input_is_terminal; }
  // Ends the reader thread and waits for it; a pending or later get_line fails. Idempotent.
  void stop();

private:
  void reader_thread_func();
  // Waits for and reads input until a whole line is buffered or input ends.
  read_status read_line(std::string& line);

  const int m_fd;
  const bool m_input_is_terminal;
  std::atomic<bool> m_run{true};
  std::string m_line;
  // Bytes read beyond the line handed out; they stay here until the next request.
  std::string m_pending;
  bool m_input_ended = false;
  bool m_read_requested = false;
  read_status m_status = read_status::none;
  std::atomic<read_status> m_last_failure{read_status::none};
  // Never held together: a request is posted under the first, answered under the second.
  std::mutex m_request_mutex;
  std::condition_variable m_request_cv;
  std::mutex m_response_mutex;
  std::condition_variable m_response_cv;
  std::mutex m_stop_mutex;
  std::thread m_reader_thread;
};

// The console loop over its own reader.
class async_console_handler {
public:
  explicit async_console_handler(int input_fd = 0) : m_stdin_reader(input_fd) {}

  // Prompts, reads, trims and dispatches lines until "exit", "q" or a failed read, then runs
  // end_action and returns true. When input that is not a terminal ends (a pipe, a file, a
  // closed descriptor) the console ends quietly without end_action: such input never stops the
  // node. An exception from a command ends the loop with false and no end_action.
  bool run(const std::string& prompt, const std::string& usage,
           const std::function<bool(const std::string&)>& cmd_handler, const std::function<void()>& end_action);

  // Server form: commands go to handler(server, line); the end stops the server.
  template <class t_server, class t_handler>
  bool run(t_server* server, t_handler handler, const std::string& prompt, const std::string& usage) {
    return run(prompt, usage, [&](const std::string& cmd) { return handler(server, cmd); },
               [&] { server->send_stop_signal(); });
  }

  // Plain form: commands go to handler(line); the end does nothing more.
  template <class t_handler>
  bool run(t_handler handler, const std::string& prompt, const std::string& usage) {
    return run(prompt, usage, [&](const std::string& cmd) { return handler(cmd); }, [] {});
  }

  void stop() { m_stdin_reader.stop(); }

private:
  bool run_loop(const std::string& prompt, const std::string& usage,
                const std::function<bool(const std::string&)>& cmd_handler, const std::function<void()>& end_action);
  void print_prompt(const std::string& prompt);

  async_stdin_reader m_stdin_reader;
};

// The command table: names mapped to a handler and a help text, in byte-wise order of names.
class console_handlers_binder {
public:
  typedef std::function<bool(const std::vector<std::string>&)> console_command_handler;
  typedef std::map<std::string, std::pair<console_command_handler, std::string>> command_handlers_map;

  explicit console_handlers_binder(int input_fd = 0) : m_console_handler(input_fd) {}
  virtual ~console_handlers_binder() = default;

  // Enters a command; a name already bound gets the new handler and help text.
  void bind_command(const std::string& name, console_command_handler handler, const std::string& help);
  // Splits the line at blanks (runs of blanks are one separator) and dispatches the words.
  bool process_command_str(const std::string& cmd);
  // Calls the handler of the first word with the rest; false for an empty list or unknown name.
  bool process_command_vec(const std::vector<std::string>& cmd);
  // One line per command: the name padded to the longest name plus 3, then its help text.
  std::string get_usage() const;

  // The plain loop on this binder's own console handler.
  bool start_handling(const std::string& prompt, const std::string& usage_string = "") {
    return m_console_handler.run([this](const std::string& cmd) { return process_command_str(cmd); }, prompt,
                                 usage_string);
  }
  void stop_handling() { m_console_handler.stop(); }

private:
  command_handlers_map m_command_handlers;
  async_console_handler m_console_handler;
};

// A command table whose loop runs on a thread of its own for a server, which it stops at its end.
template <class t_server>
class srv_console_handlers_binder : public console_handlers_binder {
public:
  explicit srv_console_handlers_binder(int input_fd = 0)
      : console_handlers_binder(input_fd), m_console_handler(input_fd) {}
  // Stops the loop's reader, then waits for the console thread, so that no command runs after.
  ~srv_console_handlers_binder() override {
    m_console_handler.stop();
    if (m_console_thread.joinable()) m_console_thread.join();
  }

  // Starts the console thread and returns at once; false when it already runs.
  bool start_handling(t_server* server, const std::string& prompt, const std::string& usage_string = "") {
    if (m_console_thread.joinable()) return false;
    m_console_thread = std::thread([this, server, prompt, usage_string] { run_handling(server, prompt, usage_string); });
    return true;
  }

  bool run_handling(t_server* server, const std::string& prompt, const std::string& usage_string) {
    return m_console_handler.run(
        server, [this](t_server* srv, const std::string& cmd) { return process_command_str(srv, cmd); }, prompt,
        usage_string);
  }

  bool process_command_str(t_server*, const std::string& cmd) {
    return console_handlers_binder::process_command_str(cmd);
  }

  // Stops the reader the loop reads from; the loop then ends at its next read.
  void stop_handling() { m_console_handler.stop(); }

private:
  async_console_handler m_console_handler;
  std::thread m_console_thread;
};

}  // namespace keel
