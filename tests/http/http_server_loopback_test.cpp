// The HTTP server over loopback: a boosted_tcp_server of http_custom_handler bound to 127.0.0.1,
// a small server object behind the bridge, and raw client sockets that write request bytes and
// read the answers as they come off the wire.
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include "foundation/log_capture.h"
#include "foundation/temp_dir.h"
#include "foundation/time_scale.h"
#include "http_test_handler.h"
#include "net/abstract_tcp_server2.h"
#include "net/http_server_handler.h"
#include "net/net_test_support.h"

namespace {

namespace http = keel::net_utils::http;
using keel::net_utils::connection_context_base;
using keel::net_utils::http::http_request_info;
using keel::net_utils::http::http_response_info;
using net_tests::client;

typedef http::http_custom_handler<connection_context_base> bridge_handler;
typedef keel::net_utils::boosted_tcp_server<bridge_handler> http_server;

// What the server object saw of one request.
struct seen_request {
  std::string method_text;
  std::string uri;
  std::string body;
  connection_context_base context;
};

// Answers by path: "/true" returns true and nothing else; "/typed" sets a body and a type;
// "/false" prepares an answer and fails; "/throw" throws; "/big" answers 16 MiB; "/slow" answers
// 100000 bytes after three periods of the server's time-limit check, "/slower" after six;
// "/preset" answers with the response record it was handed; every other path gets 200 with the
// method, the target and the body (its length when it is long).
class test_server_object : public http::i_http_server_handler<connection_context_base> {
public:
  bool handle_http_request(const http_request_info& query, http_response_info& response,
                           connection_context_base& context) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_seen.push_back({query.m_method_text, query.m_uri, query.m_body.size() <= 100 ? query.m_body : "", context});
    }
    const std::string& path = query.m_uri_parts.m_path;
    if (path == "/true") return true;
    if (path == "/typed") {
      response.m_body = "{\"a\":1}";
      response.m_mime_type = "application/json";
      return true;
    }
    if (path == "/false") {
      response.m_status_code = 503;
      response.m_status_text = "Busy";
      response.m_body = "no";
      return false;
    }
    if (path == "/throw") throw std::runtime_error("server object failed");
    if (path == "/big") {
      response.m_body.assign(16 << 20, 'b');
      return true;
    }
    if (path == "/slow" || path == "/slower") {
      // Longer than the period of the server's time-limit check.
      const uint64_t periods = path == "/slow" ? 3 : 6;
      std::this_thread::sleep_for(std::chrono::milliseconds(periods * keel::net_utils::ABSTRACT_SERVER_EXPIRY_CHECK_PERIOD_MS));
      response.m_body.assign(100000, 's');
      return true;
    }
    if (path == "/preset") {
      response.m_body = std::to_string(response.m_status_code) + "|" + response.m_status_text + "|" +
                        response.m_mime_type + "|" + std::to_string(response.m_body.size());
      return true;
    }
    response.m_body = query.m_method_text + " " + query.m_uri + " " +
                      (query.m_body.size() <= 100 ? query.m_body : std::to_string(query.m_body.size()));
    return true;
  }
  bool init_server_thread() override {
    ++m_thread_inits;
    return true;
  }
  bool deinit_server_thread() override {
    ++m_thread_deinits;
    return false;
  }

  std::vector<seen_request> seen() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_seen;
  }
  std::vector<std::string> seen_uris() {
    std::vector<std::string> out;
    for (const seen_request& r : seen()) out.push_back(r.uri);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_seen.clear();
  }

  int m_thread_inits = 0;
  int m_thread_deinits = 0;

private:
  std::mutex m_lock;
  std::vector<seen_request> m_seen;
};

// The server object outlives the server, whose destructor stops and joins its workers.
struct loopback_server {
  test_server_object object;
  http_server server;

  // A null object leaves the configuration without a server object.
  void start(test_server_object* with = nullptr, uint64_t max_body = http::default_max_body_size) {
    http::custum_handler_config<connection_context_base>& config = server.get_config_object();
    EXPECT_EQ(nullptr, config.m_phandler);
    EXPECT_TRUE(config.m_root_folder.empty());
    config.m_phandler = with;
    config.m_max_body_size = max_body;
    ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
    ASSERT_NE(0u, server.get_bound_port());
    ASSERT_TRUE(server.run_server(2, false));
  }
  void start_with_object(uint64_t max_body = http::default_max_body_size) { start(&object, max_body); }
  uint16_t port() const { return static_cast<uint16_t>(server.get_bound_port()); }
};

// One answer as it came off the wire.
struct wire_answer {
  int status = 0;
  std::string status_line;
  std::string header;  // from the status line to the empty line, both included
  std::string body;
  bool has_line(const std::string& line) const { return header.find("\r\n" + line + "\r\n") != std::string::npos; }
  // The header without its date line, which changes with the clock.
  std::string stable() const {
    std::string out = header;
    const size_t pos = out.find("\r\nLast-Modified: ");
    if (pos != std::string::npos) out.erase(pos, out.find("\r\n", pos + 2) - pos);
    return out + body;
  }
};

// Cuts the bytes a client receives into answers.
class answer_reader {
public:
  explicit answer_reader(int fd) : m_fd(fd) {}

