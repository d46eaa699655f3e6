// Pipes as console input and a capture of standard output, for the console suites.
#pragma once

#include <unistd.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace console_tests {

// A pipe whose read end is the console's input; the test writes and closes the other end.
class pipe_input {
public:
  pipe_input() {
    if (::pipe(m_fds) != 0) throw std::runtime_error("no pipe");
  }
  explicit pipe_input(const std::string& text) : pipe_input() {
    write(text);
    close_write();
  }
  ~pipe_input() {
    close_write();
    ::close(m_fds[0]);
  }
  pipe_input(const pipe_input&) = delete;
  pipe_input& operator=(const pipe_input&) = delete;

  int fd() const { return m_fds[0]; }
  void write(const std::string& text) {
    if (!text.empty() && ::write(m_fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("short write to the pipe");
  }
  void close_write() {
    if (m_fds[1] >= 0) ::close(m_fds[1]);
    m_fds[1] = -1;
  }

private:
  int m_fds[2] = {-1, -1};
};

// Standard output of this thread's writes while the object lives. Only for code that writes to
// std::cout on the test's own thread, or on threads joined before text() is read.
class cout_capture {
public:
  cout_capture() : m_saved(std::cout.rdbuf(m_text.rdbuf())) {}
  ~cout_capture() { std::cout.rdbuf(m_saved); }
  cout_capture(const cout_capture&) = delete;
  cout_capture& operator=(const cout_capture&) = delete;
  std::string text() const { return m_text.str(); }

private:
  std::ostringstream m_text;
  std::streambuf* m_saved;
};

}  // namespace console_tests
