// Login, jobs and shares: the messages built, the replies and jobs read, the verdicts counted.
#include <gtest/gtest.h>

#include "crypto/hash.h"
#include "fake_pool.h"
#include "log_capture.h"
#include "poolminer/protocol.h"

namespace {

using namespace poolminer;
using namespace poolminer_tests;

// Returns null for text that is not valid JSON, so callers assert on the result where it matters.
// JSON_ALLOW_NUL is needed for the hostile text with a zero byte: without it the parser refuses a
// string holding an escaped NUL.
json_ptr parse(const std::string& text) {
  json_error_t e;
  return json_ptr(json_loads(text.c_str(), JSON_ALLOW_NUL, &e));
}

std::string str(json_t* object, const char* key) {
  json_t* v = json_object_get(object, key);
  return json_is_string(v) ? std::string(json_string_value(v), json_string_length(v)) : "<none>";
}

// Pastes the arguments in without escaping, so they must not hold quotes or backslashes unless a
// broken message is wanted.
std::string job_json(const std::string& id, const std::string& blob, const std::string& target) {
  return R"({"job_id": ")" + id + R"(", "blob": ")" + blob + R"(", "target": ")" + target + R"("})";
}

// 78 + 2 + 72 = 152 digits. Bytes 0 to 38 are 0x00, byte 39, the first of the nonce, is 0x2a, and
// bytes 40 to 75 are 0x11, so tests can tell by one byte whether the blob was read at the right
// offset.
const std::string blob76 = std::string(78, '0') + "2a" + std::string(72, '1');  // 76 bytes

// Compares the exact text, so member order and spacing count as well as the values, and no line
// ending follows.
TEST(messages, the_login_text) {
  EXPECT_EQ(R"({"method": "login", "params": {"login": "user", "pass": "x", "agent": "poolminer/0.1"}, "id": 1})",
            build_login_request("user", "x"));
}

// Outside texts with quotes, backslashes and control characters stay values: the message
// keeps its keys, and each value reads back exactly.
TEST(messages, hostile_texts_cannot_change_a_message) {
  // The text with the zero byte is given its length, 3 + 1 + 4 = 8; built from the pointer alone
  // it would end after "nul".
  const std::string hostile[] = {
      R"(a", "pass": "stolen)", "line\nbreak\r\n{\"method\": \"submit\"}", std::string("nul\0byte", 8),
      "\x01\x1f\x7f tab\t", R"(back\slash\")", "}]},{",
  };
  for (const std::string& text : hostile) {
    json_ptr login = parse(build_login_request(text, text));
    ASSERT_TRUE(login) << text;
    // The count catches added keys. A repeated key would not raise it, as the parser keeps one
    // value per key; the comparisons of the values catch that, because the injected quote would
    // end the login value early.
    EXPECT_EQ(3u, json_object_size(login.get()));
    json_t* params = json_object_get(login.get(), "params");
    EXPECT_EQ(3u, json_object_size(params));
    EXPECT_EQ(text, str(params, "login"));
    EXPECT_EQ(text, str(params, "pass"));
    EXPECT_EQ("poolminer/0.1", str(params, "agent"));
    EXPECT_EQ("login", str(login.get(), "method"));

    MinerWork share;
    // The submit message carries a hash of the first blob_size bytes, so a size is needed even
    // though this test looks only at the texts.
    share.blob_size = 76;
    share.job_id = text;
    const std::string submit_text = build_submit_request(text, share, true);
    // With true as the last argument the message ends in a line break, which the parser then skips
    // as white space.
    ASSERT_EQ("\r\n", submit_text.substr(submit_text.size() - 2));
    json_ptr submit = parse(submit_text);
    ASSERT_TRUE(submit) << text;
    EXPECT_EQ(3u, json_object_size(submit.get()));
    json_t* sp = json_object_get(submit.get(), "params");
    // The four members are id, job_id, nonce and result.
    EXPECT_EQ(4u, json_object_size(sp));
    EXPECT_EQ(text, str(sp, "id"));
    EXPECT_EQ(text, str(sp, "job_id"));

    // This builder returns a JSON tree instead of text, so the value is read back without parsing.
    json_ptr getjob = build_getjob_request(text);
    EXPECT_EQ(text, str(json_object_get(getjob.get(), "params"), "id"));
  }
}

// The bytes 0xff and 0xfe never occur in UTF-8 and the JSON library takes only UTF-8 strings. The
// builder reports that as an empty message and an error line.
TEST(messages, text_that_is_not_utf8_is_refused) {
  log_capture log;
  EXPECT_EQ("", build_login_request("\xff\xfe", "x"));
  EXPECT_TRUE(log.has(3, "JSON encode of login failed"));
}

TEST(messages, submit_carries_the_nonce_and_the_hash_of_the_whole_blob) {
  for (size_t size : {MIN_BLOB_SIZE, size_t{76}, WORK_DATA_SIZE}) {
    MinerWork share;
    // The factor 7 is odd, so no value repeats within 256 bytes, and a hash over the wrong range
    // or offset comes out different. The value wraps: i = 37 gives 260, stored as 4.
    for (size_t i = 0; i < WORK_DATA_SIZE; ++i) share.data[i] = static_cast<uint8_t>(i * 7 + 1);
    // Set after the fill, which would otherwise overwrite it. The value is stored low byte first,
    // so 0x04030201 becomes the bytes 01 02 03 04.
    set_work_nonce(share.data, 0x04030201);
    share.blob_size = size;
    share.job_id = "job-9";
    json_ptr submit = parse(build_submit_request("id-1", share, false));
    ASSERT_TRUE(submit);
    json_t* p = json_object_get(submit.get(), "params");
    EXPECT_EQ("submit", str(submit.get(), "method"));
    EXPECT_EQ("01020304", str(p, "nonce"));  // bytes 39 to 42 in their stored order
    crypto::hash h;
    // Hashes only the first size bytes, not the whole buffer, so each of the three sizes expects
    // another result.
    crypto::cn_slow_hash(share.data, size, h);
    EXPECT_EQ(to_hex(h.data, 32), str(p, "result")) << size;
    EXPECT_EQ("job-9", str(p, "job_id"));
  }
}

// count is in bytes, so the text needs twice as many digits. A null log means that no message is
// checked, not that none may appear.
struct hex_case {
  const char* text;
  size_t count;
  bool ok;
  const char* log;
};

TEST(hex, hex2bin_cases) {
  const hex_case cases[] = {
      {"00ff7A", 3, true, nullptr},
      {"00ff", 3, false, nullptr},             // too short
      {"00ff7a11", 3, false, nullptr},         // longer than count
      {"00f", 2, false, "hex2bin str truncated"},
      {"0g", 1, false, "hex2bin failed on '0g'"},
      {"", 0, true, nullptr},
  };
  for (const auto& c : cases) {
    log_capture log;
    uint8_t out[8] = {};
    EXPECT_EQ(c.ok, hex2bin(out, c.text, c.count)) << c.text;
    if (c.log) {
      EXPECT_TRUE(log.has(3, c.log)) << c.text << log.all();
    }
  }
  // The table checks only the verdict and the message; this checks the bytes, and that to_hex
  // writes lower case whatever the case of the input.
  uint8_t out[3];
  ASSERT_TRUE(hex2bin(out, "00ff7A", 3));
  EXPECT_EQ("00ff7a", to_hex(out, 3));
}

// Each test gets a new miner_state, but the decode calls within one test share it. Several tests
// depend on that: they check what a later job leaves of an earlier one in last_job.
class job_decode : public testing::Test {
protected:
  // The parsed job is freed on return while tests read last_job afterwards, so decode_job has to
  // keep copies, not pointers into the JSON. Without a work record the job goes only into
  // last_job.
  bool decode(const std::string& text, MinerWork* work = nullptr) {
    json_ptr job = parse(text);
    return decode_job(m_state, job.get(), work);
  }
  log_capture m_log;
  miner_state m_state;
};

struct blob_case {
  size_t hex_digits;
  bool ok;
};

// The nonce fills bytes 39 to 42, so a blob needs at least 43 bytes: 86 digits pass and 84 do not.
// An odd digit count such as 87 is refused even within the range. At the upper end 256 digits, 128
// bytes, pass and 258 do not.
TEST_F(job_decode, blob_lengths) {
  const blob_case cases[] = {
      {0, true},     // an empty blob keeps the last job
      {76, false},   {80, false},  // shorter than the nonce's end
      {84, false},   {85, false}, {86, true}, {87, false}, {152, true}, {254, true},
      {256, true},   {258, false},
  };
  for (const auto& c : cases) {
    // Without this, the message of an earlier refused case would satisfy the check of a later one.
    m_log.clear();
    EXPECT_EQ(c.ok, decode(job_json("j", std::string(c.hex_digits, 'a'), "ffffffff"))) << c.hex_digits;
    if (!c.ok) {
      EXPECT_TRUE(m_log.has(3, "JSON invalid blob length")) << c.hex_digits;
    }
    // An accepted empty blob leaves last_job as it was, so there is no new size to compare.
    if (c.ok && c.hex_digits) {
      EXPECT_EQ(c.hex_digits / 2, m_state.last_job.blob.size());
    }
  }
}

// The call succeeds, yet the id and the target that came with the empty blob are ignored too.
TEST_F(job_decode, an_empty_blob_changes_nothing) {
  ASSERT_TRUE(decode(job_json("first", blob76, "ffffffff")));
  ASSERT_TRUE(decode(job_json("second", "", "00000001")));
  EXPECT_EQ("first", m_state.last_job.job_id);
  EXPECT_EQ(0xFFFFFFFFu, m_state.last_job.target);
}

// A null log marks the end of the table.
struct bad_job_case {
  const char* json;
  const char* log;
};

TEST_F(job_decode, bad_jobs_leave_the_last_job_alone) {
  // A known job has to be in place first, or there would be nothing to show that the refused ones
  // left it alone.
  ASSERT_TRUE(decode(job_json("good", blob76, "ffffffff")));
  const bad_job_case cases[] = {
      {R"({"job_id": 7, "blob": "00", "target": "ffffffff"})", "JSON inval job id"},
      {R"({"blob": "00", "target": "ffffffff"})", "JSON inval job id"},
      {R"({"job_id": "x", "target": "ffffffff"})", "JSON inval blob"},
      {R"({"job_id": "x", "blob": 5, "target": "ffffffff"})", "JSON inval blob"},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    if (!c.log) break;
    m_log.clear();
    EXPECT_FALSE(decode(c.json)) << c.json;
    EXPECT_TRUE(m_log.has(3, c.log)) << c.json << m_log.all();
  }
  // Replacing two digits keeps the length at 152, so the job passes the length check and fails
  // only in the hex conversion.
  const std::string hex_blob_bad = "zz" + blob76.substr(2);
  EXPECT_FALSE(decode(job_json("x", hex_blob_bad, "ffffffff")));
  EXPECT_TRUE(m_log.has(3, "JSON inval blob"));
  EXPECT_EQ("good", m_state.last_job.job_id);
  // Byte 39 is the 2a of blob76, so the stored bytes survived as well as the id.
  EXPECT_EQ(0x2au, m_state.last_job.blob[39]);
}

// Zero can stand for a refusal because a target of zero is itself refused.
struct target_case {
  const char* target;  // null: no target member
  uint32_t value;      // 0: refused
  const char* log;
};

// The digits are bytes with the lowest first: b8 8d 06 00 reads as 0x00068db8, which is 429496.
// The logged difficulty fits 0xFFFFFFFF divided by that, 4294967295 / 429496, about 10000. The
// state is kept from case to case, and the difficulty line is expected only where the target
// changes.
TEST_F(job_decode, targets) {
  const target_case cases[] = {
      {"b88d0600", 0x00068db8, "Pool set diff to 10000"},
      {"ffffffff", 0xFFFFFFFF, "Pool set diff to 1"},
      {"ff", 0xFF, nullptr},              // fewer digits: the high bytes stay 0
      {"b88d0600ffff", 0x00068db8, nullptr},  // only the first eight digits count
      {"10zz0000", 0x10, nullptr},        // a bad pair stops the reading
      {"00000000", 0, "JSON invalid target"},
      {"", 0, "JSON invalid target"},
      {nullptr, 0, "JSON key 'target' not found"},
  };
  for (const auto& c : cases) {
    m_log.clear();
    const std::string job = c.target ? job_json("t", blob76, c.target)
                                     : R"({"job_id": "t", "blob": ")" + blob76 + R"("})";
    EXPECT_EQ(c.value != 0, decode(job)) << (c.target ? c.target : "none");
    if (c.value) {
      EXPECT_EQ(c.value, m_state.last_job.target);
    }
    if (c.log) {
      EXPECT_TRUE(m_log.has(c.log)) << m_log.all();
    }
  }
  m_log.clear();
  // "20000000" reads as 0x20 and the last accepted target was 0x10, so the first of these jobs
  // logs the new difficulty and the second adds nothing.
  ASSERT_TRUE(decode(job_json("t2", blob76, "20000000")));
  ASSERT_TRUE(decode(job_json("t3", blob76, "20000000")));  // same target: said once
  EXPECT_EQ(1u, m_log.count("Pool set diff to"));
  m_log.clear();
  // A target of the wrong type has its own message, distinct from the one for a missing member.
  EXPECT_FALSE(decode(R"({"job_id": "t", "blob": ")" + blob76 + R"(", "target": 5})"));
  EXPECT_TRUE(m_log.has("JSON key 'target' is not a string"));
}

TEST_F(job_decode, into_a_work_record) {
  MinerWork work;
  // The fill value shows later which bytes decode_job wrote and which it left.
  std::memset(work.data, 0xEE, sizeof(work.data));
  // An empty blob means "keep the last job", and here there is none yet. That is an error only
  // when a work record is to be filled; blob_lengths makes the same call without one and it
  // succeeds.
  EXPECT_FALSE(decode(job_json("x", "", "ffffffff"), &work));
  EXPECT_TRUE(m_log.has(3, "Requested work before work was received"));
  ASSERT_TRUE(decode(job_json("job-1", blob76, "b88d0600"), &work));
  EXPECT_EQ("job-1", work.job_id);
  EXPECT_EQ(76u, work.blob_size);
  EXPECT_EQ(0x2a, work.data[39]);
  // Byte 75 is the last of the 76, so the copy reached the end of the blob.
  EXPECT_EQ(0x11, work.data[75]);
  EXPECT_EQ(0xEE, work.data[76]);  // beyond the blob: as it was
  // Only word 7 carries the pool's 32-bit target; the seven words below it are filled with ones.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(0xFFFFFFFFu, work.target[i]);
  EXPECT_EQ(0x00068db8u, work.target[7]);
}

struct login_case {
  const char* reply;
  login_verdict verdict;
  const char* log;
};

// An id may have up to 63 characters; 64 are refused. The id is handled before the status, which
// is why the outcomes differ: no_login leaves no id, bad_status comes with the id already stored.
TEST(login_reply, cases) {
  const std::string id63(63, 'i'), id64(64, 'i');
  // Kept in named strings because the table holds only their c_str() pointers, which would dangle
  // if they came from temporaries.
  const std::string long_ok = R"({"result": {"id": ")" + id63 + R"(", "status": "OK"}})";
  const std::string too_long = R"({"result": {"id": ")" + id64 + R"(", "status": "OK"}})";
  const login_case cases[] = {
      {R"({"error": null})", login_verdict::no_login, "JSON invalid result"},
      {R"({"result": {"status": "OK"}})", login_verdict::no_login, "JSON inval id"},
      {R"({"result": {"id": 5, "status": "OK"}})", login_verdict::no_login, "JSON id is not a string"},
      {too_long.c_str(), login_verdict::no_login, "JSON id is too long"},
      {R"({"result": {"id": "abc"}})", login_verdict::bad_status, "JSON inval status"},
      {R"({"result": {"id": "abc", "status": 1}})", login_verdict::bad_status, "JSON status is not a string"},
      {R"({"result": {"id": "abc", "status": "KO"}})", login_verdict::bad_status, "JSON returned status \"KO\""},
      {R"({"result": {"id": "abc", "status": "OK"}})", login_verdict::ok, nullptr},
      {long_ok.c_str(), login_verdict::ok, nullptr},
  };
  for (const auto& c : cases) {
    // A new state for each case, or an id stored by an earlier one would hide a refusal that
    // stores none.
    miner_state m;
    log_capture log;
    json_ptr reply = parse(c.reply);
    EXPECT_EQ(c.verdict, decode_login_reply(m, reply.get())) << c.reply;
    if (c.log) {
      EXPECT_TRUE(log.has(3, c.log)) << c.reply << log.all();
    }
    // Checks that an id is present after bad_status as well as after ok. The stratum login goes on
    // with such an id, while the HTTP login fails.
    EXPECT_EQ(c.verdict != login_verdict::no_login, !m.get_login_id().empty()) << c.reply;
  }
}

struct share_reply_case {
  const char* line;
  int counted;  // 1 accepted, -1 rejected, 0 ignored
};

// A share is accepted only if "error" is present and null and the status is "OK" or absent. A line
// without an "id", with a null one, or without "result" is no verdict at all and counts for
// neither side.
TEST(stratum_share_reply, verdicts) {
  const share_reply_case cases[] = {
      {R"({"id": 1, "error": null, "result": {"status": "OK"}})", 1},
      {R"({"id": 1, "result": {"status": "OK"}})", -1},  // no "error" member
      {R"({"id": 1, "error": null, "result": {}})", 1},  // no status counts as OK
      {R"({"id": 1, "error": null, "result": {"status": 1}})", -1},
      {R"({"id": 1, "error": "Low difficulty share", "result": null})", -1},
      {R"({"id": 1, "error": {"code": -1, "message": "Bad"}})", 0},  // no "result"
      {R"({"id": null, "error": null, "result": {"status": "OK"}})", 0},
      {R"({"error": null, "result": {"status": "OK"}})", 0},
  };
  for (const auto& c : cases) {
    miner_state m;
    log_capture log;
    handle_stratum_reply(m, c.line);
    // Both counters are checked for every line, so a reply counted on the wrong side or on both
    // sides fails, and an ignored one must leave both at zero.
    EXPECT_EQ(c.counted == 1 ? 1u : 0u, m.shares_accepted) << c.line;
    EXPECT_EQ(c.counted == -1 ? 1u : 0u, m.shares_rejected) << c.line;
  }
  miner_state m;
  log_capture log;
  handle_stratum_reply(m, "{broken");
  EXPECT_TRUE(log.has("JSON decode failed(1): "));
  // A line that cannot be parsed is logged at 6, not at 3 as most failures here are. at(0) throws
  // if nothing was logged, where an index would read past the end.
  EXPECT_EQ(6, log.lines().at(0).priority);
}

TEST(share_result, the_report_line) {
  miner_state m;
  m.opts.debug = true;
  // The report adds up the rates of the threads: 10.5 + 20.25 = 30.75.
  m.thread_rates = {10.5, 20.25};
  log_capture log;
  MinerWork work;
  work.target[7] = 0x00068db8;
  report_share_result(m, true, &work, nullptr);
  // The counts live in the state and carry over: after one accepted and one rejected share, 1 of 2
  // is 50.00%. The target 0x00068db8 gives the difficulty of 10000, as in the job tests.
  report_share_result(m, false, &work, "Low difficulty share");
  EXPECT_TRUE(log.has(6, "accepted: 1/1 (100.00%), 30.75 H/s at diff 10000 (yay!!!)")) << log.all();
  EXPECT_TRUE(log.has(6, "accepted: 1/2 (50.00%), 30.75 H/s at diff 10000 (booooo)")) << log.all();
  EXPECT_TRUE(log.has(7, "DEBUG: reject reason: Low difficulty share"));
}

// ---- over a fake stratum pool -------------------------------------------------------------

class stratum_login_test : public testing::Test {
protected:
  // The pool's handler returns the whole list on each call, whatever it was sent. It reads
  // m_replies without a lock, so the list is set before the pool exists. A failed assertion in
  // here leaves only this helper; the calling test goes on.
  void start(std::vector<std::string> replies) {
    m_replies = std::move(replies);
    m_pool = std::make_unique<fake_stratum_pool>(
        [this](size_t, const std::string&) { return m_replies; });
    ASSERT_TRUE(stratum_open(m_state.stratum, m_state.opts, m_pool->url()));
  }
  // m_pool is declared last and so destroyed first; closing here ends the connection while the
  // pool is still there.
  void TearDown() override { stratum_close(m_state.stratum); }

