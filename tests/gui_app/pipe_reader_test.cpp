#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "app/pipe_reader.h"
#include "test_support.h"

namespace {

TEST(pipe_reader, pieces_arrive_in_order_as_valid_text_until_the_end_of_the_stream) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::mutex m;
  std::string got;
  size_t pieces = 0;
  std::string sent;
  {
    gui::pipe_reader reader(fds[0], [&](std::string text) {
      std::lock_guard<std::mutex> lock(m);
      got += text;
      ++pieces;
    });
    // A euro sign split between two writes, then more than one read's worth.
    ASSERT_EQ(::write(fds[1], "x\xE2", 2), 2);
    ASSERT_TRUE(gui_tests::eventually([&] {
      std::lock_guard<std::mutex> lock(m);
      return got == "x";
    }));
    ASSERT_EQ(::write(fds[1], "\x82\xAC", 2), 2);
    sent = "x\xE2\x82\xAC";
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "\xC3\xA9";  // 6000 bytes of é
    ASSERT_EQ(::write(fds[1], big.data(), big.size()), static_cast<ssize_t>(big.size()));
    sent += big;
    ::close(fds[1]);
  }  // waits for the reader's end
  ::close(fds[0]);
  EXPECT_EQ(got, sent);
  EXPECT_GE(pieces, 3u);
}

}  // namespace
