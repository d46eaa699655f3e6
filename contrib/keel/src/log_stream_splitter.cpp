/*
 * Passes each log message to a list of owned output streams, in the order they were added,
 * skipping those whose level limit is lower than the message's level. It does no locking, so the
 * caller has to keep adding streams and writing messages from overlapping.
 */
#include "log_stream.h"

namespace keel {
namespace log_space {

bool log_stream_splitter::add_logger(int type, const char* file_name, const char* folder,
                                     int level_limit) {
  std::unique_ptr<ibase_log_stream> stream;
  if (type == console_stream_type) {
    stream = std::make_unique<console_output_stream>();
  } else if (type == file_stream_type) {
    if (!file_name || !folder) return false;
    stream = std::make_unique<file_output_stream>(file_name, folder);
  } else {
    return false;
  }
  add_stream(std::move(stream), level_limit);
  return true;
}

void log_stream_splitter::add_stream(std::unique_ptr<ibase_log_stream> stream, int level_limit) {
  m_streams.push_back({std::move(stream), level_limit});
}

void log_stream_splitter::do_log_message(const std::string& text, int level, int colour,
                                         const char* log_name) {
  for (auto& entry : m_streams) {
    // With a limit of 1, levels 0 and 1 are written and level 2 is dropped.
    if (entry.level_limit >= level) {
      entry.stream->out_buffer(text.data(), static_cast<int>(text.size()), level, colour, log_name);
    }
  }
}

}  // namespace log_space
}  // namespace keel