  log_capture m_log;
  miner_state m_state;
  std::vector<std::string> m_replies;
  std::unique_ptr<fake_stratum_pool> m_pool;
};

// The login has to read past a job notification that arrives ahead of its reply. The job inside
// the reply is handled later, so it is the one left in job_work.
TEST_F(stratum_login_test, notifications_before_the_reply_and_the_job_in_it) {
  start({R"({"method": "job", "params": )" + job_json("early", blob76, "ffffffff") + "}",
         R"({"id": 1, "jsonrpc": "2.0", "error": null, "result": {"id": "login-7", "status": "OK", "job": )" +
             job_json("in-login", blob76, "b88d0600") + "}}"});
  ASSERT_TRUE(stratum_login(m_state, "wallet", "x")) << m_log.all();
  EXPECT_EQ("login-7", m_state.get_login_id());
  EXPECT_EQ("in-login", m_state.stratum.job_work.job_id);
  EXPECT_EQ(0x00068db8u, m_state.stratum.job_work.target[7]);
  // Exactly one line was sent, and it must exist before the next line indexes it.
  ASSERT_EQ(1u, m_pool->lines().size());
  json_ptr sent = parse(m_pool->lines()[0]);
  EXPECT_EQ("wallet", str(json_object_get(sent.get(), "params"), "login"));
}

// Over stratum the stored id is enough: the reply decodes as bad_status, but the login still
// succeeds.
TEST_F(stratum_login_test, a_status_other_than_ok_still_logs_in) {
  start({R"({"id": 1, "error": null, "result": {"id": "l", "status": "PENDING"}})"});
  EXPECT_TRUE(stratum_login(m_state, "w", "x"));
  EXPECT_EQ("l", m_state.get_login_id());
}

struct failed_login_case {
  const char* reply;
  const char* log;
};

// An error, a false result, a missing result, broken JSON and an id over the limit each end the
// login. The last one, with 80 characters, shows that the check in the reply decoder reaches the
// caller.
TEST_F(stratum_login_test, refusals) {
  const std::string too_long = R"({"id": 1, "error": null, "result": {"id": ")" + std::string(80, 'q') + R"(", "status": "OK"}})";
  const failed_login_case cases[] = {
      {R"({"id": 1, "error": {"code": -1, "message": "Unauthenticated"}, "result": null})", "Stratum authentication failed"},
      {R"({"id": 1, "error": null, "result": false})", "Stratum authentication failed"},
      {R"({"id": 1, "error": null})", "Stratum authentication failed"},
      {"{not json", "JSON decode failed(1): "},
      {too_long.c_str(), "JSON id is too long"},
  };
  for (const auto& c : cases) {
    m_log.clear();
    // The order matters: the client closes first, then the old pool goes, and only then does start
    // replace m_replies, which the old pool's handler could still be reading.
    stratum_close(m_state.stratum);
    m_pool.reset();
    start({c.reply});
    EXPECT_FALSE(stratum_login(m_state, "w", "x")) << c.reply;
    EXPECT_TRUE(m_log.has(c.log)) << c.reply << m_log.all();
  }
}

// Passes lines straight to the dispatcher, so the pool needs no replies. The method name matches
// in either case. False is returned both for a job that is refused and for a line that is no job,
// such as another method or a reply without a method.
TEST_F(stratum_login_test, job_notifications) {
  start({});
  EXPECT_TRUE(stratum_dispatch_notification(m_state, R"({"method": "JOB", "params": )" + job_json("n1", blob76, "ffffffff") + "}"));
  EXPECT_EQ("n1", m_state.stratum.job_work.job_id);
  // A job id that is a number is refused and the previous job stays.
  EXPECT_FALSE(stratum_dispatch_notification(m_state, R"({"method": "job", "params": {"job_id": 5, "blob": ")" + blob76 + R"(", "target": "ffffffff"}})"));
  EXPECT_TRUE(m_log.has(3, "JSON inval job id"));
  EXPECT_EQ("n1", m_state.stratum.job_work.job_id);
  EXPECT_FALSE(stratum_dispatch_notification(m_state, R"({"method": "other", "params": {}})"));
  EXPECT_FALSE(stratum_dispatch_notification(m_state, R"({"id": 1, "result": {}})"));
}

// ---- over a fake HTTP pool ----------------------------------------------------------------

class http_protocol : public testing::Test {
protected:
  // The handler picks the reply by looking for "login" in quotes in the body, which a getjob
  // request does not contain. It takes the mutex because replies() can change the texts while the
  // pool is running.
  http_protocol()
      : m_pool([this](const http_request& r) {
          std::lock_guard<std::mutex> lock(m_mutex);
          const bool login = r.body.find("\"login\"") != std::string::npos;
          return http_response{200, "", login ? m_login_reply : m_reply};
        }) {
    m_state.opts.url = m_pool.url();
    m_state.opts.userpass = "w:x";
    m_state.opts.user = "w";
    m_state.opts.pass = "x";
    m_state.opts.debug = true;
  }
  // The first text answers logins, the second everything else. Both are replaced under one lock.
  void replies(std::string login, std::string other) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_login_reply = std::move(login);
    m_reply = std::move(other);
  }

