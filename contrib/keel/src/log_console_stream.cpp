#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "log_stream.h"

namespace keel {
namespace log_space {

bool is_stdout_a_tty() {
  static const bool tty = isatty(fileno(stdout)) != 0;
  return tty;
}

const char* console_color_code(int colour, bool bright) {
  static const char* const normal[] = {"[0m", "[0;37m", "[0;31m", "[0;32m",
                                       "[0;34m", "[0;36m", "[0;35m", "[0;33m"};
  static const char* const brights[] = {"[1;37m", "[1;37m", "[1;31m", "[1;32m",
                                        "[1;34m", "[1;36m", "[1;35m", "[1;33m"};
  if (colour < 0 || colour > 7) return nullptr;
  return bright ? brights[colour] : normal[colour];
}

namespace {
void write_color(std::ostream& out, int colour, bool bright) {
  if (const char* code = console_color_code(colour, bright)) out << '\x1b' << code;
}
}  // namespace

void set_console_color(int colour, bool bright) {
  if (is_stdout_a_tty()) write_color(std::cout, colour, bright);
}

console_output_stream::console_output_stream() : m_out(std::cout), m_tty(is_stdout_a_tty()) {}

console_output_stream::console_output_stream(std::ostream& out, bool tty) : m_out(out), m_tty(tty) {}

bool console_output_stream::out_buffer(const char* buffer, int length, int level, int colour,
                                       const char* log_name) {
  if (log_name) return true;
  if (m_tty) write_color(m_out, colour, level <= 0);
  // Bell and 0x95 would beep or confuse some terminals.
  std::string text(buffer, static_cast<size_t>(length));
  for (char& c : text) {
    if (c == '\x07' || static_cast<unsigned char>(c) == 0x95) c = '^';
  }
  m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (m_tty) m_out << "\x1b[0m";
  // Also into a pipe or a file each line goes out whole at once: whoever reads it (a service
  // manager, a test) sees it live, and a crash loses nothing already logged.
  m_out.flush();
  return true;
}

}  // namespace log_space
}  // namespace keel
