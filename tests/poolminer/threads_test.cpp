// The work-I/O, stratum and hashing threads together against fake pools: login, jobs, shares
// checked against the node's hash, reconnection and re-login, time-outs, errors, HTTP mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>

#include "crypto/hash.h"
#include "fake_pool.h"
#include "log_capture.h"
#include "miner_harness.h"
#include "poolminer/protocol.h"

namespace {

using namespace poolminer;
using namespace poolminer_tests;

// Text that does not parse gives a null pointer, and the error details are dropped.
json_ptr parse(const std::string& text) {
  json_error_t e;
  return json_ptr(json_loads(text.c_str(), 0, &e));
}

std::string str(json_t* object, const char* key) {
  json_t* v = json_object_get(object, key);
  return json_is_string(v) ? json_string_value(v) : "<none>";
}

// Two digits make a byte, so 76 bytes become 152 characters. The fill must be a hex digit: '3'
// gives bytes of 0x33.
std::string blob_hex(size_t bytes, char fill) {
  std::string hex(2 * bytes, fill);
  return hex;
}

// The strings are pasted in without JSON escaping, so they must not contain quotes or backslashes.
// The default target lets shares come quickly; tests that want none pass "00000001".
std::string job(const std::string& id, const std::string& blob, const std::string& target = "ffffffff") {
  return R"({"job_id": ")" + id + R"(", "blob": ")" + blob + R"(", "target": ")" + target + R"("})";
}

std::string login_reply(const std::string& login_id, const std::string& job_text) {
  return R"({"id": 1, "jsonrpc": "2.0", "error": null, "result": {"id": ")" + login_id +
         R"(", "status": "OK", "job": )" + job_text + "}}";
}

std::string job_notification(const std::string& job_text) {
  return R"({"jsonrpc": "2.0", "method": "job", "params": )" + job_text + "}";
}

const std::string share_ok = R"({"id": 1, "jsonrpc": "2.0", "error": null, "result": {"status": "OK"}})";

struct submitted {
  std::string login_id, job_id, nonce, result;
};

// Keeps the order of the lines. Logins and lines that do not parse are left out, since their
// method is not "submit".
std::vector<submitted> submits(const std::vector<std::string>& lines) {
  std::vector<submitted> out;
  for (const auto& line : lines) {
    json_ptr j = parse(line);
    if (str(j.get(), "method") != "submit") continue;
    json_t* p = json_object_get(j.get(), "params");
    out.push_back({str(p, "id"), str(p, "job_id"), str(p, "nonce"), str(p, "result")});
  }
  return out;
}

// The node's hash of the blob (given in hex) with the submitted nonce in place.
std::string expected_result(const std::string& blob, const std::string& nonce) {
  std::vector<uint8_t> bytes(blob.size() / 2);
  EXPECT_TRUE(hex2bin(bytes.data(), blob.c_str(), bytes.size()));
  // The nonce's hex digits are decoded into the blob byte by byte, in the order they were sent,
  // with no conversion through a number. The blob must reach at least four bytes past the offset.
  EXPECT_TRUE(hex2bin(bytes.data() + NONCE_OFFSET, nonce.c_str(), 4));
  crypto::hash h;
  crypto::cn_slow_hash(bytes.data(), bytes.size(), h);
  return to_hex(h.data, 32);
}

// A pool that logs everyone in with a job and accepts every share.
class stratum_mining : public testing::Test {
protected:
  void start_pool(fake_stratum_pool::handler h) {
    // The pool has to exist before its URL can be stored, and both settings must be in place
    // before the miner starts, so tests call this ahead of start().
    m_pool = std::make_unique<fake_stratum_pool>(std::move(h));
    auto& s = m_miner.state().opts;
    s.url = m_pool->url();
    s.stratum_active = true;
  }
  // Login replies with the first job; shares are accepted.
  void start_simple_pool(const std::string& first_job) {
    // The job text is captured by value because the pool goes on calling the handler after this
    // function has returned.
    start_pool([first_job](size_t connection, const std::string& line) -> std::vector<std::string> {
      if (line.find("\"login\"") != std::string::npos)
        return {login_reply("login-" + std::to_string(connection), first_job)};
      return {share_ok};
    });
  }
  void TearDown() override { m_miner.stop(m_pool.get()); }