  // Reads one whole answer; head: it has no body whatever its Content-Length says. False when
  // the stream ends or the time-out passes first, or the bytes are not an answer.
  bool read(wire_answer& out, bool head = false, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t end;
    while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return false;
    }
    out = wire_answer();
    out.header = m_buffer.substr(0, end + 4);
    if (out.header.compare(0, 9, "HTTP/1.1 ") != 0) return false;
    out.status_line = out.header.substr(0, out.header.find("\r\n"));
    out.status = std::stoi(out.status_line.substr(9, 3));
    const std::string key = "\r\nContent-Length: ";
    const size_t key_pos = out.header.find(key);
    if (key_pos == std::string::npos) return false;
    const size_t length = std::stoul(out.header.substr(key_pos + key.size()));
    const size_t body_size = head ? 0 : length;
    while (m_buffer.size() < end + 4 + body_size) {
      if (!fill(deadline)) return false;
    }
    out.body = m_buffer.substr(end + 4, body_size);
    m_buffer.erase(0, end + 4 + body_size);
    return true;
  }
  // True when the stream ends (orderly or by reset) within the time-out with no bytes left over.
  bool ends(int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!m_eof) {
      if (!fill(deadline) && !m_eof) return false;
    }
    return m_buffer.empty();
  }
  // True when nothing arrives for wait_ms and the stream stays open.
  bool quiet(int wait_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    return !fill(deadline) && !m_eof && m_buffer.empty();
  }
  const std::string& left_over() const { return m_buffer; }

private:
  // Appends what arrives before the deadline; false at the end of the stream or on time-out.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (m_eof) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      m_eof = true;
      return false;
    }
    m_buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int m_fd;
  std::string m_buffer;
  bool m_eof = false;
};

// A client connection with its reader; small writes go out at once.
struct http_client {
  explicit http_client(uint16_t port) : socket(port), reader(socket.fd()) {
    const int on = 1;
    ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  bool send(const std::string& bytes) { return socket.send_all(bytes); }
  // Reads count answers; the answers read so far when one does not come.
  std::vector<wire_answer> read(size_t count, const std::vector<bool>& head = {}) {
    std::vector<wire_answer> out;
    for (size_t i = 0; i < count; ++i) {
      wire_answer a;
      if (!reader.read(a, i < head.size() && head[i])) break;
      out.push_back(a);
    }
    return out;
  }
  wire_answer read_one(bool head = false) {
    wire_answer a;
    EXPECT_TRUE(reader.read(a, head)) << "no answer; left over: " << reader.left_over();
    return a;
  }

  client socket;
  answer_reader reader;
};

const std::string get_true = "GET /true HTTP/1.1\r\nHost: t\r\n\r\n";

// The send and receive queues of the loopback connection from local_port to remote_port, as
// the kernel counts them (/proc/net/tcp); false while it lists no such connection.
bool tcp_queues(uint16_t local_port, uint16_t remote_port, unsigned long& unacknowledged, unsigned long& unread) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const size_t local_colon = local.find(':'), remote_colon = remote.find(':'), queue_colon = queues.find(':');
    if (local_colon == std::string::npos || remote_colon == std::string::npos || queue_colon == std::string::npos)
      continue;
    if (std::stoul(local.substr(local_colon + 1), nullptr, 16) != local_port ||
        std::stoul(remote.substr(remote_colon + 1), nullptr, 16) != remote_port)
      continue;
    unacknowledged = std::stoul(queues.substr(0, queue_colon), nullptr, 16);
    unread = std::stoul(queues.substr(queue_colon + 1), nullptr, 16);
    return true;
  }
  return false;
}

// True once the server has read every byte c sent: sent bytes reach the handler only when the
// server's loop gets to them, which on a busy machine can be long after the send.
bool read_by_server(const loopback_server& s, const http_client& c) {
  unsigned long client_unacknowledged = 0, client_unread = 0, server_unacknowledged = 0, server_unread = 0;
  return tcp_queues(c.socket.local_port(), s.port(), client_unacknowledged, client_unread) &&
         tcp_queues(s.port(), c.socket.local_port(), server_unacknowledged, server_unread) &&
         client_unacknowledged == 0 && server_unread == 0;
}

// The connection still answers: a request sent now is served.
void expect_usable(http_client& c) {
  ASSERT_TRUE(c.send(get_true));
  const wire_answer a = c.read_one();
  EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
}

// The answer announced the close and the stream ended behind it.
void expect_closed_after(http_client& c, const wire_answer& a) {
  EXPECT_TRUE(a.has_line("Connection: close")) << a.header;
  EXPECT_TRUE(c.reader.ends()) << "left over: " << c.reader.left_over();
}

// ---------------------------------------------------------------------------------------------
// The bridge

TEST(http_bridge, a_server_object_that_only_returns_true_gets_200_ok_with_an_empty_text_answer) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  http_client c(s.port());
  ASSERT_TRUE(c.send(get_true));
  const wire_answer a = c.read_one();
  EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(a.has_line("Content-Length: 0"));
  EXPECT_TRUE(a.has_line("Content-Type: text/plain"));
  EXPECT_FALSE(a.has_line("Connection: close"));
  EXPECT_EQ(a.body, "");
  expect_usable(c);
  EXPECT_TRUE(c.reader.quiet(20));
}

TEST(http_bridge, the_server_object_gets_a_preset_response) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  http_client c(s.port());
  ASSERT_TRUE(c.send("GET /preset HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(c.read_one().body, "200|OK|text/plain|0");
}

TEST(http_bridge, a_body_and_a_type_set_by_the_server_object_come_through) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  http_client c(s.port());
  ASSERT_TRUE(c.send("GET /typed HTTP/1.1\r\n\r\n"));
  const wire_answer a = c.read_one();
  EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(a.has_line("Content-Length: 7"));
  EXPECT_TRUE(a.has_line("Content-Type: application/json"));
  EXPECT_EQ(a.body, "{\"a\":1}");
}