  log_capture m_log;
  std::mutex m_mutex;
  std::string m_login_reply, m_reply;
  // Declared after the mutex and the reply texts its handler uses, so those exist before the pool
  // starts and outlive it.
  fake_http_pool m_pool;
  miner_state m_state;
  curl_handle m_curl{curl_easy_init()};
};

// Built from blob76 at start-up, which works because globals of one source file are initialized in
// the order they are defined.
const std::string ok_login = R"({"id": 1, "error": null, "result": {"id": "L1", "status": "OK", "job": )" +
                             job_json("j1", blob76, "ffffffff") + "}}";

// Over HTTP the job in the login reply goes to last_job, whereas the stratum login leaves it in
// stratum.job_work.
TEST_F(http_protocol, login_and_its_job) {
  replies(ok_login, "");
  ASSERT_TRUE(pool_login(m_state, m_curl.get())) << m_log.all();
  EXPECT_EQ("L1", m_state.get_login_id());
  EXPECT_EQ("j1", m_state.last_job.job_id);
  EXPECT_TRUE(m_log.has("DEBUG: authenticated in "));
}

// The opposite of the stratum rule: here any status that is not OK makes the login fail, even
// though the reply has an id.
TEST_F(http_protocol, a_status_other_than_ok_fails_the_http_login) {
  replies(R"({"result": {"id": "L1", "status": "NO"}})", "");
  EXPECT_FALSE(pool_login(m_state, m_curl.get()));
}