  log_capture m_log;
  miner_harness m_miner{2};
  std::unique_ptr<fake_stratum_pool> m_pool;
};

TEST_F(stratum_mining, shares_for_target_ffffffff_carry_the_nodes_hash) {
  const std::string blob = blob_hex(76, '3');
  start_simple_pool(job("job-a", blob));
  m_miner.start();
  // Four shares are a small sample; each is then hashed again independently and compared with what
  // the miner sent.
  ASSERT_TRUE(wait_until([&] { return submits(m_pool->lines()).size() >= 4; })) << m_log.all();
  const nonce_slice slices[2] = {slice_of(0, 2), slice_of(1, 2)};
  for (const auto& s : submits(m_pool->lines())) {
    EXPECT_EQ("login-1", s.login_id);
    EXPECT_EQ("job-a", s.job_id);
    EXPECT_EQ(expected_result(blob, s.nonce), s.result) << s.nonce;
    uint8_t n[4];
    ASSERT_TRUE(hex2bin(n, s.nonce.c_str(), 4));
    // The nonce is sent low byte first, so "01000000" stands for 1 and not for 16777216.
    const uint32_t nonce = uint32_t{n[0]} | uint32_t{n[1]} << 8 | uint32_t{n[2]} << 16 | uint32_t{n[3]} << 24;
    // Two hashing threads share the nonce space, so each nonce must lie in one of the two slices.
    // One past the end is accepted as well.
    EXPECT_TRUE((nonce >= slices[0].start && nonce <= slices[0].end + 1) ||
                (nonce >= slices[1].start && nonce <= slices[1].end + 1))
        << nonce;
  }
  EXPECT_TRUE(m_log.wait_for("(yay!!!)")) << m_log.all();
  EXPECT_TRUE(m_log.has(6, "Stratum detected new block"));
  EXPECT_TRUE(m_log.has(6, "Starting Stratum on " + m_pool->url()));
  EXPECT_TRUE(m_log.has(6, "Pool set diff to 1"));
}

// Every blob length a job may have: the first share of each job hashes its whole blob.
// Every blob length, or DRAVENHOLT_SLOW_SIZE of them spread over the range with both ends.
using stratum_jobs_slow = stratum_mining;
TEST_F(stratum_jobs_slow, every_blob_length) {
  // The fill digit follows the length, so neighbouring lengths differ in content as well: 43 % 16
  // is 11 and gives 'b', 44 gives 'c'.
  const auto blob_of = [](size_t n) { return blob_hex(n, "0123456789abcdef"[n % 16]); };
  constexpr size_t lengths = WORK_DATA_SIZE - MIN_BLOB_SIZE + 1;
  size_t count = lengths;
  if (const char* text = std::getenv("DRAVENHOLT_SLOW_SIZE")) count = std::strtoul(text, nullptr, 10);
  // The division rounds up so that no more than the requested number of lengths is tried. With 11
  // lengths and a count of 4 the step is (10 + 2) / 3 = 4, which visits offsets 0, 4, 8 and 10. A
  // count below 2, including text that is not a number, falls back to every length.
  const size_t step = count >= lengths || count < 2 ? 1 : (lengths - 1 + count - 2) / (count - 1);
  start_simple_pool(job("len-43", blob_of(MIN_BLOB_SIZE)));
  m_miner.start();
  // The clamp makes the last step land exactly on the largest size. From there n must go one
  // further by hand, because the clamp would otherwise hold it at the maximum for ever.
  for (size_t n = MIN_BLOB_SIZE; n <= WORK_DATA_SIZE; n = n == WORK_DATA_SIZE ? n + 1 : std::min(n + step, WORK_DATA_SIZE)) {
    const std::string id = "len-" + std::to_string(n);
    const std::string blob = blob_of(n);
    // The smallest length already came with the login reply, whose literal id must match the one
    // built here.
    if (n > MIN_BLOB_SIZE) m_pool->send(job_notification(job(id, blob)) + "\n");
    // The next job is sent only after a share for this one has arrived; otherwise a length could
    // be replaced before it was ever hashed.
    ASSERT_TRUE(wait_until([&] {
      for (const auto& s : submits(m_pool->lines()))
        if (s.job_id == id) return true;
      return false;
    })) << n << m_log.all();
    for (const auto& s : submits(m_pool->lines())) {
      if (s.job_id != id) continue;
      EXPECT_EQ(expected_result(blob, s.nonce), s.result) << n;
      break;
    }
  }
}