TEST(http_bridge, false_without_content_length_is_answered_and_the_next_request_served) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  http_client c(s.port());
  ASSERT_TRUE(c.send("GET /false HTTP/1.1\r\n\r\n" + get_true));
  const std::vector<wire_answer> answers = c.read(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status_line, "HTTP/1.1 503 Busy");
  EXPECT_EQ(answers[0].body, "no");
  EXPECT_FALSE(answers[0].has_line("Connection: close"));
  EXPECT_EQ(answers[1].status, 200);
  expect_usable(c);
}

TEST(http_bridge, false_with_content_length_is_answered_and_the_connection_closes) {
  for (const char* length : {"2", "0"}) {
    SCOPED_TRACE(length);
    loopback_server s;
    ASSERT_NO_FATAL_FAILURE(s.start_with_object());
    http_client c(s.port());
    const std::string body = std::string(length) == "2" ? "xy" : "";
    // The close comes behind the answer, without waiting for more bytes.
    ASSERT_TRUE(c.send(std::string("POST /false HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\n" + body));
    const wire_answer a = c.read_one();
    EXPECT_EQ(a.status_line, "HTTP/1.1 503 Busy");
    EXPECT_EQ(a.body, "no");
    expect_closed_after(c, a);
    EXPECT_EQ(s.object.seen_uris(), std::vector<std::string>{"/false"});
  }
}

TEST(http_bridge, a_request_behind_a_failed_one_with_a_body_is_not_served) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  http_client c(s.port());
  ASSERT_TRUE(c.send("POST /false HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy" + get_true));
  const wire_answer a = c.read_one();
  EXPECT_EQ(a.status, 503);
  expect_closed_after(c, a);
  EXPECT_EQ(s.object.seen_uris(), std::vector<std::string>{"/false"});
}

TEST(http_bridge, the_server_object_gets_the_context_of_the_connection) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  http_client first(s.port());
  http_client second(s.port());
  ASSERT_TRUE(first.send(get_true + "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"));
  ASSERT_EQ(first.read(2).size(), 2u);
  ASSERT_TRUE(second.send(get_true));
  ASSERT_EQ(second.read(1).size(), 1u);
  const std::vector<seen_request> seen = s.object.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].body, "abc");
  for (size_t i = 0; i < seen.size(); ++i) {
    const connection_context_base& context = seen[i].context;
    EXPECT_TRUE(context.m_is_income);
    EXPECT_EQ(context.m_remote_ip, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(context.m_remote_port, i < 2 ? first.socket.local_port() : second.socket.local_port());
    EXPECT_FALSE(context.m_connection_id.is_nil());
    EXPECT_GT(context.m_recv_cnt, 0u);
  }
  EXPECT_EQ(seen[0].context.m_connection_id, seen[1].context.m_connection_id);
  EXPECT_NE(seen[0].context.m_connection_id, seen[2].context.m_connection_id);
}

TEST(http_bridge, without_a_server_object_requests_get_500) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start(nullptr));
  log_capture log(0);
  {
    http_client c(s.port());
    ASSERT_TRUE(c.send(get_true));
    const wire_answer a = c.read_one();
    EXPECT_EQ(a.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_TRUE(a.has_line("Content-Length: 0"));
    EXPECT_FALSE(a.has_line("Connection: close"));
    // A failed request without a body leaves the connection open; one with a body closes it.
    ASSERT_TRUE(c.send("POST /p HTTP/1.1\r\nContent-Length: 1\r\n\r\nz"));
    const wire_answer b = c.read_one();
    EXPECT_EQ(b.status, 500);
    expect_closed_after(c, b);
  }
  EXPECT_NE(log.text().find("m_config.m_phandler is NULL!!!!"), std::string::npos);
}

TEST(http_bridge, the_thread_hooks_call_the_server_object) {
  http_test::recording_endpoint endpoint;
  http::custum_handler_config<connection_context_base> config;
  connection_context_base context;
  {
    bridge_handler handler(&endpoint, config, context);
    log_capture log(0);
    EXPECT_FALSE(handler.thread_init());
    EXPECT_FALSE(handler.thread_deinit());
    EXPECT_NE(log.text().find("m_config.m_phandler is NULL!!!!"), std::string::npos);
  }
  test_server_object object;
  config.m_phandler = &object;
  bridge_handler handler(&endpoint, config, context);
  EXPECT_TRUE(handler.thread_init());
  EXPECT_FALSE(handler.thread_deinit());  // the object's answer
  EXPECT_EQ(object.m_thread_inits, 1);
  EXPECT_EQ(object.m_thread_deinits, 1);
  // The TCP server's hooks do nothing; requests still go through.
  handler.register_connection();
  handler.handle_queued_callback();
  EXPECT_TRUE(handler.handle_recv(get_true.data(), get_true.size()));
  handler.release_protocol();
  EXPECT_EQ(http_test::answers_of(endpoint).size(), 1u);
}

TEST(http_bridge, the_configuration_keeps_the_file_server_settings_and_the_body_cap) {
  // The bridge's configuration also serves the plain file-serving handler.
  temp_dir dir;
  {
    std::ofstream(dir / "index.html") << "<p>index</p>";
  }
  http::custum_handler_config<connection_context_base> config;
  EXPECT_EQ(config.m_max_body_size, http::default_max_body_size);
  config.m_root_folder = dir.str();
  config.m_max_body_size = 3;
  http_test::recording_endpoint endpoint;
  http::simple_http_connection_handler<connection_context_base> plain(&endpoint, config);
  const std::string requests = "GET / HTTP/1.1\r\n\r\nPOST /p HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
  EXPECT_FALSE(plain.handle_recv(requests.data(), requests.size()));
  const std::vector<http_test::answer> answers = http_test::answers_of(endpoint);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].body, "<p>index</p>");
  EXPECT_EQ(answers[1].status, 413);
}

