/*
 * Reads console lines on a background thread and hands them to a command loop. get_line posts a
 * request under one mutex and waits under a second one for the answer; reader_thread_func takes
 * the request, calls read_line and publishes a status with the text. stop clears the run flag,
 * which the select loop polls, and then joins the thread. The binder splits a command into words
 * and looks up its handler by the first one.
 */
#include "console_handler.h"

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "log_stream.h"
#include "string_tools.h"

namespace keel {

async_stdin_reader::async_stdin_reader(int input_fd) : m_fd(input_fd), m_input_is_terminal(isatty(input_fd) != 0) {
  try {
    m_reader_thread = std::thread([this] { reader_thread_func(); });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

async_stdin_reader::~async_stdin_reader() { stop(); }

// The line is written only when true is returned. After stop the call fails at once with
// cancelled, since no thread is left to answer.
bool async_stdin_reader::get_line(std::string& line) {
  {
    std::lock_guard<std::mutex> guard(m_request_mutex);
    if (!m_run) {
      m_last_failure = read_status::cancelled;
      return false;
    }
    if (m_read_requested) return false;
    m_read_requested = true;
    m_request_cv.notify_one();
  }
  std::unique_lock<std::mutex> lock(m_response_mutex);
  // The answer may be published before this wait begins. Its notification is lost then, but the
  // predicate already sees a status other than none.
  m_response_cv.wait(lock, [this] { return m_status != read_status::none; });
  const bool ok = m_status == read_status::line_read;
  if (ok)
    line = m_line;
  else
    m_last_failure = m_status;
  // Consuming the status re-arms the wait; left in place, it would satisfy the next call with this
  // old answer.
  m_status = read_status::none;
  return ok;
}

void async_stdin_reader::stop() {
  // Serialises stop with itself: the signal action and a destructor may both call it.
  std::lock_guard<std::mutex> stop_guard(m_stop_mutex);
  {
    std::lock_guard<std::mutex> guard(m_request_mutex);
    if (!m_run) return;
    // Changed under the request mutex, so the reader cannot miss it between testing its predicate
    // and going to sleep.
    m_run = false;
    m_request_cv.notify_one();
  }
  // The request mutex is released by now, because the reader needs it to wake up and see the
  // cleared flag.
  if (m_reader_thread.joinable()) m_reader_thread.join();
}

void async_stdin_reader::reader_thread_func() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_request_mutex);
      m_request_cv.wait(lock, [this] { return !m_run || m_read_requested; });
      // A request still pending at stop is answered, not dropped: its caller is already waiting in
      // get_line and would otherwise block forever.
      if (!m_read_requested) return;
      m_read_requested = false;
    }
    std::string line;
    const read_status status = read_line(line);
    {
      std::lock_guard<std::mutex> guard(m_response_mutex);
      if (m_run) {
        m_line = std::move(line);
        m_status = status;
      } else {
        m_status = read_status::cancelled;
      }
      m_response_cv.notify_one();
    }
  }
}

// Returns the next line without its line feed and reads more input only when m_pending holds no
// complete line. For the input "a\nb\nc" the calls give "a", "b" and, once the input has ended,
// "c"; the call after that returns read_error.
async_stdin_reader::read_status async_stdin_reader::read_line(std::string& line) {
  for (;;) {
    const size_t eol = m_pending.find('\n');
    if (eol != std::string::npos) {
      line = m_pending.substr(0, eol);
      m_pending.erase(0, eol + 1);
      return read_status::line_read;
    }
    if (m_input_ended) {
      if (m_pending.empty()) return read_status::read_error;
      // The last line without a line feed is a line all the same.
      line.swap(m_pending);
      m_pending.clear();
      return read_status::line_read;
    }
    // An fd_set has room only for descriptors from 0 to FD_SETSIZE - 1; FD_SET outside that range
    // is undefined behaviour.
    if (m_fd < 0 || m_fd >= FD_SETSIZE) {
      m_input_ended = true;
      continue;
    }
    for (;;) {
      if (!m_run) return read_status::cancelled;
      // The set and the timeout are rebuilt on each turn because select may modify both. The 100
      // ms limit bounds how long a stop goes unnoticed while no input arrives.
      fd_set read_set;
      FD_ZERO(&read_set);
      FD_SET(m_fd, &read_set);
      timeval tv{0, 100000};
      const int ready = select(m_fd + 1, &read_set, nullptr, nullptr, &tv);
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) {
        // A closed or invalid descriptor never becomes readable: end of input, not a retry.
        m_input_ended = true;
        break;
      }
    }
    if (m_input_ended) continue;
    char buffer[4096];
    const ssize_t got = ::read(m_fd, buffer, sizeof(buffer));
    if (got > 0) {
      m_pending.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      m_input_ended = true;
    }
  }
}

