// Output streams of the process logger: the console and the per-name log files.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace keel {
namespace log_space {

enum log_stream_type : int { file_stream_type = 1, console_stream_type = 3 };

enum console_colors : int {
  console_color_default = 0,
  console_color_white = 1,
  console_color_red = 2,
  console_color_green = 3,
  console_color_blue = 4,
  console_color_cyan = 5,
  console_color_magenta = 6,
  console_color_yellow = 7
};

// Whether standard output is a terminal; asked once, kept for the life of the process.
bool is_stdout_a_tty();

// Writes the colour's escape sequence to standard output when it is a terminal, else nothing.
void set_console_color(int colour, bool bright);

// The escape sequence (without the leading ESC) of a colour, or null for an unknown colour.
const char* console_color_code(int colour, bool bright);

class ibase_log_stream {
public:
  virtual ~ibase_log_stream() = default;
  // Writes one finished line. log_name selects a named log; null means the stream's default.
  virtual bool out_buffer(const char* buffer, int length, int level, int colour, const char* log_name) = 0;
  virtual int get_type() const = 0;
  virtual bool set_max_logfile_size(uint64_t) { return true; }
  virtual bool set_log_rotate_cmd(const std::string&) { return true; }
};

// Standard output, coloured on a terminal. Lines of a named log are not shown.
class console_output_stream : public ibase_log_stream {
public:
  console_output_stream();
  // For tests: writes to out, treating it as a terminal when tty is set.
  console_output_stream(std::ostream& out, bool tty);
  bool out_buffer(const char* buffer, int length, int level, int colour, const char* log_name) override;
  int get_type() const override { return console_stream_type; }

private:
  std::ostream& m_out;
  bool m_tty;
};

// One appended file per log name in one folder; the default file holds unnamed lines.
class file_output_stream : public ibase_log_stream {
public:
  file_output_stream(const std::string& default_log_file_name, const std::string& log_folder);
  ~file_output_stream() override;
  bool out_buffer(const char* buffer, int length, int level, int colour, const char* log_name) override;
  int get_type() const override { return file_stream_type; }
  bool set_max_logfile_size(uint64_t max_size) override;
  bool set_log_rotate_cmd(const std::string& cmd) override;

private:
  std::ofstream* add_new_stream_and_open(const std::string& name);
  bool rotate(std::ofstream& stream, const std::string& name, uint64_t position);

  std::map<std::string, std::unique_ptr<std::ofstream>> m_streams;
  std::string m_default_folder;
  std::ofstream* m_default_stream = nullptr;
  std::string m_rotate_cmd;
  std::string m_default_file_name;
  uint64_t m_max_logfile_size = 0;
};

// The ordered list of streams, each with the highest level it takes.
class log_stream_splitter {
public:
  bool add_logger(int type, const char* file_name, const char* folder, int level_limit);
  void do_log_message(const std::string& text, int level, int colour, const char* log_name);
  // For tests: adds a stream made elsewhere.
  void add_stream(std::unique_ptr<ibase_log_stream> stream, int level_limit);

private:
  struct entry {
    std::unique_ptr<ibase_log_stream> stream;
    int level_limit;
  };
  std::vector<entry> m_streams;
};

}  // namespace log_space
}  // namespace keel