// ---------------------------------------------------------------------------------------------
// The HTTP server over loopback

// GET, POST with a body, HEAD and GET with a query: the answers, with HEAD's having no body.
const std::string mixed_stream = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
                                 "POST /p HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n12345"
                                 "HEAD /typed HTTP/1.1\r\n\r\n"
                                 "GET /b?x=1 HTTP/1.1\r\nX-A: 1\r\n 2\r\n\r\n";
const std::vector<bool> mixed_heads = {false, false, true, false};

std::vector<std::string> stable_texts(const std::vector<wire_answer>& answers) {
  std::vector<std::string> out;
  for (const wire_answer& a : answers) out.push_back(a.stable());
  return out;
}

std::vector<std::string> describe(const std::vector<seen_request>& seen) {
  std::vector<std::string> out;
  for (const seen_request& r : seen) out.push_back(r.method_text + " " + r.uri + " " + r.body);
  return out;
}

TEST(http_loopback, every_split_of_a_stream_gives_the_same_answers) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  std::vector<std::string> expected_answers;
  {
    http_client c(s.port());
    ASSERT_TRUE(c.send(mixed_stream));
    const std::vector<wire_answer> answers = c.read(4, mixed_heads);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].body, "GET /a ");
    EXPECT_EQ(answers[1].body, "POST /p 12345");
    EXPECT_TRUE(answers[2].has_line("Content-Length: 7"));
    EXPECT_EQ(answers[2].body, "");
    EXPECT_EQ(answers[3].body, "GET /b?x=1 ");
    EXPECT_TRUE(c.reader.quiet(20));
    expected_answers = stable_texts(answers);
  }
  const std::vector<std::string> expected_seen = describe(s.object.seen());
  ASSERT_EQ(expected_seen.size(), 4u);

  // One byte a write.
  {
    s.object.clear();
    http_client c(s.port());
    for (char byte : mixed_stream) ASSERT_TRUE(c.send(std::string(1, byte)));
    EXPECT_EQ(stable_texts(c.read(4, mixed_heads)), expected_answers);
    EXPECT_EQ(describe(s.object.seen()), expected_seen);
  }
  // Two writes, cut at every position, with a pause between them so that the server reads the
  // first part on its own.
  for (size_t cut = 1; cut < mixed_stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    s.object.clear();
    http_client c(s.port());
    ASSERT_TRUE(c.send(mixed_stream.substr(0, cut)));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    ASSERT_TRUE(c.send(mixed_stream.substr(cut)));
    EXPECT_EQ(stable_texts(c.read(4, mixed_heads)), expected_answers);
    EXPECT_EQ(describe(s.object.seen()), expected_seen);
  }
}

TEST(http_loopback, pipelined_requests_are_answered_without_waiting_for_more_bytes) {
  struct pipeline_case {
    std::vector<std::string> writes;
    std::vector<std::vector<std::string>> bodies;  // the answers after each write
  };
  const std::string post = "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  const std::string get_a = "GET /a HTTP/1.1\r\n\r\n";
  const std::string get_b = "GET /b HTTP/1.1\r\n\r\n";
  const pipeline_case cases[] = {
      {{get_a + get_b}, {{"GET /a ", "GET /b "}}},
      {{post + "12345" + get_b}, {{"POST /p 12345", "GET /b "}}},
      {{post + "12345" + post + "67890" + get_b}, {{"POST /p 12345", "POST /p 67890", "GET /b "}}},
      {{"POST /z HTTP/1.1\r\nContent-Length: 0\r\n\r\n" + get_b}, {{"POST /z ", "GET /b "}}},
      {{get_a + post, "12345" + get_b}, {{"GET /a "}, {"POST /p 12345", "GET /b "}}},
      {{post + "123", "45" + get_b + get_a}, {{}, {"POST /p 12345", "GET /b ", "GET /a "}}},
      {{get_a + "GET /b HTTP/1.1\r\n", "\r\n"}, {{"GET /a "}, {"GET /b "}}},
  };
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  for (const pipeline_case& c : cases) {
    SCOPED_TRACE(c.writes[0]);
    http_client client(s.port());
    for (size_t i = 0; i < c.writes.size(); ++i) {
      ASSERT_TRUE(client.send(c.writes[i]));
      std::vector<std::string> bodies;
      for (const wire_answer& a : client.read(c.bodies[i].size())) bodies.push_back(a.body);
      EXPECT_EQ(bodies, c.bodies[i]) << "write " << i;
      // Nothing more is answered until more bytes arrive.
      EXPECT_TRUE(client.reader.quiet(20)) << "write " << i;
    }
    expect_usable(client);
  }
}

// One request on a fresh connection: an accepted one is answered by the server object and the
// connection goes on; a refused one gets its error answer, the close, and never reaches the object.
struct limit_case {
  std::string name;
  std::string request;
  int status;  // 200: accepted
  uint64_t max_body;
};

void run_limit_cases(const std::vector<limit_case>& cases) {
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.name);
    loopback_server s;
    ASSERT_NO_FATAL_FAILURE(s.start_with_object(c.max_body));
    log_capture log(0);
    http_client client(s.port());
    ASSERT_TRUE(client.send(c.request));
    const wire_answer a = client.read_one();
    EXPECT_EQ(a.status, c.status) << a.header;
    if (c.status == 200) {
      EXPECT_FALSE(a.has_line("Connection: close"));
      EXPECT_EQ(s.object.seen().size(), 1u);
      expect_usable(client);
    } else {
      expect_closed_after(client, a);
      EXPECT_TRUE(s.object.seen().empty());
    }
  }
}

std::string post_with_length(const std::string& value, const std::string& body) {
  return "POST /p HTTP/1.1\r\nContent-Length: " + value + "\r\n\r\n" + body;
}