TEST_F(stratum_mining, a_new_job_on_the_same_blob_is_taken) {
  // No share meets the first target, so none of the first job waits in the queue.
  const std::string blob = blob_hex(76, '7');
  start_simple_pool(job("same-1", blob, "00000001"));
  m_miner.start();
  ASSERT_TRUE(m_log.wait_for("Stratum detected new block")) << m_log.all();
  // Both jobs have the same blob, so only the id and the target tell them apart. The miner has to
  // notice the change without any difference in the bytes.
  m_pool->send(job_notification(job("same-2", blob)) + "\n");
  EXPECT_TRUE(wait_until([&] { return m_pool->count("\"same-2\"") > 0; }, std::chrono::seconds(60))) << m_log.all();
  EXPECT_EQ(0u, m_pool->count("\"same-1\""));
}

TEST_F(stratum_mining, a_dropped_connection_reconnects_and_logs_in_again) {
  start_pool([](size_t connection, const std::string& line) -> std::vector<std::string> {
    // Each connection's job has a blob of its own, so that shares of the first go stale.
    const std::string blob = blob_hex(76, connection == 1 ? '9' : '8');
    if (line.find("\"login\"") != std::string::npos)
      return {login_reply("login-" + std::to_string(connection), job("job-" + std::to_string(connection), blob))};
    if (connection == 1) return {CLOSE};  // the first share ends the first connection
    return {share_ok};
  });
  m_miner.start();
  // The pool records what the miner sends, so "login-2" can appear only in a share that uses the
  // id from the second login.
  ASSERT_TRUE(wait_until([&] { return m_pool->count("\"login-2\"") > 0; })) << m_log.all();
  EXPECT_GE(m_pool->connections(), 2u);
  EXPECT_EQ(2u, m_pool->count("\"method\": \"login\""));
  EXPECT_TRUE(m_log.has(3, "Stratum connection interrupted"));
  // The job from the new login is taken, and its shares carry the new login id.
  for (const auto& s : submits(m_pool->lines()))
    if (s.login_id == "login-2") {
      EXPECT_EQ("job-2", s.job_id);
    }
}

// What a pool answers to the logins, connection by connection; the miner retries until one works.
struct login_script_case {
  const char* name;
  std::string first_reply;  // to the login on the first connection
  const char* log;
};

