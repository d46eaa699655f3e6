// The receive path: framing, limits and dispatch of requests and notifications.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wren_test_support.h"

namespace wren_tests {
namespace {

using keel::wren::WREN_PACKET_RESPONSE;

// One chunk per byte makes the parser keep its place across every boundary inside a header and a
// body. Building each string from a count and a character also keeps zero bytes, which a C string
// would cut off.
std::vector<std::string> bytes_of(const std::string& stream) {
  std::vector<std::string> chunks;
  for (char c : stream) chunks.push_back(std::string(1, c));
  return chunks;
}

// The damaged byte is the eighth, at index 7. A length of 7 therefore returns a start that still
// looks right, and 8 returns the shortest start that is plainly wrong. substr clamps a length past
// the end, so 40 gives the whole packet: 33 header bytes and the 4 of "body", 37 in all.
std::string bad_signature_start(size_t length) {
  std::string packet = make_packet(2001, "body", false);
  packet[7] ^= 0x40;  // the signature's last byte
  return packet.substr(0, length);
}

// A row needs at least one chunk, because the test feeds chunks.back() separately from the others.
struct frame_case {
  const char* name;
  uint64_t limit;                   // the connection's packet limit (handshake complete)
  std::vector<std::string> chunks;  // one handle_recv each; all but the last must be accepted
  bool last_accepted;
  // Both counts are checked after a refused read too, so a row can show that nothing was
  // dispatched before the refusal.
  size_t notifies;
  size_t invokes;
  // Bytes kept for a later read. It is ignored when the last chunk is refused, so such rows just
  // put 0.
  size_t left_buffered;
};

class framing : public ::testing::TestWithParam<frame_case> {};

TEST_P(framing, reads_chunks_as_the_peer_sent_them) {
  const frame_case& c = GetParam();
  handler_fixture f;
  f.config.m_max_packet_size = c.limit;
  // Puts m_max_packet_size in force; until the handshake is complete the separate limit for new
  // peers counts instead.
  f.handler->set_handshake_complete();
  // A refusal of an early chunk ends the test here, since later chunks would then be fed to a
  // closing connection and prove nothing.
  for (size_t i = 0; i + 1 < c.chunks.size(); ++i) ASSERT_TRUE(f.feed(c.chunks[i])) << "chunk " << i;
  EXPECT_EQ(c.last_accepted, f.feed(c.chunks.back()));
  EXPECT_EQ(c.notifies, f.commands.m_notifies.size());
  EXPECT_EQ(c.invokes, f.commands.m_invokes.size());
  if (c.last_accepted) {
    EXPECT_EQ(c.left_buffered, f.handler->buffered_size());
  }
}

// The last argument says whether an answer is expected, which decides between a notification and
// an invoke. With the 33-byte header the two packets are 36 and 35 bytes long.
const std::string notify_abc = make_packet(2001, "abc", false);
const std::string invoke_xy = make_packet(1003, "xy", true);

// split_header feeds 5 and 28 bytes, which complete the 33-byte header, then the 3 body bytes. The
// limit rows send the header on its own: an announced body of 64 passes and one of 65 is refused
// before any of it arrives. Three packets of 36 bytes make 108, over the limit of 100, so that
// read is refused before even its first packet is dispatched. Googletest needs the names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    table, framing,
    ::testing::Values(
        frame_case{"split_header", 1000, {notify_abc.substr(0, 5), notify_abc.substr(5, 28), notify_abc.substr(33)}, true, 1, 0, 0},
        frame_case{"bad_signature_at_byte_8", 1000, {bad_signature_start(8)}, false, 0, 0, 0},
        frame_case{"bad_signature_after_7_bytes_waits", 1000, {bad_signature_start(7)}, true, 0, 0, 7},
        frame_case{"bad_signature_in_a_whole_header", 1000, {bad_signature_start(40)}, false, 0, 0, 0},
        frame_case{"empty_body", 1000, {make_packet(2002, "", false)}, true, 1, 0, 0},
        frame_case{"two_packets_in_one_read", 1000, {notify_abc + invoke_xy}, true, 1, 1, 0},
        frame_case{"packet_and_part_of_the_next", 1000, {notify_abc + invoke_xy.substr(0, 10)}, true, 1, 0, 10},
        frame_case{"byte_by_byte", 1000, bytes_of(notify_abc + invoke_xy), true, 1, 1, 0},
        frame_case{"body_at_the_limit", 64,
                   {make_packet(2001, std::string(64, 'b'), false).substr(0, 33), std::string(64, 'b')}, true, 1, 0, 0},
        frame_case{"body_one_over_the_limit", 64, {make_packet(2001, std::string(65, 'b'), false).substr(0, 33)}, false, 0, 0, 0},
        frame_case{"small_packets_over_the_limit_in_one_read", 100, {notify_abc + notify_abc + notify_abc}, false, 0, 0, 0},
        // Only a version 1 packet with the response flag is a response.
        frame_case{"response_flag_of_version_2_is_a_request", 1000,
                   {make_packet(1003, "v2", true, WREN_PACKET_RESPONSE, 2)}, true, 0, 1, 0},
        frame_case{"response_flag_of_version_2_without_answer_is_a_notification", 1000,
                   {make_packet(1003, "v2", false, WREN_PACKET_RESPONSE, 2)}, true, 1, 0, 0}),
    [](const ::testing::TestParamInfo<frame_case>& info) { return std::string(info.param.name); });

TEST(framing_dispatch, an_invoke_is_answered_in_one_send_with_the_handler_result) {
  handler_fixture f;
  f.commands.m_result = -6;  // a failing handler is still answered
  ASSERT_TRUE(f.feed(make_packet(1006, "who", true)));
  ASSERT_EQ(1u, f.commands.m_invokes.size());
  EXPECT_EQ("who", f.commands.m_invokes[0].body);
  // Header and body have to leave in a single send; two sends would show up here as two entries.
  const std::vector<sent_packet> sent = f.endpoint.sent_packets();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(keel::wren::WREN_SIGNATURE, sent[0].header.m_signature);
  EXPECT_EQ(1006u, sent[0].header.m_command);
  EXPECT_EQ(-6, sent[0].header.m_return_code);
  EXPECT_FALSE(sent[0].header.m_expects_response);
  EXPECT_EQ(WREN_PACKET_RESPONSE, sent[0].header.m_flags);
  EXPECT_EQ(1u, sent[0].header.m_protocol_version);
  EXPECT_EQ("re:who", sent[0].body);
}

TEST(framing_dispatch, a_notification_gets_no_answer) {
  handler_fixture f;
  ASSERT_TRUE(f.feed(make_packet(2002, "tx", false)));
  EXPECT_EQ(1u, f.commands.m_notifies.size());
  EXPECT_TRUE(f.endpoint.sent_packets().empty());
}

// The invoke itself is handled, but a peer waiting for an answer that cannot go out would wait in
// vain, so the read reports failure.
TEST(framing_dispatch, an_answer_that_cannot_be_queued_closes) {
  handler_fixture f;
  f.endpoint.m_send_ok = false;
  EXPECT_FALSE(f.feed(make_packet(1003, "", true)));
}

TEST(framing_dispatch, no_commands_handler_closes) {
  handler_fixture f;
  f.config.m_commands_handler = nullptr;
  EXPECT_FALSE(f.feed(make_packet(2002, "tx", false)));
}

// The hook closes the connection while the first of two packets is being dispatched. The loop over
// the read has to notice this before it takes the second, or a handler would be called for a
// connection already given up.
TEST(framing_dispatch, a_packet_after_a_close_in_the_same_read_is_not_dispatched) {
  handler_fixture f;
  // Copied up front because config.close finds the connection by its id.
  const boost::uuids::uuid id = f.context.m_connection_id;
  f.commands.m_invoke_hook = [&](int, const std::string&, std::string&, connection_context_base&) {
    f.config.close(id);
    return 1;
  };
  EXPECT_FALSE(f.feed(make_packet(1003, "", true) + make_packet(2002, "late", false)));
  EXPECT_TRUE(f.commands.m_notifies.empty());
  EXPECT_EQ(1, f.endpoint.m_closes.load());
  // The close by id pins the connection during the lookup, and that pin must be given back as
  // well.
  EXPECT_EQ(0, f.endpoint.m_refs.load());
  // Closed from the wren layer: nothing more is read.
  EXPECT_FALSE(f.feed(make_packet(2002, "later", false)));
}

TEST(framing_limits, a_peer_before_its_handshake_gets_the_small_limit) {
  handler_fixture f;
  f.config.m_max_packet_size = 50000000;
  const uint64_t small = f.config.m_max_packet_size_before_handshake;
  ASSERT_LT(small, 50000000u);
  EXPECT_EQ(small, f.handler->max_packet_size());

  // Only a header is fed, with no body behind it, so the refusal rests on the announced length
  // alone. One byte over the small limit is enough.
  keel::wren::wren_header big = keel::wren::make_request_header(2001, small + 1, false);
  const std::string big_header(reinterpret_cast<const char*>(&big), sizeof(big));
  EXPECT_FALSE(f.feed(big_header));

  handler_fixture g;
  g.config.m_max_packet_size = 50000000;
  // Raises the limit through the registry, by id, where other tests call the handler directly. The
  // header refused above is then accepted unchanged.
  ASSERT_TRUE(g.config.set_handshake_complete(g.context.m_connection_id));
  EXPECT_EQ(50000000u, g.handler->max_packet_size());
  EXPECT_TRUE(g.feed(big_header));
  EXPECT_EQ(0u, g.handler->buffered_size());  // the header is consumed; the body is not buffered yet
}

// The packet is 4096 + 33 = 4129 bytes, more than the limit as a whole, yet it must pass because
// the limit is for buffered data and the header is consumed first. After four chunks of 1000 the
// buffer holds 3967 bytes, and the last chunk brings the remaining 129.
TEST(framing_limits, a_body_read_chunk_by_chunk_never_buffers_more_than_the_limit) {
  handler_fixture f;
  f.config.m_max_packet_size = 4096;
  f.handler->set_handshake_complete();
  const std::string packet = make_packet(2001, std::string(4096, 'z'), false);
  for (size_t at = 0; at < packet.size(); at += 1000) {
    ASSERT_TRUE(f.feed(packet.substr(at, 1000)));
    ASSERT_LE(f.handler->buffered_size(), 4096u);
  }
  EXPECT_EQ(1u, f.commands.m_notifies.size());
}

TEST(framing_registry, registration_and_removal_reach_the_commands_handler_once) {
  recording_commands commands;
  config_t config;
  config.m_commands_handler = &commands;
  recording_endpoint endpoint;
  connection_context_base context;
  context.set_details(boost::uuids::random_generator()(), 0, 1, false);
  {
    // A handler that was not registered must report neither an opening nor a closing when it is
    // destroyed.
    handler_t never_started(&endpoint, config, context);
  }
  EXPECT_TRUE(commands.m_opened.empty());
  EXPECT_TRUE(commands.m_closed.empty());
  {
    handler_t handler(&endpoint, config, context);
    handler.register_connection();
    // The second call changes nothing: one entry in the registry and one opening reported. The
    // closing comes from the destructor at the end of this block.
    handler.register_connection();
    EXPECT_EQ(1u, config.get_connections_count());
  }
  EXPECT_EQ(1u, commands.m_opened.size());
  ASSERT_EQ(1u, commands.m_closed.size());
  EXPECT_EQ(context.m_connection_id, commands.m_closed[0]);
  EXPECT_EQ(0u, config.get_connections_count());
}

TEST(framing_registry, lookups_by_an_unknown_id_do_nothing) {
  handler_fixture f;
  const boost::uuids::uuid other = boost::uuids::random_generator()();
  // Starts as null so that the check below can show that a failed lookup leaves it null.
  handler_t* found = nullptr;
  std::string response;
  EXPECT_EQ(keel::wren::WREN_ERROR_CONNECTION_NOT_FOUND, f.config.find_and_lock_connection(other, found));
  EXPECT_EQ(nullptr, found);
  EXPECT_EQ(keel::wren::WREN_ERROR_CONNECTION_NOT_FOUND, f.config.invoke(other, 1, "", response));
  EXPECT_EQ(keel::wren::WREN_ERROR_CONNECTION_NOT_FOUND, f.config.notify(other, 1, ""));
  EXPECT_FALSE(f.config.request_callback(other));
  EXPECT_FALSE(f.config.close(other));
  EXPECT_EQ(0, f.endpoint.m_callback_requests.load());
  EXPECT_EQ(0, f.endpoint.m_closes.load());
  EXPECT_TRUE(f.endpoint.sent_packets().empty());
}

TEST(framing_registry, a_callback_request_by_id_is_queued_and_runs_the_commands_callback) {
  handler_fixture f;
  EXPECT_TRUE(f.config.request_callback(f.context.m_connection_id));
  EXPECT_EQ(1, f.endpoint.m_callback_requests.load());
  // The pin taken for the lookup is gone again once the request is queued.
  EXPECT_EQ(0, f.endpoint.m_refs.load());
  // The test endpoint counts the request, and the test then plays the part of the event loop by
  // running the callback itself.
  f.handler->handle_queued_callback();
  EXPECT_EQ(1, f.commands.m_callbacks);
}

// The id is still registered here but taking a reference fails, which is why the result is
// DESTROYED and not NOT_FOUND.
TEST(framing_registry, a_connection_that_cannot_be_pinned_is_being_destroyed) {
  handler_fixture f;
  f.endpoint.m_add_ref_ok = false;
  handler_t* found = nullptr;
  EXPECT_EQ(keel::wren::WREN_ERROR_CONNECTION_DESTROYED, f.config.find_and_lock_connection(f.context.m_connection_id, found));
}

TEST(framing_names, codes_and_contexts_print_as_log_lines_show_them) {
  EXPECT_STREQ("WREN_OK", keel::wren::get_return_code_name(0));
  EXPECT_STREQ("WREN_ERROR_CONNECTION_NOT_FOUND", keel::wren::get_return_code_name(-2));
  EXPECT_STREQ("WREN_ERROR_FORMAT", keel::wren::get_return_code_name(-7));
  // One step beyond -7, the lowest code named here. A positive value such as 1 has no name either,
  // as it is a handler's own result.
  EXPECT_STREQ("unknown code", keel::wren::get_return_code_name(-8));
  EXPECT_STREQ("unknown code", keel::wren::get_return_code_name(1));

  connection_context_base context;
  boost::uuids::uuid id;
  for (size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<uint8_t>(0xa0 + i);
  // The address is given in network byte order, the port as a plain host number. The final false
  // marks an outgoing connection, printed as OUT.
  context.set_details(id, htonl(0xc0000207), 23080, false);  // 192.0.2.7
  EXPECT_EQ("192.0.2.7:23080 OUT", keel::net_utils::print_connection_context_short(context));
  EXPECT_EQ("192.0.2.7:23080 a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf OUT",
            keel::net_utils::print_connection_context(context));
  context.m_is_income = true;
  EXPECT_EQ("192.0.2.7:23080 INC", keel::net_utils::print_connection_context_short(context));
}

}  // namespace
}  // namespace wren_tests