TEST(http_loopback, content_length_is_digits_only) {
  const uint64_t cap = http::default_max_body_size;
  run_limit_cases({
      {"0", post_with_length("0", ""), 200, cap},
      {"5", post_with_length("5", "12345"), 200, cap},
      {"blanks around", post_with_length(" 5\t", "12345"), 200, cap},
      {"leading zeros", post_with_length("005", "12345"), 200, cap},
      {"letters", post_with_length("abc", ""), 400, cap},
      {"digits then letters", post_with_length("12abc", ""), 400, cap},
      {"minus", post_with_length("-5", "12345"), 400, cap},
      {"plus", post_with_length("+5", "12345"), 400, cap},
      {"comma", post_with_length("1,000", ""), 400, cap},
      {"two numbers", post_with_length("5 5", "12345"), 400, cap},
      {"hex", post_with_length("0x10", ""), 400, cap},
      {"empty", post_with_length("", ""), 400, cap},
      {"over 64 bits", post_with_length("18446744073709551616", ""), 400, cap},
      {"two that differ", "POST /p HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400, cap},
  });
}

TEST(http_loopback, transfer_codings_are_refused) {
  const uint64_t cap = http::default_max_body_size;
  run_limit_cases({
      {"chunked", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411, cap},
      {"chunked with a length", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nhello", 411,
       cap},
      {"gzip", "POST /p HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501, cap},
  });
}

TEST(http_loopback, the_body_cap_at_and_one_over) {
  const uint64_t standard = http::default_max_body_size;
  run_limit_cases({
      {"small cap, at", post_with_length("1000", std::string(1000, 'b')), 200, 1000},
      {"small cap, one over", post_with_length("1001", std::string(1001, 'b')), 413, 1000},
      // Refused on its header: none of the body has to be sent.
      {"small cap, one over, no body sent", post_with_length("1001", ""), 413, 1000},
      {"default cap, at", post_with_length(std::to_string(standard), std::string(standard, 'b')), 200, standard},
      {"default cap, one over", post_with_length(std::to_string(standard + 1), ""), 413, standard},
  });
}

TEST(http_loopback, the_request_line_and_header_block_caps_at_and_one_over) {
  const uint64_t cap = http::default_max_body_size;
  const size_t line_limit = http::max_request_line_size;
  const size_t header_limit = http::max_header_size;
  const std::string prefix = "GET /";
  const std::string suffix = " HTTP/1.1";
  auto line_of = [&](size_t size) { return prefix + std::string(size - prefix.size() - suffix.size(), 'x') + suffix; };
  // One field "X: xxx...\r\n" and the empty line make a block of the given size.
  auto block_of = [](size_t size) { return "X: " + std::string(size - 7, 'x') + "\r\n\r\n"; };
  run_limit_cases({
      {"request line at", line_of(line_limit) + "\r\n\r\n", 200, cap},
      {"request line one over", line_of(line_limit + 1) + "\r\n\r\n", 414, cap},
      {"request line one over, its end not sent", std::string(line_limit + 1, 'G'), 414, cap},
      {"header block at", "GET /h HTTP/1.1\r\n" + block_of(header_limit), 200, cap},
      {"header block one over", "GET /h HTTP/1.1\r\n" + block_of(header_limit + 1), 431, cap},
      {"header block one over, its end not sent",
       "GET /h HTTP/1.1\r\nX: " + std::string(header_limit, 'x'), 431, cap},
  });
}

TEST(http_loopback, bad_request_lines_get_400_and_close) {
  const uint64_t cap = http::default_max_body_size;
  std::vector<limit_case> cases;
  for (const char* line : {"GET  /x HTTP/1.1", "PATCH /x HTTP/1.1", "BREW /pot HTTP/1.1", "GET /x HTTP/1.1 ",
                           "GET /x", "GET /x HTTP/", "GET /x HTTP/1.", " GET /x HTTP/1.1", "GET /x FTP/1.1",
                           "GET /x HTTP/99999999999.1", "garbage"})
    cases.push_back({line, std::string(line) + "\r\n\r\n", 400, cap});
  cases.push_back({"garbage before a request line", "garbage\r\nGET /x HTTP/1.1\r\n\r\n", 400, cap});
  cases.push_back({"a bad header line", "GET /x HTTP/1.1\r\nHost x\r\n\r\n", 400, cap});
  cases.push_back({"lower-case method", "get /x HTTP/1.1\r\n\r\n", 200, cap});
  cases.push_back({"any character between the version numbers", "GET /x HTTP/1x1\r\n\r\n", 200, cap});
  cases.push_back({"empty lines before the request", "\r\n\r\nGET /x HTTP/1.1\r\n\r\n", 200, cap});
  run_limit_cases(cases);
}

TEST(http_loopback, keep_alive_and_close) {
  struct connection_case {
    const char* version;
    const char* connection;  // nullptr: no Connection field
    bool closes;
  };
  const connection_case cases[] = {
      {"1.1", nullptr, false},      {"1.1", "keep-alive", false}, {"1.1", "close", true},
      {"1.1", " Close ", true},     {"1.1", "CLOSE", true},       {"1.1", "close, x", true},
      {"1.1", "closed", false},     {"1.0", nullptr, true},       {"1.0", "keep-alive", false},
      {"1.0", "Keep-Alive", false}, {"1.0", "close", true},
  };
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  for (const connection_case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + (c.connection ? c.connection : "-"));
    s.object.clear();
    http_client client(s.port());
    std::string request = std::string("GET /k HTTP/") + c.version + "\r\n";
    if (c.connection) request += std::string("Connection: ") + c.connection + "\r\n";
    request += "\r\n";
    // A request behind one that closes is not answered.
    ASSERT_TRUE(client.send(request + get_true));
    const wire_answer a = client.read_one();
    EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.header.find("keep-alive"), std::string::npos);
    if (c.closes) {
      expect_closed_after(client, a);
      EXPECT_EQ(s.object.seen_uris(), std::vector<std::string>{"/k"});
    } else {
      EXPECT_FALSE(a.has_line("Connection: close"));
      EXPECT_EQ(client.read_one().status, 200);
      expect_usable(client);
    }
  }
}