bool async_console_handler::run(const std::string& prompt, const std::string& usage,
                                const std::function<bool(const std::string&)>& cmd_handler,
                                const std::function<void()>& end_action) {
  try {
    return run_loop(prompt, usage, cmd_handler, end_action);
  } catch (const std::exception& e) {
    LOG_ERROR("Exception at [console_handler], what=" << e.what());
  } catch (...) {
    LOG_ERROR("Exception at [console_handler], generic exception \"...\"");
  }
  return false;
}

bool async_console_handler::run_loop(const std::string& prompt, const std::string& usage,
                                     const std::function<bool(const std::string&)>& cmd_handler,
                                     const std::function<void()>& end_action) {
  for (;;) {
    print_prompt(prompt);
    std::string command;
    if (!m_stdin_reader.get_line(command)) {
      // The end of a pipe or file returns without end_action. Cancellation, or the end of a
      // terminal's input, leaves the loop and runs it.
      if (m_stdin_reader.last_failure() != async_stdin_reader::read_status::cancelled &&
          !m_stdin_reader.input_is_terminal()) {
        // A node started with a pipe, a file or no input at all keeps running without a console.
        LOG_PRINT_L0("Console input ended. The node goes on without a console.");
        return true;
      }
      LOG_PRINT_L0("Failed to read line. Stopping...");
      break;
    }
    string_tools::trim(command);
    LOG_PRINT_L2("Read command: " << command);
    if (command == "exit" || command == "q") break;
    if (command.empty()) continue;
    if (!cmd_handler(command)) {
      std::cout << "unknown command: " << command << std::endl;
      std::cout << usage;
    }
  }
  end_action();
  return true;
}

void async_console_handler::print_prompt(const std::string& prompt) {
  if (prompt.empty()) return;
  const bool tty = log_space::is_stdout_a_tty();
  if (tty) std::cout << "\33[1;33m";
  std::cout << prompt;
  if (prompt.back() != ' ') std::cout << ' ';
  if (tty) std::cout << "\33[0m" << std::flush;
  std::cout << std::flush;
}

void console_handlers_binder::bind_command(const std::string& name, console_command_handler handler,
                                           const std::string& help) {
  auto& entry = m_command_handlers[name];
  entry.first = std::move(handler);
  entry.second = help;
}

bool console_handlers_binder::process_command_str(const std::string& cmd) {
  std::vector<std::string> words;
  // Runs of blanks are one separator; only a leading or trailing blank leaves an empty word.
  boost::split(words, cmd, boost::is_any_of(" "), boost::token_compress_on);
  return process_command_vec(words);
}

bool console_handlers_binder::process_command_vec(const std::vector<std::string>& cmd) {
  if (cmd.empty()) return false;
  const auto it = m_command_handlers.find(cmd.front());
  if (it == m_command_handlers.end()) return false;
  // The handler gets only the words after its name: "show 12 x" passes {"12", "x"}.
  return it->second.first(std::vector<std::string>(cmd.begin() + 1, cmd.end()));
}

std::string console_handlers_binder::get_usage() const {
  size_t width = 0;
  for (const auto& entry : m_command_handlers) width = std::max(width, entry.first.size());
  // Three blanks follow the longest name. With "help" and "status" the width is 6 + 3 = 9, so
  // "help" is padded with five.
  width += 3;
  std::string usage;
  for (const auto& entry : m_command_handlers) {
    usage += entry.first;
    usage.append(width - entry.first.size(), ' ');
    usage += entry.second.second + "\n";
  }
  return usage;
}

}  // namespace keel