// A new state has no login id, so the call fails before anything is sent; the empty request list
// proves that no traffic took place.
TEST_F(http_protocol, no_request_before_the_login) {
  json_ptr req = build_getjob_request("");
  EXPECT_FALSE(json_rpc2_request(m_state, m_curl.get(), req.get(), nullptr, 0, 0));
  EXPECT_TRUE(m_log.has(7, "Tried to call rpc2 command before authentication"));
  EXPECT_TRUE(m_pool.requests().empty());
}

// The request is built with "stale" but leaves with "L1": json_rpc2_request puts in the current
// login id when it sends. A request built before a new login therefore stays usable.
TEST_F(http_protocol, the_login_id_goes_into_the_request) {
  replies(ok_login, R"({"id": 1, "error": null, "result": {"status": "OK"}})");
  ASSERT_TRUE(pool_login(m_state, m_curl.get()));
  json_ptr req = build_getjob_request("stale");
  ASSERT_TRUE(json_rpc2_request(m_state, m_curl.get(), req.get(), nullptr, 0, 0));
  EXPECT_EQ(R"({"method":"getjob","params":{"id":"L1"},"id":1})", m_pool.requests().back().body);
}

// For these four messages the call returns the reply, with the text added to its result as
// "reject-reason", so the caller can treat it as a rejected share. Any other error gives null and
// an error line.
TEST_F(http_protocol, share_errors_become_reject_reasons) {
  for (const char* reason : {"Low difficulty share", "Block expired", "Invalid job id", "Duplicate share"}) {
    replies(ok_login, std::string(R"({"id": 1, "error": {"code": -1, "message": ")") + reason + R"("}, "result": {}})");
    // Set directly, so the request passes the login check without a login taking place first.
    m_state.set_login_id("L1");
    json_ptr req = build_getjob_request("L1");
    json_ptr reply = json_rpc2_request(m_state, m_curl.get(), req.get(), nullptr, 0, 0);
    ASSERT_TRUE(reply) << reason;
    EXPECT_EQ(reason, str(json_object_get(reply.get(), "result"), "reject-reason"));
  }
  // Here the error is a plain string, not an object with a message, and its text still reaches the
  // log.
  replies(ok_login, R"({"id": 1, "error": "Something else"})");
  json_ptr req = build_getjob_request("L1");
  EXPECT_FALSE(json_rpc2_request(m_state, m_curl.get(), req.get(), nullptr, 0, 0));
  EXPECT_TRUE(m_log.has(3, "json_rpc2.0 error: Something else"));
}

// After each "Unauthenticated" answer the call logs in again and repeats the request, up to five
// tries. The fifth failure is also followed by a login, hence five of each and not four logins.
TEST_F(http_protocol, five_unauthenticated_answers_log_in_five_times_and_give_up) {
  replies(ok_login, R"({"id": 1, "error": {"code": -1, "message": "Unauthenticated"}})");
  m_state.set_login_id("L0");
  json_ptr req = build_getjob_request("L0");
  EXPECT_FALSE(json_rpc2_request(m_state, m_curl.get(), req.get(), nullptr, 0, 0));
  EXPECT_EQ(5u, m_pool.count("\"login\""));
  EXPECT_EQ(5u, m_pool.count("getjob"));
  EXPECT_TRUE(m_log.has(7, "Failed to call rpc command after 5 tries"));
}

}  // namespace