TEST(http_loopback, a_client_that_closes_its_side_still_gets_its_answers) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  http_client c(s.port());
  ASSERT_TRUE(c.send(get_true + "GET /typed HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(::shutdown(c.socket.fd(), SHUT_WR), 0);
  const std::vector<wire_answer> answers = c.read(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].body, "{\"a\":1}");
  EXPECT_TRUE(c.reader.ends());
}

TEST(http_loopback, http_1_0) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  {
    // No header fields at all; answered in version 1.1 and closed.
    http_client c(s.port());
    ASSERT_TRUE(c.send("GET /v HTTP/1.0\r\n\r\n"));
    const wire_answer a = c.read_one();
    EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.body, "GET /v ");
    expect_closed_after(c, a);
  }
  {
    // With keep-alive, requests with bodies go on on the same connection.
    http_client c(s.port());
    const std::string post = "POST /v HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi";
    ASSERT_TRUE(c.send(post + post));
    const std::vector<wire_answer> answers = c.read(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].body, "POST /v hi");
    EXPECT_FALSE(answers[1].has_line("Connection: close"));
    expect_usable(c);
  }
  const std::vector<seen_request> seen = s.object.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].uri, "/v");
}

TEST(http_loopback, head_gets_headers_only) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  http_client c(s.port());
  ASSERT_TRUE(c.send("HEAD /typed HTTP/1.1\r\n\r\nGET /typed HTTP/1.1\r\n\r\n"));
  // The reader takes no body for the first answer, so the second must follow its header at once.
  const std::vector<wire_answer> answers = c.read(2, {true, false});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].has_line("Content-Length: 7"));
  EXPECT_TRUE(answers[0].has_line("Content-Type: application/json"));
  EXPECT_EQ(answers[1].body, "{\"a\":1}");
  EXPECT_TRUE(c.reader.quiet(20));
}

TEST(http_loopback, a_server_object_that_throws_gets_500_and_the_connection_stays_usable) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  log_capture log(0);
  http_client c(s.port());
  const std::string throwing[] = {"GET /throw HTTP/1.1\r\n\r\n",
                                  "POST /throw HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"};
  for (const std::string& request : throwing) {
    ASSERT_TRUE(c.send(request + get_true));
    const std::vector<wire_answer> answers = c.read(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_TRUE(answers[0].has_line("Content-Length: 0"));
    EXPECT_FALSE(answers[0].has_line("Connection: close"));
    EXPECT_EQ(answers[1].status_line, "HTTP/1.1 200 OK");
  }
  expect_usable(c);
  EXPECT_NE(log.text().find("HTTP request handler failed: server object failed"), std::string::npos);
}

