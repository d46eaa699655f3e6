// Reads a pipe on a thread of its own and hands what arrives on as UTF-8 text.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace gui {

class pipe_reader {
public:
  using text_handler = std::function<void(std::string text)>;

  // Starts reading fd in pieces of up to 4096 bytes; each piece that yields text goes to the
  // handler, on the reader's thread (the handler posts window changes itself). Bytes of one
  // character split between two reads arrive together. The reader ends at the end of the
  // stream or at a read error other than EINTR. fd stays open and owned by the caller.
  pipe_reader(int fd, text_handler handler);

  // Waits for the reader's end: the writing side must have been closed before.
  ~pipe_reader();

  pipe_reader(const pipe_reader&) = delete;
  pipe_reader& operator=(const pipe_reader&) = delete;

private:
  void run(int fd);

  text_handler m_handler;
  std::thread m_thread;
};

}  // namespace gui
