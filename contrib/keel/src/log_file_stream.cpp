/*
 * Writes log lines to files in one folder, opening each named file on first use and keeping its
 * stream in m_streams; a null name selects the default file. Each line is flushed, and a file that
 * has grown past the limit is renamed, handed to an optional command and reopened under its old
 * name. Streams and map are shared without a lock, so calls must come one at a time.
 */
#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>
#include <ctime>
#include <iostream>

#include "log_stream.h"
#include "string_tools.h"
#include "sys_cmd.h"
#include "time_helper.h"

namespace keel {
namespace log_space {

file_output_stream::file_output_stream(const std::string& default_log_file_name,
                                       const std::string& log_folder)
    : m_default_folder(log_folder), m_default_file_name(default_log_file_name) {
  m_default_stream = add_new_stream_and_open(default_log_file_name);
}

file_output_stream::~file_output_stream() {
  for (auto& entry : m_streams) {
    if (entry.second->is_open()) {
      entry.second->flush();
      entry.second->close();
    }
  }
}

// Call it only for names not yet in the map, as a second call would destroy the stream that
// m_default_stream may point to. The map owns the stream.
std::ofstream* file_output_stream::add_new_stream_and_open(const std::string& name) {
  auto stream = std::make_unique<std::ofstream>(m_default_folder + "/" + name,
                                                std::ios_base::out | std::ios_base::app);
  std::ofstream* result = stream->good() ? stream.get() : nullptr;
  // Kept even when the open failed, so a broken name is not retried on every line.
  m_streams[name] = std::move(stream);
  return result;
}

// Zero turns rotation off.
bool file_output_stream::set_max_logfile_size(uint64_t max_size) {
  m_max_logfile_size = max_size;
  return true;
}

bool file_output_stream::set_log_rotate_cmd(const std::string& cmd) {
  m_rotate_cmd = cmd;
  return true;
}

bool file_output_stream::out_buffer(const char* buffer, int length, int, int, const char* log_name) {
  std::ofstream* stream = m_default_stream;
  std::string name = m_default_file_name;
  if (log_name) {
    name = log_name;
    auto it = m_streams.find(name);
    stream = it == m_streams.end() ? add_new_stream_and_open(name) : it->second.get();
  }
  if (!stream || !stream->is_open()) return false;

  stream->write(buffer, length);
  stream->flush();
  if (m_max_logfile_size == 0) return true;

  const std::streamoff pos = stream->tellp();
  // A failed tellp counts as over the limit, so the stream gets closed and reopened.
  const uint64_t position = pos < 0 ? UINT64_MAX : static_cast<uint64_t>(pos);
  // Checked after the write, so a line is never split: with a limit of 1000, a 30-byte line at 990
  // leaves 1020 and rotates.
  if (position <= m_max_logfile_size) return true;
  return rotate(*stream, name, position);
}

bool file_output_stream::rotate(std::ofstream& stream, const std::string& name, uint64_t position) {
  std::cout << "current_sz= " << position << " m_max_logfile_size= " << m_max_logfile_size << "\n";
  stream.close();
  const time_t now = time(nullptr);
  const std::string base =
      string_tools::cut_off_extension(name) + misc_utils::get_time_str_v2(now);
  std::string candidate;
  boost::system::error_code ec;
  // Rotations with the same time string get "(1)", "(2)" and so on, so an older file is not
  // overwritten.
  for (unsigned k = 0;; ++k) {
    candidate = base + (k ? "(" + std::to_string(k) + ")" : std::string()) + ".log";
    if (!boost::filesystem::exists(m_default_folder + "/" + candidate, ec)) break;
  }
  const std::string target = m_default_folder + "/" + candidate;
  boost::filesystem::rename(m_default_folder + "/" + name, target, ec);
  if (ec) std::cout << "Filed to rename, ec = " << ec.message() << "\n";

  if (!m_rotate_cmd.empty()) {
    std::string cmd = m_rotate_cmd;
    boost::replace_all(cmd, "[*TARGET*]", target);
    misc_utils::call_sys_cmd(cmd);
  }
  // Reopens the same object, which keeps m_default_stream valid. Append mode keeps the old content
  // if the rename failed.
  stream.open(m_default_folder + "/" + name, std::ios_base::out | std::ios_base::app);
  return stream.is_open();
}

}  // namespace log_space
}  // namespace keel