TEST(http_loopback, connections_are_served_side_by_side) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(s.start_with_object());
  const int clients = 4;
  const int requests = 25;
  std::vector<std::thread> threads;
  std::vector<int> good(clients, 0);
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      http_client c(s.port());
      for (int i = 0; i < requests; ++i) {
        const std::string body = std::to_string(t) + "-" + std::to_string(i);
        if (!c.send("POST /c HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)) break;
        wire_answer a;
        if (!c.reader.read(a)) break;
        if (a.body == "POST /c " + body) ++good[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < clients; ++t) EXPECT_EQ(good[t], requests) << t;
  EXPECT_EQ(s.object.seen().size(), static_cast<size_t>(clients * requests));
}

// ---------------------------------------------------------------------------------------------
// Time limits and the connection cap

void start_with_limits(loopback_server& s, uint64_t head_ms, uint64_t idle_ms) {
  s.server.get_config_object().m_request_head_timeout_ms = head_ms;
  s.server.get_config_object().m_keep_alive_timeout_ms = idle_ms;
  s.start_with_object();
}

// The milliseconds from start until the server closed the stream, trickling bytes (one every
// trickle_ms, while they last) meanwhile; -1 when it stayed open for timeout_ms.
long closed_after_ms(http_client& c, std::chrono::steady_clock::time_point start, const std::string& trickle = "",
                     int trickle_ms = 0, int timeout_ms = 4000) {
  size_t sent = 0;
  for (;;) {
    const long elapsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (elapsed > timeout_ms) return -1;
    pollfd p{c.socket.fd(), POLLIN, 0};
    if (::poll(&p, 1, trickle_ms > 0 ? trickle_ms : 20) > 0) {
      char byte;
      if (::recv(c.socket.fd(), &byte, 1, 0) <= 0) return elapsed;
      return -2;  // an answer nobody asked for
    }
    if (trickle_ms > 0 && sent < trickle.size()) {
      if (!c.send(trickle.substr(sent, 1))) return elapsed;
      ++sent;
    }
  }
}

// A head must be whole, and a body must not pause, within the head time-out; a later request's
// head has its time from its own first byte, not from the answer before it.
TEST(http_limits, a_request_head_must_arrive_whole_and_a_body_keep_coming_within_their_time) {
  struct time_case {
    const char* name;
    bool answered_first;  // a request is answered first and the connection then idles a while
    std::string first;    // sent at once
    std::string trickle;  // then one byte every 50 ms
  };
  const std::string long_head = "GET /true HTTP/1.1\r\nHost: t\r\nX-Long-Field: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
  const std::string body_begun = "POST /c HTTP/1.1\r\nContent-Length: 100\r\n\r\nxx";
  const time_case cases[] = {
      {"nothing at all", false, "", ""},
      {"a head cut off", false, "GET /true HTTP/1.1\r\nHost: t\r\n", ""},
      {"one byte at a time", false, "", long_head},
      {"a later head cut off", true, "GET /true HTTP/1.1\r\nHost: t\r\n", ""},
      {"a later head one byte at a time", true, "", long_head},
      {"a body that stops", false, body_begun, ""},
      {"a later body that stops", true, body_begun, ""},
      // Twice the limit in all: every byte gives the body its time afresh.
      {"a body that keeps coming, then stops", false, body_begun, std::string(16, 'x')},
  };
  const long limit_ms = 400;
  const long idle_gap_ms = 300;  // under the limit, so a time counted from the answer would show
  const int trickle_ms = 50;
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(start_with_limits(s, limit_ms, 10000));
  for (const time_case& row : cases) {
    SCOPED_TRACE(row.name);
    s.object.clear();
    http_client c(s.port());
    if (row.answered_first) {
      expect_usable(c);
      std::this_thread::sleep_for(std::chrono::milliseconds(idle_gap_ms));
    }
    const auto start = std::chrono::steady_clock::now();
    if (!row.first.empty()) {
      ASSERT_TRUE(c.send(row.first));
    }
    const bool body = row.first.compare(0, 4, "POST") == 0;
    // A head's trickle runs past its limit; a body's bytes all come before its pause.
    const long trickled_ms = body ? static_cast<long>(row.trickle.size()) * trickle_ms : 0;
    const long closed = closed_after_ms(c, start, row.trickle, row.trickle.empty() ? 0 : trickle_ms);
    EXPECT_GE(closed, trickled_ms + limit_ms - 50);
    EXPECT_LE(closed, trickled_ms + 1500);
    EXPECT_EQ(s.object.seen_uris(), row.answered_first ? std::vector<std::string>{"/true"} : std::vector<std::string>{});
  }
}

TEST(http_limits, a_kept_alive_connection_is_closed_once_idle_for_its_time) {
  struct idle_case {
    const char* name;
    std::string trickle;  // sent one byte every 50 ms once idle
  };
  // Blank lines are no request: eighty of them last ten times the limit.
  const idle_case cases[] = {{"silent", ""}, {"blank lines", std::string(80, '\n')}};
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(start_with_limits(s, 10000, 400));
  for (const idle_case& row : cases) {
    SCOPED_TRACE(row.name);
    http_client c(s.port());
    // Requests closer together than the limit keep the connection.
    for (int i = 0; i < 6; ++i) {
      expect_usable(c);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    expect_usable(c);
    const auto answered = std::chrono::steady_clock::now();
    const long closed = closed_after_ms(c, answered, row.trickle, row.trickle.empty() ? 0 : 50);
    EXPECT_GE(closed, 350);
    EXPECT_LE(closed, 1500);
  }
}

TEST(http_limits, the_keep_alive_time_counts_from_when_the_answer_has_gone_out) {
  const int keep_alive_ms = 1000;
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(start_with_limits(s, 10000, keep_alive_ms));
  // A small window: the answer leaves the server's queue only as fast as it is read here.
  client c(s.port(), 65536);
  ASSERT_TRUE(c.send_all("GET /big HTTP/1.1\r\n\r\n"));
  std::string head;  // the answer's first bytes, until its header has ended
  size_t expected = 0;
  size_t received = 0;
  char buffer[65536];
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    const ssize_t n = ::recv(c.fd(), buffer, std::min(sizeof(buffer), expected ? expected - received : sizeof(buffer)), 0);
    if (n <= 0) break;
    received += static_cast<size_t>(n);
    if (!expected) {
      head.append(buffer, static_cast<size_t>(n));
      const size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos) expected = end + 4 + (16u << 20);
    }
    if (received == expected) break;
    // The first 6 MiB at about 2.5 MiB a second, for longer than the keep-alive time; the rest
    // at once, so the answer has gone out only moments before it has been read whole.
    if (received < (6u << 20) && received % (256 << 10) < static_cast<size_t>(n))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(received, expected) << "the whole answer came";
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * keep_alive_ms))
      << "read slower than the limit";
  // Its time began when the last of it went out, not when it was queued: after twice the period
  // of the server's check the connection still serves a request.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * keel::net_utils::ABSTRACT_SERVER_EXPIRY_CHECK_PERIOD_MS));
  ASSERT_TRUE(c.send_all(get_true));
  const std::string answer = c.recv_exact(9);
  EXPECT_EQ(answer, "HTTP/1.1 ") << "the connection still served a request";
  std::string rest;
  EXPECT_TRUE(c.read_until_eof(rest, 4 * keep_alive_ms)) << "and then the idle connection was closed";
}

TEST(http_limits, an_answer_that_takes_longer_than_the_check_period_still_goes_out_whole) {
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(start_with_limits(s, 10000, 10000));
  // Several at once, so that some are answered on another loop than the one of the check.
  std::vector<std::unique_ptr<http_client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<http_client>(s.port()));
    ASSERT_TRUE(clients.back()->send("GET /slow HTTP/1.1\r\n\r\n"));
  }
  for (const std::unique_ptr<http_client>& c : clients) {
    wire_answer a;
    ASSERT_TRUE(c->reader.read(a, false, 20000)) << "left over: " << c->reader.left_over().size() << " bytes";
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, std::string(100000, 's'));
    expect_usable(*c);
  }
}

