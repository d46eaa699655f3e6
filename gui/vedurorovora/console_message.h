// A message of the wallet front end: text gathered while the object lives and emitted once, as a
// whole, when it ends: to the log (when the log's level admits it) and to standard output, in
// colour when standard output is a terminal. Emission never throws.
#pragma once

#include <sstream>
#include <string>

namespace dravenholt {

class console_message {
public:
  // colour in the numbering of keel::log_space::set_console_color; 0 writes no escape sequence.
  console_message(int colour, bool bright, int log_level, const std::string& prefix = std::string());
  ~console_message();
  console_message(const console_message&) = delete;
  console_message& operator=(const console_message&) = delete;

  template <typename T>
  console_message& operator<<(const T& value) {
    m_text << value;
    return *this;
  }

  // Writes the message now; the end of the object then writes nothing.
  void emit();

private:
  bool m_pending;
  int m_colour;
  bool m_bright;
  int m_log_level;
  std::ostringstream m_text;
};

// Progress and information lines.
inline console_message message_plain() { return console_message(0, false, 2); }
// The lines that name a wallet just generated or opened.
inline console_message message_highlight() { return console_message(1, true, 2); }
// A refresh or a transfer that went through.
inline console_message message_success() { return console_message(3, false, 2); }
// Every error line: "Error: " first, in the log at level 0.
inline console_message message_failure() { return console_message(2, true, 0, "Error: "); }

}  // namespace dravenholt