TEST_F(stratum_mining, failed_logins_are_retried_after_the_pause) {
  const std::string blob = blob_hex(76, 'a');
  // Each row pairs a bad first answer with the log text it must cause: two refusals, broken JSON,
  // a closed connection, and a line ten characters over the limit.
  const login_script_case cases[] = {
      {"unauthenticated", R"({"id": 1, "error": {"code": -1, "message": "Unauthenticated"}, "result": null})",
       "Stratum authentication failed"},
      {"result false", R"({"id": 1, "error": null, "result": false})", "Stratum authentication failed"},
      {"not json", "{not json", "JSON decode failed(1): "},
      {"disconnect", CLOSE, "stratum_recv_line failed"},
      {"over-long line", std::string(STRATUM_MAX_LINE + 10, 'L'), "line longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round uses a miner of its own with one hashing thread, so the fixture's miner is
    // stopped and the previous pool destroyed first. Clearing the log keeps a message from an
    // earlier round from satisfying this one.
    m_miner.stop(m_pool.get());
    m_pool.reset();
    m_log.clear();
    miner_harness miner(1);
    const std::string first = c.first_reply;
    start_pool([first, blob](size_t connection, const std::string& line) -> std::vector<std::string> {
      if (line.find("\"login\"") == std::string::npos) return {share_ok};
      if (connection == 1) return {first};
      return {login_reply("good", job("retried", blob))};
    });
    // start_pool has set up only the fixture's miner, which does not run here, so the local one
    // needs the URL and the stratum flag too.
    miner.state().opts.url = m_pool->url();
    miner.state().opts.stratum_active = true;
    miner.start();
    // A share for this job shows the whole recovery: reconnection, a good login, the job taken and
    // hashed.
    EXPECT_TRUE(wait_until([&] { return m_pool->count("\"retried\"") > 0; })) << m_log.all();
    EXPECT_TRUE(m_log.has(c.log)) << m_log.all();
    // The retry message is not required when the pool closed the connection instead of answering.
    EXPECT_TRUE(m_log.has(3, "...retry after 1 seconds") || c.first_reply == CLOSE) << m_log.all();
    miner.stop(m_pool.get());
  }
}

TEST_F(stratum_mining, a_silent_pool_times_out_and_is_reconnected) {
  const std::string blob = blob_hex(76, 'b');
  start_pool([blob](size_t connection, const std::string& line) -> std::vector<std::string> {
    if (line.find("\"login\"") != std::string::npos) return {login_reply("l" + std::to_string(connection), job("quiet", blob, "00000001"))};
    return {};  // never answers a share (none comes with this target anyway)
  });
  // The short limit must be set before the threads start. The pool sends nothing after the login
  // and the target yields no shares, so the line stays silent until the limit is reached.
  m_miner.state().stratum.idle_timeout = 1;
  m_miner.start();
  ASSERT_TRUE(m_log.wait_for("Stratum connection timed out")) << m_log.all();
  EXPECT_TRUE(m_log.wait_for("Stratum connection interrupted"));
  ASSERT_TRUE(wait_until([&] { return m_pool->count("\"login\"") >= 2; }));
  // The job of the new login is taken as new although its id is the same.
  EXPECT_TRUE(m_log.wait_for("Stratum detected new block", 2)) << m_log.all();
}

TEST(stratum_give_up, retries_0_ends_both_threads_and_the_hashing_threads) {
  log_capture log;
  uint16_t port = 0;
  ::close(listen_loopback(port));  // a port nobody listens on
  miner_harness miner(2);
  auto& s = miner.state().opts;
  s.url = "stratum+tcp://127.0.0.1:" + std::to_string(port);
  s.stratum_active = true;
  s.retries = 0;
  miner.start();
  // With no retries allowed, one refused connection must end both threads on their own; nothing
  // here asks the miner to stop.
  ASSERT_TRUE(wait_until([&] { return miner.stratum_done() && miner.workio_done(); })) << log.all();
  miner.join_workers();  // the hashing threads end once the work-I/O thread has
  EXPECT_TRUE(log.has(3, "...terminating workio thread"));
  EXPECT_TRUE(log.has("Stratum connection failed: "));
  // A frozen queue refuses new shares and releases waiting pops, so no hashing thread is left
  // depending on a consumer that has ended.
  EXPECT_TRUE(miner.state().workio_slot.queue.frozen());
}

// ---- the share hand-in ----------------------------------------------------------------------

class share_hand_in : public testing::Test {
protected:
  // The harness is never started: the tests call submit_upstream_work from their own thread, so
  // the thread arrays, the connection and the current work are prepared by hand.
  void SetUp() override {
    m_pool = std::make_unique<fake_stratum_pool>();
    auto& m = m_miner.state();
    m.opts.debug = true;
    m.opts.stratum_active = true;
    m.allocate_thread_arrays();
    ASSERT_TRUE(stratum_open(m.stratum, m.opts, m_pool->url()));
    for (size_t i = 0; i < WORK_DATA_SIZE; ++i) m_work.data[i] = static_cast<uint8_t>(i);
    m_work.blob_size = 76;
    m_work.job_id = "j";
    // The current work is replaced while its lock is held, and the lock is released when SetUp
    // returns.
    std::lock_guard<std::mutex> lock(m.current_work_lock);
    m.replace_current_work(m_work, 1);
  }
  void TearDown() override { stratum_close(m_miner.state().stratum); }

  log_capture m_log;
  miner_harness m_miner{1};
  std::unique_ptr<fake_stratum_pool> m_pool;
  MinerWork m_work;
};

TEST_F(share_hand_in, only_bytes_4_to_35_make_a_share_stale) {
  // The cases sit on both sides of each edge: 3 and 36 are still sent, 4 and 35 are not.
  struct { size_t byte; bool sent; } cases[] = {{0, true}, {3, true}, {4, false}, {35, false}, {36, true}, {75, true}};
  size_t expected_sent = 0;
  for (const auto& c : cases) {
    MinerWork share = m_work;
    share.data[c.byte] ^= 0xFF;
    m_log.clear();
    // A discarded share also returns true; false is kept for giving up, as the next test shows.
    ASSERT_TRUE(submit_upstream_work(m_miner.state(), nullptr, share));
    expected_sent += c.sent;
    EXPECT_EQ(!c.sent, m_log.has(7, "DEBUG: stale work detected, discarding")) << c.byte;
    // The total must match exactly after each case, growing by one only when a share is sent. A
    // stale share that slipped through would push the later totals too high.
    ASSERT_TRUE(wait_until([&] { return submits(m_pool->lines()).size() == expected_sent; })) << c.byte;
  }
}

TEST_F(share_hand_in, a_failed_send_is_retried_until_the_rule_gives_up) {
  auto& m = m_miner.state();
  // One retry means two attempts in all: the first send fails, the pause is logged, the second
  // fails, and the call gives up. The connection is closed beforehand so that both attempts are
  // sure to fail.
  m.opts.retries = 1;
  stratum_close(m.stratum);
  EXPECT_FALSE(submit_upstream_work(m, nullptr, m_work));
  EXPECT_EQ(2u, m_log.count("submit_upstream_work stratum_send_line failed"));
  EXPECT_TRUE(m_log.has(3, "...retry after 1 seconds"));
  EXPECT_TRUE(m_log.has(3, "...terminating workio thread"));
}

// ---- HTTP mode -----------------------------------------------------------------------------

TEST(http_mining, login_getjob_and_submit_over_http) {
  log_capture log;
  const std::string blob = blob_hex(76, 'c');
  fake_http_pool pool([&](const http_request& r) {
    json_ptr req = parse(r.body);
    const std::string method = str(req.get(), "method");
    // The login and later job requests return the same job, so every share must carry the id "h1"
    // whichever reply it came from.
    if (method == "login") return http_response{200, "", login_reply("http-login", job("h1", blob))};
    if (method == "getjob")
      return http_response{200, "", R"({"id": 1, "error": null, "result": )" + job("h1", blob) + "}"};
    return http_response{200, "", share_ok};
  });
  miner_harness miner(1);
  auto& s = miner.state().opts;
  s.url = pool.url();
  s.debug = true;
  miner.start();
  ASSERT_TRUE(log.wait_for("(yay!!!)")) << log.all();
  miner.stop();
  // Without this flag the test would pass with no check made if no submit request had been
  // recorded.
  bool checked = false;
  for (const auto& r : pool.requests()) {
    json_ptr req = parse(r.body);
    if (str(req.get(), "method") != "submit") continue;
    json_t* p = json_object_get(req.get(), "params");
    EXPECT_EQ("http-login", str(p, "id"));
    EXPECT_EQ("h1", str(p, "job_id"));
    EXPECT_EQ(expected_result(blob, str(p, "nonce")), str(p, "result"));
    EXPECT_EQ("Basic d2FsbGV0LWFkZHJlc3M6eA==", r.header("Authorization"));  // wallet-address:x
    checked = true;
  }
  EXPECT_TRUE(checked);
  EXPECT_TRUE(log.has("DEBUG: got new work in "));
}

TEST(http_mining, a_failed_http_login_is_retried) {
  log_capture log;
  std::atomic<int> logins{0};
  fake_http_pool pool([&](const http_request& r) {
    // Job requests are answered first so that only logins advance the counter. Logins 1 and 2 get
    // status 500 and the third succeeds, which is why exactly two retry messages are expected
    // below.
    if (r.body.find("getjob") != std::string::npos)
      return http_response{200, "", R"({"id": 1, "error": null, "result": )" + job("x", blob_hex(76, 'd')) + "}"};
    if (++logins < 3) return http_response{500, "", ""};
    return http_response{200, "", login_reply("late", job("x", blob_hex(76, 'd')))};
  });
  miner_harness miner(1);
  miner.state().opts.url = pool.url();
  miner.state().opts.stratum_allowed = false;
  miner.start();
  ASSERT_TRUE(wait_until([&] { return miner.state().get_login_id() == "late"; })) << log.all();
  EXPECT_EQ(2u, log.count("...retry after 1 seconds"));
  miner.stop();
}

// ---- slices and scan sizes -----------------------------------------------------------------

TEST(hashing, same_job_compares_all_but_the_nonce) {
  MinerWork a;
  for (size_t i = 0; i < WORK_DATA_SIZE; ++i) a.data[i] = static_cast<uint8_t>(i);
  a.blob_size = 76;
  a.job_id = "j";
  a.target[7] = 5;
  // Bytes 38 and 43 count but a new nonce does not, which leaves the four bytes between them as
  // the nonce's place. Bytes past blob_size are ignored. This is stricter than the stale check on
  // shares, which looks only at bytes 4 to 35.
  struct { const char* change; std::function<void(MinerWork&)> apply; bool same; } cases[] = {
      {"nothing", [](MinerWork&) {}, true},
      {"the nonce", [](MinerWork& w) { set_work_nonce(w.data, 99); }, true},
      {"a byte past the blob", [](MinerWork& w) { w.data[76] ^= 1; }, true},
      {"byte 0", [](MinerWork& w) { w.data[0] ^= 1; }, false},
      {"byte 38", [](MinerWork& w) { w.data[38] ^= 1; }, false},
      {"byte 43", [](MinerWork& w) { w.data[43] ^= 1; }, false},
      {"byte 75", [](MinerWork& w) { w.data[75] ^= 1; }, false},
      {"the job id", [](MinerWork& w) { w.job_id = "k"; }, false},
      {"the target", [](MinerWork& w) { w.target[7] = 6; }, false},
      {"the length", [](MinerWork& w) { w.blob_size = 77; }, false},
  };
  for (const auto& c : cases) {
    // Each change is made to a fresh copy, so it is the only difference from the original.
    MinerWork b = a;
    c.apply(b);
    EXPECT_EQ(c.same, same_job(a, b)) << c.change;
  }
}

TEST(hashing, slices_of_the_nonce_space) {
  EXPECT_EQ(0u, slice_of(0, 4).start);
  // 0xFFFFFFFF / 4 is 1073741823, and a slice ends 32 below the next one's start. The fourth slice
  // therefore starts at 3221225469.
  EXPECT_EQ(1073741823u - 32, slice_of(0, 4).end);
  EXPECT_EQ(3u * 1073741823u, slice_of(3, 4).start);
  EXPECT_EQ(0xFFFFFFFFu - 32, slice_of(0, 1).end);
}

TEST(hashing, scan_budgets) {
  // The budget is seconds left times hashes per second, 60 * 132 = 7920, and it does not drop
  // below 64 when the rate is zero or the time is negative.
  EXPECT_EQ(7920, scan_budget(60, 132));  // 66 hashes in 0.5 s
  EXPECT_EQ(64, scan_budget(60, 0));      // no rate measured yet
  EXPECT_EQ(64, scan_budget(-3, 100));    // the scan time is over
  EXPECT_EQ(150u, scan_max_nonce(100, 50, 1000));
  // 990 + 50 would be 1040, so the result is cut to the end of the slice. A start beyond the end
  // also gives the end, so the result can be lower than the start.
  EXPECT_EQ(1000u, scan_max_nonce(990, 50, 1000));
  EXPECT_EQ(1000u, scan_max_nonce(2000, 64, 1000));  // already past the end
}

TEST(hashing, benchmark_job_and_total) {
  // The argument lands in bytes 68 to 71 high byte first, the opposite order to the nonce in
  // shares; the neighbouring bytes keep the 0x55 filler.
  const MinerWork w = benchmark_work(0x01020304);
  EXPECT_EQ(76u, w.blob_size);
  EXPECT_EQ(0x55, w.data[0]);
  EXPECT_EQ(0x55, w.data[67]);
  EXPECT_EQ(1, w.data[68]);
  EXPECT_EQ(4, w.data[71]);
  EXPECT_EQ(0x55, w.data[75]);
  EXPECT_EQ(0u, w.target[7]);
  // Below a million the rate keeps two decimals; from a million on it is printed whole, so
  // 1000000.4 loses its fraction.
  EXPECT_EQ("999999.99", format_total_rate(999999.99));
  EXPECT_EQ("1000000", format_total_rate(1000000.4));
}

}  // namespace

