#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http_client/scripted_server.h"
#include "net/http_client.h"

namespace http_client_tests {
namespace {

using keel::net_utils::http::http_simple_client;

// The body goes out in a write of its own after the head. Held back until the server acknowledged
// the head, which a server delays while it waits for the rest of the request, each call would
// last some 40 ms.
TEST(http_client, requests_with_a_body_do_not_wait_for_the_acknowledgement_of_their_head) {
  constexpr int calls = 20;
  script replies;
  for (int i = 0; i < calls; ++i) {
    replies.push_back(read_request());
    replies.push_back(send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  }
  scripted_server server({replies});
  http_simple_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) ASSERT_TRUE(client.invoke("/get_o_indexes.bin", "GET", std::string(40, 'b')));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 20 * calls / 2) << "ms for " << calls << " calls";
  EXPECT_EQ(1, server.accepted());
}

}  // namespace
}  // namespace http_client_tests
