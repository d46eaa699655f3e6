// Outgoing calls on one handler without sockets: response matching, time-outs, shutdown, and the
// typed layer over them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "serialization/keyvalue_serialization.h"
#include "storages/wren_abstract_invoke2.h"
#include "wren_test_support.h"

namespace wren_tests {
namespace {

using namespace keel::wren;

// Starts an async invoke the way callers do: pinned through the registry first.
bool start_async(handler_fixture& f, int command, const std::string& body, handler_t::response_callback callback,
                 size_t timeout_ms = 60000) {
  // A false result has two sources. A failed lookup returns before the callback is handed over,
  // while a refusal by async_invoke comes after the callback has been called with the error.
  handler_t* handler = nullptr;
  if (f.config.find_and_lock_connection(f.context.m_connection_id, handler) != WREN_OK) return false;
  return handler->async_invoke(command, body, std::move(callback), timeout_ms);
}

TEST(wren_outgoing, a_request_goes_out_as_a_header_and_its_body) {
  // Declared before the fixture so that it is destroyed after it. The invoke below is still
  // pending when the test ends, and its callback refers to this log.
  callback_log log;
  handler_fixture f;
  ASSERT_TRUE(start_async(f, 1002, "sync", log.make()));
  ASSERT_EQ(1, f.config.notify(f.context.m_connection_id, 2002, "txs"));
  const std::vector<sent_packet> sent = f.endpoint.sent_packets();
  ASSERT_EQ(2u, sent.size());
  EXPECT_TRUE(sent[0].header.m_expects_response);
  EXPECT_EQ(WREN_PACKET_REQUEST, sent[0].header.m_flags);
  // Requests leave the return code at 0; the field carries a result only in answers.
  EXPECT_EQ(0, sent[0].header.m_return_code);
  EXPECT_EQ(1u, sent[0].header.m_protocol_version);
  EXPECT_EQ("sync", sent[0].body);
  EXPECT_FALSE(sent[1].header.m_expects_response);
  EXPECT_EQ(WREN_PACKET_REQUEST, sent[1].header.m_flags);
  EXPECT_EQ("txs", sent[1].body);
  // The pending invoke holds the connection; the notify's pin is gone.
  EXPECT_EQ(1, f.endpoint.m_refs.load());
}

// An answer is matched by its command, and among invokes of the same command by age. With 1001,
// 1002 and 1002 pending, the first answer for 1002 goes to the second invoke, the one for 1001 to
// the first and the next for 1002 to the third. Each answer releases one of the three pins.
TEST(wren_outgoing, responses_go_to_the_oldest_pending_invoke_of_their_command) {
  callback_log log;
  handler_fixture f;
  ASSERT_TRUE(start_async(f, 1001, "", log.make("first:")));
  ASSERT_TRUE(start_async(f, 1002, "", log.make("second:")));
  ASSERT_TRUE(start_async(f, 1002, "", log.make("third:")));
  EXPECT_EQ(3, f.endpoint.m_refs.load());

  ASSERT_TRUE(f.feed(make_response(1002, "a", 1)));
  ASSERT_TRUE(f.feed(make_response(1001, "b", -4)));  // a peer's negative code comes through unchanged
  ASSERT_TRUE(f.feed(make_response(1002, "c", 7)));
  ASSERT_EQ(3u, log.calls.size());
  EXPECT_EQ(1, log.calls[0].code);
  EXPECT_EQ("second:a", log.calls[0].body);
  EXPECT_EQ(-4, log.calls[1].code);
  EXPECT_EQ("first:b", log.calls[1].body);
  EXPECT_EQ(7, log.calls[2].code);
  EXPECT_EQ("third:c", log.calls[2].body);
  EXPECT_EQ(0, f.endpoint.m_refs.load());
}

// An answer without a matching invoke means the two sides disagree about what was asked, so the
// read is refused. A pending invoke of another command does not help.
TEST(wren_outgoing, a_response_nobody_awaits_closes_the_connection) {
  {
    handler_fixture f;
    EXPECT_FALSE(f.feed(make_response(1003, "")));
  }
  {
    callback_log log;
    handler_fixture f;
    ASSERT_TRUE(start_async(f, 1001, "", log.make()));
    EXPECT_FALSE(f.feed(make_response(1003, "")));  // the wrong command
    // Checked while the fixture still lives: the unmatched answer must not be handed to the invoke
    // of 1001.
    EXPECT_TRUE(log.calls.empty());
  }
}

TEST(wren_outgoing, shutdown_cancels_pending_invokes_oldest_first) {
  callback_log log;
  handler_fixture f;
  // The older invoke has the higher command number, so the order checked below can only come from
  // age and not from sorting by command.
  ASSERT_TRUE(start_async(f, 1002, "", log.make("older")));
  ASSERT_TRUE(start_async(f, 1001, "", log.make("newer")));
  f.handler->release_protocol();
  ASSERT_EQ(2u, log.calls.size());
  EXPECT_EQ(WREN_ERROR_CONNECTION_DESTROYED, log.calls[0].code);
  EXPECT_EQ("older", log.calls[0].body);
  EXPECT_EQ(WREN_ERROR_CONNECTION_DESTROYED, log.calls[1].code);
  EXPECT_EQ("newer", log.calls[1].body);
  EXPECT_EQ(0, f.endpoint.m_refs.load());
  // Nothing is delivered twice, and nothing new is accepted.
  EXPECT_FALSE(f.feed(make_response(1002, "")));
  // The connection is still registered, so the lookup succeeds and it is async_invoke that
  // refuses. It calls back with DESTROYED before returning false and gives up its pin, which is
  // why the log grows to three.
  EXPECT_FALSE(start_async(f, 1002, "", log.make("late")));
  ASSERT_EQ(3u, log.calls.size());
  EXPECT_EQ(WREN_ERROR_CONNECTION_DESTROYED, log.calls[2].code);
  EXPECT_EQ(0, f.endpoint.m_refs.load());
}

// The callback has already run when async_invoke returns false, so a caller must not report the
// failure a second time. The synchronous invoke and the notification return the same code
// directly, and none of the three may leave a pin behind.
TEST(wren_outgoing, a_request_that_cannot_be_sent_reports_at_once) {
  callback_log log;
  handler_fixture f;
  f.endpoint.m_send_ok = false;
  EXPECT_FALSE(start_async(f, 1002, "", log.make()));
  ASSERT_EQ(1u, log.calls.size());
  EXPECT_EQ(WREN_ERROR_CONNECTION, log.calls[0].code);
  EXPECT_EQ(0, f.endpoint.m_refs.load());
  std::string response;
  EXPECT_EQ(WREN_ERROR_CONNECTION, f.config.invoke(f.context.m_connection_id, 1002, "", response));
  EXPECT_EQ(WREN_ERROR_CONNECTION, f.config.notify(f.context.m_connection_id, 2002, ""));
  EXPECT_EQ(0, f.endpoint.m_refs.load());
}

TEST(wren_outgoing, an_async_invoke_that_times_out_closes_the_connection) {
  callback_log log;
  handler_fixture f;
  ASSERT_TRUE(start_async(f, 1002, "", log.make(), 30));
  // No thread runs this io context, so the 30 ms timer can fire only inside this call. Five
  // seconds is just an upper bound for slow machines.
  f.endpoint.m_io.run_for(std::chrono::seconds(5));
  ASSERT_EQ(1u, log.calls.size());
  EXPECT_EQ(WREN_ERROR_CONNECTION_TIMEDOUT, log.calls[0].code);
  EXPECT_EQ(1, f.endpoint.m_closes.load());
  // The expired invoke has given back its pin, so nothing holds up the destruction of the
  // connection.
  EXPECT_EQ(0, f.endpoint.m_refs.load());
  // The late answer finds the connection closing.
  EXPECT_FALSE(f.feed(make_response(1002, "late")));
  // The late answer must not run the callback again; an invoke reports once.
  EXPECT_EQ(1u, log.calls.size());
}

// Passing 0 selects m_invoke_timeout_ms, 20 ms here, and does not mean waiting without limit. Were
// it taken as no time-out, the log would still be empty after run_for.
TEST(wren_outgoing, a_zero_time_out_means_the_configured_one) {
  callback_log log;
  handler_fixture f;
  f.config.m_invoke_timeout_ms = 20;
  ASSERT_TRUE(start_async(f, 1002, "", log.make(), 0));
  f.endpoint.m_io.run_for(std::chrono::seconds(5));
  ASSERT_EQ(1u, log.calls.size());
  EXPECT_EQ(WREN_ERROR_CONNECTION_TIMEDOUT, log.calls[0].code);
}

TEST(wren_outgoing, a_synchronous_invoke_waits_for_its_answer_from_another_thread) {
  handler_fixture f;
  std::string response;
  int code = 0;
  // The invoke blocks its thread until the answer comes, so it gets a thread of its own while the
  // test feeds the answer from this one.
  std::thread caller([&] { code = f.config.invoke(f.context.m_connection_id, 1006, "q", response); });
  // The answer arrives on the "strand" once the request is out.
  ASSERT_TRUE(net_wait([&] { return f.endpoint.sent_packets().size() == 1; }));
  ASSERT_TRUE(f.feed(make_response(1006, "answer", -3)));
  // code and response are written by the other thread, so they may be read only after the join.
  caller.join();
  EXPECT_EQ(-3, code);
  EXPECT_EQ("answer", response);
  EXPECT_EQ(0, f.endpoint.m_refs.load());
}

TEST(wren_outgoing, a_pending_async_invoke_takes_its_answer_before_a_waiting_synchronous_one) {
  callback_log log;
  handler_fixture f;
  ASSERT_TRUE(start_async(f, 1006, "", log.make("async:")));
  std::string response;
  int code = 0;
  std::thread caller([&] { code = f.config.invoke(f.context.m_connection_id, 1006, "", response); });
  // Two packets sent means that the synchronous invoke is under way too, so both kinds are waiting
  // for 1006 when the first answer arrives.
  ASSERT_TRUE(net_wait([&] { return f.endpoint.sent_packets().size() == 2; }));
  ASSERT_TRUE(f.feed(make_response(1006, "one", 1)));
  ASSERT_TRUE(f.feed(make_response(1006, "two", 2)));
  caller.join();
  ASSERT_EQ(1u, log.calls.size());
  EXPECT_EQ("async:one", log.calls[0].body);
  // The first answer went to the callback, so the blocked caller must get the second, with code 2
  // and body "two".
  EXPECT_EQ(2, code);
  EXPECT_EQ("two", response);
}

TEST(wren_outgoing, a_synchronous_invoke_times_out_and_closes) {
  handler_fixture f;
  f.config.m_invoke_timeout_ms = 50;
  std::string response;
  // Taken before the call so that the measured span covers the whole wait and cannot come out
  // below 50 ms. The steady clock is unaffected by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WREN_ERROR_CONNECTION_TIMEDOUT, f.config.invoke(f.context.m_connection_id, 1002, "", response));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(1, f.endpoint.m_closes.load());
  // After the time-out the connection is closing, so the late answer is refused instead of being
  // kept for a later invoke of the same command.
  EXPECT_FALSE(f.feed(make_response(1002, "late")));
}

TEST(wren_outgoing, a_synchronous_invoke_ends_when_the_connection_shuts_down) {
  handler_fixture f;
  std::string response;
  int code = 0;
  std::thread caller([&] { code = f.config.invoke(f.context.m_connection_id, 1002, "", response); });
  ASSERT_TRUE(net_wait([&] { return f.endpoint.sent_packets().size() == 1; }));
  // Shutting down has to wake the blocked caller. If it did not, the join below would last until
  // the configured time-out.
  f.handler->release_protocol();
  caller.join();
  EXPECT_EQ(WREN_ERROR_CONNECTION_DESTROYED, code);
}

// The hook runs inside feed, on the very strand that would have to read the answer. Waiting there
// could end only in a time-out, so the invoke is refused at once and nothing is sent for it.
TEST(wren_outgoing, a_synchronous_invoke_on_the_connections_own_strand_is_refused) {
  handler_fixture f;
  int inner = 0;
  f.commands.m_invoke_hook = [&](int, const std::string&, std::string&, connection_context_base& context) {
    std::string ignored;
    inner = f.config.invoke(context.m_connection_id, 1003, "", ignored);
    return 1;
  };
  // The refusal concerns the inner invoke alone: the outer one is answered as usual and the
  // connection stays open.
  ASSERT_TRUE(f.feed(make_packet(1001, "", true)));
  EXPECT_EQ(WREN_ERROR_CONNECTION, inner);
  EXPECT_EQ(1u, f.endpoint.sent_packets().size());  // only the answer went out
  EXPECT_EQ(0, f.endpoint.m_refs.load());
}

// ---------------------------------------------------------------------------------------------
// Typed commands

struct echo_request {
  std::string text;
  uint64_t number = 0;
  KV_MAP_BEGIN()
    KV_MAP_FIELD(text)
    KV_MAP_FIELD(number)
  KV_MAP_END()
};

struct echo_response {
  std::string status;
  uint64_t peer_id = 0;
  KV_MAP_BEGIN()
    KV_MAP_FIELD(status)
    KV_MAP_FIELD(peer_id)
  KV_MAP_END()
};

// Builds the body a peer would send, so that answers can be fed to the typed layer as raw packets.
std::string document_of(const echo_response& record) {
  keel::serialization::portable_storage storage;
  record.store(storage);
  std::string out;
  storage.store_to_binary(out);
  return out;
}

// status as a number: a present value of the wrong kind.
std::string wrongly_typed_response() {
  keel::serialization::portable_storage storage;
  storage.set_value("status", uint64_t(5), nullptr);
  storage.set_value("peer_id", uint64_t(9), nullptr);
  std::string out;
  storage.store_to_binary(out);
  return out;
}

// The code starts at 1000, a value none of the cases produce, so an unanswered call cannot pass
// for one answered with 0. The counter reveals a callback that ran twice or not at all.
struct typed_call {
  int code = 1000;
  echo_response response;
  int calls = 0;
};

// The callback keeps a reference to call, so callers declare the typed_call before the fixture; an
// invoke cancelled while the fixture goes down then still has somewhere to write.
bool send_typed(handler_fixture& f, typed_call& call, size_t timeout_ms = 60000) {
  echo_request request;
  request.text = "hi";
  return keel::net_utils::async_invoke_remote_command2<echo_response>(
      f.context.m_connection_id, 1003, request, f.config,
      [&call](int code, const echo_response& response, connection_context_base&) {
        call.code = code;
        call.response = response;
        ++call.calls;
      },
      timeout_ms);
}

TEST(wren_typed, the_request_is_a_document_and_the_answer_is_loaded) {
  typed_call call;
  handler_fixture f;
  ASSERT_TRUE(send_typed(f, call));
  const std::vector<sent_packet> sent = f.endpoint.sent_packets();
  ASSERT_EQ(1u, sent.size());
  // The sent body is loaded back through the serializer instead of being compared byte by byte, so
  // the test depends on the content and not on the order of fields.
  keel::serialization::portable_storage request_storage;
  ASSERT_TRUE(request_storage.load_from_binary(sent[0].body));
  echo_request seen;
  ASSERT_TRUE(seen.load(request_storage));
  EXPECT_EQ("hi", seen.text);

  echo_response answer;
  answer.status = "OK";
  answer.peer_id = 42;
  ASSERT_TRUE(f.feed(make_response(1003, document_of(answer), 1)));
  EXPECT_EQ(1, call.calls);
  EXPECT_EQ(1, call.code);
  EXPECT_EQ("OK", call.response.status);
  EXPECT_EQ(42u, call.response.peer_id);
}

struct typed_answer_case {
  const char* name;
  std::string body;
  // What the peer puts in the header. The callback may see another code: a positive one turns into
  // WREN_ERROR_FORMAT when the body does not load.
  int32_t return_code;
  int expected_code;
};

class wren_typed_answers : public ::testing::TestWithParam<typed_answer_case> {};

// The read itself still succeeds, since a bad body spoils one answer and not the framing. The
// callback runs once and gets a default response.
TEST_P(wren_typed_answers, a_failed_or_unreadable_answer_gives_an_empty_response) {
  const typed_answer_case& c = GetParam();
  typed_call call;
  handler_fixture f;
  ASSERT_TRUE(send_typed(f, call));
  ASSERT_TRUE(f.feed(make_response(1003, c.body, c.return_code)));
  EXPECT_EQ(1, call.calls);
  EXPECT_EQ(c.expected_code, call.code);
  EXPECT_EQ("", call.response.status);
  EXPECT_EQ(0u, call.response.peer_id);
}

// Both fields differ from their defaults, so an empty response in the callback proves that this
// body was not passed on.
echo_response full_answer() {
  echo_response answer;
  answer.status = "OK";
  answer.peer_id = 1;
  return answer;
}

// Only a positive code leads to loading the body: with 0 and -6 a perfectly readable document is
// ignored and the code goes through as it is. In the wrongly typed case peer_id is a proper 9, yet
// the callback must see 0, so a half-loaded record is not handed over.
INSTANTIATE_TEST_SUITE_P(
    table, wren_typed_answers,
    ::testing::Values(typed_answer_case{"not_a_document", "garbage", 1, WREN_ERROR_FORMAT},
                      typed_answer_case{"empty_body", "", 1, WREN_ERROR_FORMAT},
                      typed_answer_case{"wrongly_typed_field", wrongly_typed_response(), 1, WREN_ERROR_FORMAT},
                      typed_answer_case{"return_code_zero", document_of(full_answer()), 0, 0},
                      typed_answer_case{"peer_failure", document_of(full_answer()), -6, -6}),
    [](const ::testing::TestParamInfo<typed_answer_case>& info) { return std::string(info.param.name); });

// The lookup by id comes before the invoke. When it fails there is no connection whose context the
// callback could be given, so it is not called.
TEST(wren_typed, an_unknown_connection_is_refused_without_a_callback) {
  typed_call call;
  handler_fixture f;
  echo_request request;
  EXPECT_FALSE(keel::net_utils::async_invoke_remote_command2<echo_response>(
      boost::uuids::random_generator()(), 1001, request, f.config,
      [&call](int, const echo_response&, connection_context_base&) { ++call.calls; }));
  EXPECT_EQ(0, call.calls);
}

// Compare the test above: false alone does not tell whether the callback has run. Here the
// connection was found, so the failure to send was reported through the callback first.
TEST(wren_typed, a_refused_invoke_has_already_called_back) {
  typed_call call;
  handler_fixture f;
  f.endpoint.m_send_ok = false;
  EXPECT_FALSE(send_typed(f, call));
  EXPECT_EQ(1, call.calls);
  EXPECT_EQ(WREN_ERROR_CONNECTION, call.code);
}

TEST(wren_typed, the_receiving_adapter_answers_an_unreadable_body_with_the_format_code) {
  handler_fixture f;
  int handled = 0;
  f.commands.m_invoke_hook = [&](int command, const std::string& body, std::string& out, connection_context_base& ctx) {
    return keel::net_utils::buff_to_t_adapter<echo_request, echo_response>(
        command, body, out,
        [&](int, echo_request& request, echo_response& response, connection_context_base&) {
          // Counts the requests that loaded; the two bad bodies must not get this far.
          ++handled;
          response.status = request.text;
          return 1;
        },
        ctx);
  };
  echo_request good;
  good.text = "fine";
  keel::serialization::portable_storage storage;
  good.store(storage);
  std::string good_body;
  storage.store_to_binary(good_body);
  keel::serialization::portable_storage wrong;
  // A string where the record has an integer. The document is well formed, so this fails in
  // loading the record and not in parsing.
  wrong.set_value("number", std::string("not a number"), nullptr);
  std::string wrong_body;
  wrong.store_to_binary(wrong_body);

  // All three reads are accepted and all three invokes are answered, in the order they came. An
  // unreadable body costs the peer an error code, not its connection.
  ASSERT_TRUE(f.feed(make_packet(1003, "garbage", true)));
  ASSERT_TRUE(f.feed(make_packet(1003, wrong_body, true)));
  ASSERT_TRUE(f.feed(make_packet(1003, good_body, true)));
  EXPECT_EQ(1, handled);
  const std::vector<sent_packet> sent = f.endpoint.sent_packets();
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(WREN_ERROR_FORMAT, sent[0].header.m_return_code);
  EXPECT_EQ(WREN_ERROR_FORMAT, sent[1].header.m_return_code);
  EXPECT_EQ(1, sent[2].header.m_return_code);
  keel::serialization::portable_storage answer_storage;
  ASSERT_TRUE(answer_storage.load_from_binary(sent[2].body));
  echo_response answer;
  ASSERT_TRUE(answer.load(answer_storage));
  EXPECT_EQ("fine", answer.status);
}

TEST(wren_typed, the_notification_adapter_drops_an_unreadable_body) {
  int handled = 0;
  // Returns its running count, so the first call that gets through yields 1, and the last check
  // can tell that the adapter passes on the handler's own result.
  auto handler = [&](int, echo_request&, connection_context_base&) { return ++handled; };
  connection_context_base context;
  keel::serialization::portable_storage wrong;
  wrong.set_value("text", uint64_t(3), nullptr);
  std::string wrong_body;
  wrong.store_to_binary(wrong_body);
  EXPECT_EQ(WREN_ERROR_FORMAT, keel::net_utils::buff_to_t_adapter<echo_request>(2002, "garbage", handler, context));
  EXPECT_EQ(WREN_ERROR_FORMAT, keel::net_utils::buff_to_t_adapter<echo_request>(2002, wrong_body, handler, context));
  EXPECT_EQ(0, handled);
  // A document without any fields loads, and the record keeps its defaults. An absent field is
  // acceptable, whereas a field of the wrong kind, as above, is not.
  keel::serialization::portable_storage empty;
  std::string empty_body;
  empty.store_to_binary(empty_body);
  EXPECT_EQ(1, keel::net_utils::buff_to_t_adapter<echo_request>(2002, empty_body, handler, context));
}

}  // namespace
}  // namespace wren_tests