namespace {

using namespace poolminer;
using namespace poolminer_tests;

struct binding_case {
  int threads, processors;
  bool quiet;
  bool bound;
};

TEST(hashing_threads, bind_to_processors_when_the_count_is_a_multiple) {
  // Eight threads on four processors are bound and six are not. Quiet mode turns binding off, and
  // so does a single processor, although 2 is a multiple of 1.
  const binding_case cases[] = {{8, 4, false, true}, {6, 4, false, false}, {8, 4, true, false}, {2, 1, false, false}};
  for (const auto& c : cases) {
    log_capture log;
    fake_stratum_pool pool;  // takes the login and says nothing: the threads wait for a job
    {
      // The inner block destroys the miner before the final log checks, while the pool declared
      // outside it is still alive.
      miner_harness miner(c.threads);
      auto& s = miner.state().opts;
      s.processor_count = c.processors;
      s.quiet = c.quiet;
      s.url = pool.url();
      s.stratum_active = true;
      miner.start();
      ASSERT_TRUE(wait_until([&] { return pool.count("\"login\"") == 1; }));
      if (c.bound) {
        ASSERT_TRUE(log.wait_for("Binding thread", static_cast<size_t>(c.threads)));
        for (int i = 0; i < c.threads; ++i) {
          // Threads go round the processors in turn: with 8 threads on 4, threads 1 and 5 both go
          // to cpu 1.
          EXPECT_TRUE(log.has(6, "Binding thread " + std::to_string(i) + " to cpu " + std::to_string(i % c.processors)));
        }
      }
      miner.stop(&pool);
    }
    // The absence of a message can be judged only after the miner has stopped, when no thread can
    // still log one.
    EXPECT_EQ(c.bound, log.has("Binding thread")) << c.threads << " on " << c.processors;
    EXPECT_FALSE(log.has("hashes,"));  // no job came, so no scan ran
  }
}

}  // namespace