// An answer slower than the head limit: the head's or the body's limit, set before the request
// was whole, must not close the connection while it is answered. Each request comes in two
// writes, so that its limit is set before it is answered, one after another on a connection
// kept open. Two connections, one after the other: one of them is on another loop than the
// server's check, which then runs beside its answers.
TEST(http_limits, an_answer_slower_than_the_head_limit_goes_out_on_a_kept_open_connection) {
  struct slow_request {
    const char* name;
    std::string first, rest;
  };
  const slow_request requests[] = {
      {"a head in two parts", "GET /slower HTTP/1.1\r\nHo", "st: t\r\n\r\n"},
      {"a body in two parts", "POST /slower HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", "cd"},
      {"a later head in two parts", "GET /slower HTTP/1.1\r\nHo", "st: t\r\n\r\n"},
      {"a later body in two parts", "POST /slower HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", "cd"},
  };
  // The answer takes six periods of the check; the limit is three, which leaves the pause
  // between a request's parts room on a loaded machine and the check room to see a limit pass.
  const uint64_t head_ms = 3 * keel::net_utils::ABSTRACT_SERVER_EXPIRY_CHECK_PERIOD_MS;
  loopback_server s;
  ASSERT_NO_FATAL_FAILURE(start_with_limits(s, head_ms, 10000));
  std::vector<std::unique_ptr<http_client>> clients;
  for (size_t i = 0; i < 2; ++i) {
    // The second while the first stays open: it goes to the other loop.
    clients.push_back(std::make_unique<http_client>(s.port()));
    http_client& c = *clients.back();
    for (const slow_request& r : requests) {
      SCOPED_TRACE(std::string(r.name) + ", connection " + std::to_string(i));
      ASSERT_TRUE(c.send(r.first));
      // Read on its own, so that the limit is set before the rest comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(c.send(r.rest));
      wire_answer a;
      ASSERT_TRUE(c.reader.read(a, false, 20000 * test_time_scale))
          << "left over: " << c.reader.left_over().size() << " bytes";
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body, std::string(100000, 's'));
      EXPECT_FALSE(a.has_line("Connection: close"));
    }
    expect_usable(c);
  }
}

TEST(http_limits, at_the_cap_the_longest_idle_connection_makes_room_for_a_new_client) {
  enum class filler { silent, kept_alive, head_begun };
  struct cap_case {
    const char* name;
    std::vector<filler> fillers;  // oldest first
    size_t victim;
  };
  const cap_case cases[] = {
      {"silent connections", {filler::silent, filler::silent, filler::silent}, 0},
      {"kept-alive connections", {filler::kept_alive, filler::kept_alive, filler::kept_alive}, 0},
      {"slow heads", {filler::head_begun, filler::head_begun, filler::head_begun}, 0},
      {"an idle one before slow heads", {filler::head_begun, filler::head_begun, filler::kept_alive}, 2},
  };
  for (const cap_case& row : cases) {
    SCOPED_TRACE(row.name);
    loopback_server s;
    s.server.set_max_incoming_connections(static_cast<uint32_t>(row.fillers.size()));
    ASSERT_NO_FATAL_FAILURE(s.start_with_object());
    std::vector<std::unique_ptr<http_client>> held;
    for (const filler f : row.fillers) {
      held.push_back(std::make_unique<http_client>(s.port()));
      if (f == filler::kept_alive) expect_usable(*held.back());
      if (f == filler::head_begun) {
        ASSERT_TRUE(held.back()->send("GET /true HTTP/1.1\r\nHo"));
        // Until the server has read them, the begun head's bytes count for nothing.
        ASSERT_TRUE(net_tests::wait_until([&] { return read_by_server(s, *held.back()); }));
      }
      ASSERT_TRUE(net_tests::wait_until([&] { return s.server.get_connections_count() == held.size(); }));
      // Distinct times for the policy to order.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    http_client honest(s.port());
    expect_usable(honest);
    EXPECT_TRUE(held[row.victim]->reader.ends());
    for (size_t i = 0; i < held.size(); ++i)
      if (i != row.victim) {
        EXPECT_TRUE(held[i]->reader.quiet(20)) << i;
      }
  }
}

TEST(http_limits, at_the_cap_a_slowly_sent_body_makes_room_for_a_new_client) {
  const size_t cap = 3;
  loopback_server s;
  s.server.set_max_incoming_connections(static_cast<uint32_t>(cap));
  // A short pause limit: the bodies below stay alive only by their trickle.
  ASSERT_NO_FATAL_FAILURE(start_with_limits(s, 300, 10000));
  std::vector<std::unique_ptr<http_client>> held;
  for (size_t i = 0; i < cap; ++i) held.push_back(std::make_unique<http_client>(s.port()));
  ASSERT_TRUE(net_tests::wait_until([&] { return s.server.get_connections_count() == cap; }));
  // The bodies begin in another order than the connections: the second one's is the oldest.
  for (const size_t i : {size_t(1), size_t(2), size_t(0)}) {
    ASSERT_TRUE(held[i]->send("POST /c HTTP/1.1\r\nContent-Length: 1000000\r\n\r\nx"));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (const std::unique_ptr<http_client>& c : held) c->send("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // longer than the pause limit
  {
    http_client honest(s.port());
    expect_usable(honest);
  }
  // Still trickling: only the policy can have closed one.
  EXPECT_TRUE(held[1]->reader.ends(1000));
  EXPECT_TRUE(held[0]->reader.quiet(20));
  EXPECT_TRUE(held[2]->reader.quiet(20));
  stop = true;
  trickle.join();
  EXPECT_EQ(s.object.seen_uris(), std::vector<std::string>{"/true"});
}

}  // namespace
