/*
 * Runs a blocking read loop on a thread, passes the bytes through a utf8_stream that joins split
 * characters, and calls the handler within run_task.
 */
#include "app/pipe_reader.h"

#include <unistd.h>

#include <cerrno>

#include "app/dispatch.h"
#include "app/utf8_stream.h"

namespace gui {

pipe_reader::pipe_reader(int fd, text_handler handler) : m_handler(std::move(handler)) {
  m_thread = std::thread([this, fd] { run(fd); });
}

pipe_reader::~pipe_reader() {
  if (m_thread.joinable()) m_thread.join();
}

void pipe_reader::run(int fd) {
  utf8_stream stream;
  char buffer[4096];
  for (;;) {
    ssize_t n;
    do {
      errno = 0;
      n = ::read(fd, buffer, sizeof(buffer));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    std::string text = stream.feed(buffer, static_cast<size_t>(n));
    if (!text.empty()) run_task([&] { m_handler(std::move(text)); });
  }
  // A character still incomplete when the stream ends is delivered here as a replacement
  // character.
  std::string rest = stream.finish();
  if (!rest.empty()) run_task([&] { m_handler(std::move(rest)); });
}

}  // namespace gui
