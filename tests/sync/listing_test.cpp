// The console's table of connections.
#include <ctime>

#include "foundation/log_capture.h"
#include "sync/sync_test_support.h"

namespace {

using namespace sync_test;

// Fills up to the column width but never cuts: text as long as the column or longer comes back
// whole.
std::string pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The rows below use the same five widths, 25, 20, 25, 25 and 20, so a changed column has to be
// changed in both places.
const std::string header = pad("Remote Host", 25) + pad("Peer id", 20) + pad("Recv/Sent (inactive,sec)", 25) +
                           pad("State", 25) + pad("Livetime(seconds)", 20) + "\n";

class listing : public sync_fixture {
protected:
  bool list_two_connections(time_t now);
};

TEST_F(listing, no_connections_gives_the_header_only) {
  log_capture log(0);
  handler.log_connections();
  EXPECT_EQ("Connections: \n" + header + "\n", log.text());
}

TEST_F(listing, one_row_per_connection_in_visiting_order) {
  // The ages are whole seconds: retried when the clock ticks during the listing.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The time is read before the rows are made and again after the comparison. A pass counts only
    // if both fall in the same second, as the printed ages would otherwise be off by one.
    const time_t now = ::time(nullptr);
    if (list_two_connections(now) && ::time(nullptr) == now) return;
  }
  ADD_FAILURE() << "the listing never matched";
}

// The result tells the caller whether to retry. The expectation is recorded only if the clock has
// not ticked, since a gtest failure cannot be taken back by a later good attempt.
bool listing::list_two_connections(time_t now) {
  context_t in, out;
  boost::uuids::uuid id{};
  id.data[0] = 1;
  // The address holds its first part in the lowest byte: 0x0a is 10 and the top byte 0x05 is the
  // final 5.
  in.set_details(id, 0x0500000a, 40000, true);  // 10.0.0.5
  id.data[0] = 2;
  out.set_details(id, 0x0100007f, 23080, false);
  in.m_recv_cnt = 1500;
  in.m_send_cnt = 900;
  in.m_last_recv = now - 3;
  in.m_last_send = now - 4;
  in.m_started = now - 60;
  in.m_state = context_t::state_normal;
  out.m_last_recv = out.m_last_send = out.m_started = now;
  // A value outside the named states, to reach the "unknown" text.
  out.m_state = static_cast<state_t>(9);
  endpoint.connections = {{&in, 255}, {&out, 0}};
  log_capture log(0);
  handler.log_connections();
  // The peer id 255 is printed in hex as ff. Each count is followed by the seconds since the last
  // traffic that way: 1500 received, the last 3 seconds ago.
  const std::string rows = pad(" [INC]10.0.0.5:40000", 25) + pad("ff", 20) + pad("1500(3)/900(4)", 25) +
                           pad("state_normal", 25) + pad("60", 20) + "\n" + pad("[OUT]127.0.0.1:23080", 25) +
                           pad("0", 20) + pad("0(0)/0(0)", 25) + pad("unknown", 25) + pad("0", 20) + "\n";
  const std::string expected = "Connections: \n" + header + rows + "\n";
  if (::time(nullptr) == now) {
    EXPECT_EQ(expected, log.text());
  }
  return log.text() == expected;
}

}  // namespace
