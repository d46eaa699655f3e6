/*
 * Writes the gathered text as a log entry, if the log's level admits it, and then as a line on
 * standard output. The constructor puts the prefix into the stream first, so streamed values
 * follow it. The destructor calls emit, and a pending flag makes every call after the first return
 * at once.
 */
#include "vedurorovora/console_message.h"

#include <iostream>

#include "log_stream.h"
#include "misc_log.h"

namespace dravenholt {

console_message::console_message(int colour, bool bright, int log_level, const std::string& prefix)
    : m_pending(true), m_colour(colour), m_bright(bright), m_log_level(log_level) {
  m_text << prefix;
}

console_message::~console_message() { emit(); }

void console_message::emit() {
  if (!m_pending) return;
  // Cleared before the output starts, so the destructor does not repeat a message whose writing
  // threw halfway.
  m_pending = false;
  try {
    namespace log = keel::log_space;
    const std::string text = m_text.str();
    if (log::log_singletone::get_set_log_detalisation_level() >= m_log_level)
      log::log_singletone::do_log_message(log::log_singletone::get_prefix_entry() + text + "\n", m_log_level,
                                          log::console_color_default, false, nullptr);
    if (m_colour != log::console_color_default) {
      log::set_console_color(m_colour, m_bright);
      std::cout << text;
      if (log::is_stdout_a_tty()) std::cout << "\x1b[0m" << std::flush;
    } else {
      std::cout << text;
    }
    std::cout << '\n' << std::flush;
  } catch (...) {
    // A message that cannot be written is lost; the caller's operation goes on.
  }
}

}  // namespace dravenholt
