/*
 * Builds the login, getjob and submit messages, reads the pool's replies and job notifications,
 * and keeps the shared login id and last job up to date. Stratum lines and HTTP replies run
 * through the same decode_login_reply and decode_job; stratum also fills the connection's
 * job_work, while an HTTP login leaves only last_job behind. A login has to come first, because
 * later requests carry its id. Where both job locks are needed, the connection's job_lock is taken
 * before that of miner_state, which decode_job takes itself, so its callers must not hold it.
 */
#include "poolminer/protocol.h"

#include <strings.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "poolminer/cryptonight.h"
#include "poolminer/http_rpc.h"
#include "poolminer/log.h"

namespace poolminer {

namespace {

std::string dump(json_t* j, size_t flags) {
  char* text = json_dumps(j, flags | JSON_PRESERVE_ORDER);
  if (!text) return {};
  std::string out(text);
  std::free(text);
  return out;
}

// A request object {"method", "params", "id": 1}; takes params. None when a text is not UTF-8.
json_ptr request_object(const char* method, json_t* params) {
  if (!params) {
    miner_log(LOG_PRIO_ERROR, "JSON encode of %s failed", method);
    return nullptr;
  }
  json_ptr req(json_object());
  json_object_set_new(req.get(), "method", json_string(method));
  json_object_set_new(req.get(), "params", params);
  json_object_set_new(req.get(), "id", json_integer(1));
  return req;
}

bool hex_value(char c, uint8_t& v) {
  if (c >= '0' && c <= '9')
    v = static_cast<uint8_t>(c - '0');
  else if (c >= 'a' && c <= 'f')
    v = static_cast<uint8_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F')
    v = static_cast<uint8_t>(c - 'A' + 10);
  else
    return false;
  return true;
}

// A terminator in p[0] fails the first test, so p[1] is not read past the end of a text.
bool hex_pair(const char* p, uint8_t& byte) {
  uint8_t hi, lo;
  if (!hex_value(p[0], hi) || !hex_value(p[1], lo)) return false;
  byte = static_cast<uint8_t>(hi << 4 | lo);
  return true;
}

// The first eight hex digits as four little-endian bytes; what is missing or bad stays 0.
uint32_t read_target(const char* text) {
  // For "b88d0600" the bytes b8, 8d, 06 and 00 give 0x00068db8, which is 429496, or a difficulty
  // of about 10000. The loop tests the first digit of a pair before the second, so it does not
  // read beyond the terminator.
  uint32_t target = 0;
  for (int i = 0; i < 4 && text[2 * i] && text[2 * i + 1]; ++i) {
    uint8_t byte;
    if (!hex_pair(text + 2 * i, byte)) break;
    target |= uint32_t{byte} << (8 * i);
  }
  return target;
}

int64_t milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string build_login_request(const std::string& user, const std::string& pass) {
  json_ptr req = request_object("login", json_pack("{s:s%, s:s%, s:s}", "login", user.data(), user.size(), "pass",
                                                   pass.data(), pass.size(), "agent", "poolminer/0.1"));
  return req ? dump(req.get(), 0) : std::string();
}

json_ptr build_getjob_request(const std::string& login_id) {
  return request_object("getjob", json_pack("{s:s%}", "id", login_id.data(), login_id.size()));
}

std::string build_submit_request(const std::string& login_id, const MinerWork& share, bool stratum) {
  uint8_t hash[CN_HASH_SIZE];
  // The result is computed here from the blob with the nonce already in place, so nonce and hash
  // in the message belong together.
  if (!cryptonight_digest(hash, share.data, share.blob_size)) {
    miner_log(LOG_PRIO_ERROR, "Not enough memory to hash a share");
    return {};
  }
  // The four nonce bytes are written in memory order: 01 00 00 00 becomes "01000000".
  const std::string nonce = to_hex(share.data + NONCE_OFFSET, 4);
  const std::string result = to_hex(hash, sizeof(hash));
  json_ptr req = request_object(
      "submit", json_pack("{s:s%, s:s%, s:s, s:s}", "id", login_id.data(), login_id.size(), "job_id",
                          share.job_id.data(), share.job_id.size(), "nonce", nonce.c_str(), "result", result.c_str()));
  if (!req) return {};
  std::string text = dump(req.get(), 0);
  if (stratum && !text.empty()) text += "\r\n";
  return text;
}

std::string to_hex(const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out(2 * count, '0');
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

// The text must run out exactly when count bytes are written. With count 1, "abcd" writes ab and
// still fails because text is left over; "ab" with count 2 fails too. Neither case logs a line.
bool hex2bin(uint8_t* out, const char* text, size_t count) {
  size_t written = 0;
  while (written < count && *text) {
    if (!text[1]) {
      miner_log(LOG_PRIO_ERROR, "hex2bin str truncated");
      return false;
    }
    if (!hex_pair(text, out[written])) {
      const char pair[3] = {text[0], text[1], 0};
      miner_log(LOG_PRIO_ERROR, "hex2bin failed on '%s'", pair);
      return false;
    }
    ++written;
    text += 2;
  }
  return written == count && *text == 0;
}

login_verdict decode_login_reply(miner_state& m, json_t* reply) {
  json_t* result = json_object_get(reply, "result");
  if (!result) {
    miner_log(LOG_PRIO_ERROR, "JSON invalid result");
    return login_verdict::no_login;
  }
  json_t* id = json_object_get(result, "id");
  if (!id) {
    miner_log(LOG_PRIO_ERROR, "JSON inval id");
    return login_verdict::no_login;
  }
  if (!json_is_string(id)) {
    miner_log(LOG_PRIO_ERROR, "JSON id is not a string");
    return login_verdict::no_login;
  }
  const std::string id_text(json_string_value(id), json_string_length(id));
  // A NUL inside the id would cut it short wherever it is used as a C string, so it is refused
  // along with ids that leave no room for a terminator in LOGIN_ID_FIELD bytes.
  if (id_text.size() >= LOGIN_ID_FIELD || id_text.find('\0') != std::string::npos) {
    miner_log(LOG_PRIO_ERROR, "JSON id is too long");
    return login_verdict::no_login;
  }
  m.set_login_id(id_text);
  if (m.opts.debug) miner_log(LOG_PRIO_DEBUG, "Auth id: %s", id_text.c_str());

  json_t* status = json_object_get(result, "status");
  if (!status) {
    miner_log(LOG_PRIO_ERROR, "JSON inval status");
    return login_verdict::bad_status;
  }
  if (!json_is_string(status)) {
    miner_log(LOG_PRIO_ERROR, "JSON status is not a string");
    return login_verdict::bad_status;
  }
  if (std::strcmp(json_string_value(status), "OK") != 0) {
    miner_log(LOG_PRIO_ERROR, "JSON returned status \"%s\"", json_string_value(status));
    return login_verdict::bad_status;
  }
  return login_verdict::ok;
}

bool decode_job(miner_state& m, json_t* job, MinerWork* work) {
  json_t* job_id = json_object_get(job, "job_id");
  // A null job, as from a notification without params, also ends here, because json_object_get
  // returns null for it.
  if (!json_is_string(job_id)) {
    miner_log(LOG_PRIO_ERROR, "JSON inval job id");
    return false;
  }
  json_t* blob = json_object_get(job, "blob");
  if (!json_is_string(blob)) {
    miner_log(LOG_PRIO_ERROR, "JSON inval blob");
    return false;
  }
  const char* hex = json_string_value(blob);
  const size_t hex_length = json_string_length(blob);
  if (hex_length != 0 && (hex_length % 2 != 0 || hex_length < MIN_BLOB_HEX || hex_length > MAX_BLOB_HEX)) {
    miner_log(LOG_PRIO_ERROR, "JSON invalid blob length");
    return false;
  }

  if (hex_length != 0) {
    // Decoding into a local buffer and checking the target before taking the lock is what keeps
    // last_job whole when a job is bad.
    uint8_t bytes[WORK_DATA_SIZE];
    if (!hex2bin(bytes, hex, hex_length / 2)) {
      miner_log(LOG_PRIO_ERROR, "JSON inval blob");
      return false;
    }
    json_t* target_value = json_object_get(job, "target");
    uint32_t target = 0;
    if (!target_value)
      miner_log(LOG_PRIO_ERROR, "JSON key '%s' not found", "target");
    else if (!json_is_string(target_value))
      miner_log(LOG_PRIO_ERROR, "JSON key '%s' is not a string", "target");
    else
      target = read_target(json_string_value(target_value));
    // No hash lies below a target of 0: such a job could only be mined in vain.
    if (target == 0) {
      miner_log(LOG_PRIO_ERROR, "JSON invalid target");
      return false;
    }
    std::lock_guard<std::mutex> lock(m.job_lock);
    m.last_job.blob.assign(bytes, bytes + hex_length / 2);
    if (target != m.last_job.target) {
      miner_log(LOG_PRIO_INFO, "Pool set diff to %g", target_difficulty(target));
      m.last_job.target = target;
    }
    m.last_job.job_id.assign(json_string_value(job_id), json_string_length(job_id));
  }

  if (!work) return true;
  // The lock was released after the update above, so another thread may have stored a newer job by
  // now. The copy is still consistent, since blob, target and job id are written and read as one
  // set under job_lock.
  std::lock_guard<std::mutex> lock(m.job_lock);
  if (m.last_job.blob.empty()) {
    miner_log(LOG_PRIO_ERROR, "Requested work before work was received");
    return false;
  }
  std::memcpy(work->data, m.last_job.blob.data(), m.last_job.blob.size());
  work->blob_size = m.last_job.blob.size();
  // Only word 7 carries the pool's target; the seven others take the largest value and so add no
  // limit of their own.
  for (int i = 0; i < 7; ++i) work->target[i] = 0xFFFFFFFF;
  work->target[7] = m.last_job.target;
  work->job_id = m.last_job.job_id;
  return true;
}

bool stratum_subscribe(StratumConn&) { return true; }

bool stratum_login(miner_state& m, const std::string& user, const std::string& pass) {
  const std::string request = build_login_request(user, pass);
  if (request.empty() || !stratum_send_line(m.stratum, m.opts, request)) return false;

  std::optional<std::string> line;
  // Jobs may arrive ahead of the login reply, so they are taken in here and the wait goes on. The
  // first line that does not decode as a job is read as the reply.
  for (;;) {
    line = stratum_recv_line(m.stratum, m.opts);
    if (!line) return false;
    if (!stratum_dispatch_notification(m, *line)) break;
  }
  json_error_t error;
  json_ptr reply(json_loads(line->c_str(), 0, &error));
  if (!reply) {
    miner_log(LOG_PRIO_ERROR, "JSON decode failed(%d): %s", error.line, error.text);
    return false;
  }
  json_t* result = json_object_get(reply.get(), "result");
  json_t* err = json_object_get(reply.get(), "error");
  if (!result || json_is_false(result) || (err && !json_is_null(err))) {
    miner_log(LOG_PRIO_ERROR, "Stratum authentication failed");
    return false;
  }
  // A status other than "OK" still counts as logged in; a reply without a usable id does not,
  // since no share could name the login.
  if (decode_login_reply(m, reply.get()) == login_verdict::no_login) return false;
  json_t* job = json_object_get(result, "job");
  // The job sent along with the login is optional and its decoding result is not used, so a login
  // without a good job still succeeds.
  if (job) {
    std::lock_guard<std::mutex> lock(m.stratum.job_lock);
    decode_job(m, job, &m.stratum.job_work);
  }
  return true;
}

// False has three meanings: bad JSON, another kind of line, or a job that fails to decode. A
// caller cannot tell them apart from the result.
bool stratum_dispatch_notification(miner_state& m, const std::string& line) {
  json_error_t error;
  json_ptr value(json_loads(line.c_str(), 0, &error));
  if (!value) {
    miner_log(LOG_PRIO_ERROR, "JSON decode failed(%d): %s", error.line, error.text);
    return false;
  }
  json_t* method = json_object_get(value.get(), "method");
  if (!json_is_string(method)) return false;
  if (strcasecmp(json_string_value(method), "job") != 0) return false;
  std::lock_guard<std::mutex> lock(m.stratum.job_lock);
  return decode_job(m, json_object_get(value.get(), "params"), &m.stratum.job_work);
}

void handle_stratum_reply(miner_state& m, const std::string& line) {
  json_error_t error;
  json_ptr reply(json_loads(line.c_str(), 0, &error));
  if (!reply) {
    miner_log(LOG_PRIO_INFO, "JSON decode failed(%d): %s", error.line, error.text);
    return;
  }
  json_t* id = json_object_get(reply.get(), "id");
  json_t* result = json_object_get(reply.get(), "result");
  // A result of JSON null differs from a missing one: {"id":1,"result":null,"error":{"code":-1}}
  // passes this test and is counted as rejected.
  if (!id || json_is_null(id) || !result) return;
  json_t* status = json_object_get(result, "status");
  json_t* err = json_object_get(reply.get(), "error");
  const bool status_ok = !status || (json_is_string(status) && std::strcmp(json_string_value(status), "OK") == 0);
  const bool accepted = status_ok && err && json_is_null(err);
  // No share is at hand here, so the null work makes the report take the difficulty from last_job.
  report_share_result(m, accepted, nullptr, json_is_string(err) ? json_string_value(err) : nullptr);
}

bool pool_login(miner_state& m, CURL* curl) {
  const std::string request = build_login_request(m.opts.user, m.opts.pass);
  if (request.empty()) return false;
  const auto start = std::chrono::steady_clock::now();
  // With flags of 0 an "error" member fails the call, unlike in json_rpc2_request.
  json_ptr reply = json_rpc_call(m, curl, m.opts.url.value_or(""), m.opts.userpass ? &*m.opts.userpass : nullptr,
                                 request, nullptr, 0);
  if (!reply) return false;
  const bool logged_in = decode_login_reply(m, reply.get()) == login_verdict::ok;
  // The job goes into last_job only: every hashing thread fetches its own work over HTTP.
  json_t* job = json_object_get(json_object_get(reply.get(), "result"), "job");
  const bool job_ok = job && decode_job(m, job, nullptr);
  if (logged_in && job_ok && m.opts.debug)
    miner_log(LOG_PRIO_DEBUG, "DEBUG: authenticated in %d ms", static_cast<int>(milliseconds_since(start)));
  return logged_in;
}

// The count goes on from the caller's tries: 0 allows five sends, 3 allows two. Only
// "Unauthenticated" leads to another round; each other outcome returns from inside the loop. The
// caller's request is changed in place when its params hold an id.
json_ptr json_rpc2_request(miner_state& m, CURL* curl, json_t* request, long* curl_code, int flags, int tries) {
  const std::string url = m.opts.url.value_or("");
  const std::string* userpass = m.opts.userpass ? &*m.opts.userpass : nullptr;
  for (; tries < 5; ++tries) {
    // Read afresh in each round, because the login at the end of the previous one may have
    // replaced the id.
    const std::string login_id = m.get_login_id();
    if (login_id.empty()) {
      if (m.opts.debug) miner_log(LOG_PRIO_DEBUG, "Tried to call rpc2 command before authentication");
      return nullptr;
    }
    json_t* params = json_object_get(request, "params");
    if (json_is_object(params) && json_object_get(params, "id"))
      json_object_set_new(params, "id", json_stringn(login_id.data(), login_id.size()));
    const std::string text = dump(request, JSON_COMPACT);
    json_ptr reply = json_rpc_call(m, curl, url, userpass, text, curl_code, flags | JSON_RPC2_FLAG);
    if (!reply) return nullptr;
    json_t* err = json_object_get(reply.get(), "error");
    if (!err) return reply;
    json_t* message = json_is_string(err) ? err : json_object_get(err, "message");
    // An error of JSON null, or one without a message string, is not judged here: the reply goes
    // back with its error member in place.
    if (!json_is_string(message)) return reply;
    const std::string text_of_error = json_string_value(message);
    if (text_of_error == "Unauthenticated") {
      {
        std::lock_guard<std::mutex> lock(m.login_lock);
        pool_login(m, curl);
      }
      // login_lock is released before the pause, so other threads need not wait out the second to
      // log in. The login's result is not tested; the next round tries with whatever id is stored.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (text_of_error == "Low difficulty share" || text_of_error == "Block expired" ||
        text_of_error == "Invalid job id" || text_of_error == "Duplicate share") {
      json_t* result = json_object_get(reply.get(), "result");
      if (json_is_object(result)) json_object_set_new(result, "reject-reason", json_string(text_of_error.c_str()));
      return reply;
    }
    miner_log(LOG_PRIO_ERROR, "json_rpc2.0 error: %s", text_of_error.c_str());
    return nullptr;
  }
  if (m.opts.debug) miner_log(LOG_PRIO_DEBUG, "Failed to call rpc command after %i tries", tries);
  return nullptr;
}

void report_share_result(miner_state& m, bool accepted, const MinerWork* work, const char* reason) {
  uint32_t target;
  if (work) {
    target = work->target[7];
  } else {
    std::lock_guard<std::mutex> lock(m.job_lock);
    target = m.last_job.target;
  }
  double rate = 0;
  uint64_t good, total;
  {
    // Counting and reading happen under one lock, so the printed counts belong together. The share
    // just counted keeps total at 1 or more, so the percentage never divides by zero: 9 accepted
    // and 1 rejected print as 9/10 (90.00%).
    std::lock_guard<std::mutex> lock(m.rate_lock);
    for (double r : m.thread_rates) rate += r;
    if (accepted)
      ++m.shares_accepted;
    else
      ++m.shares_rejected;
    good = m.shares_accepted;
    total = m.shares_accepted + m.shares_rejected;
  }
  miner_log(LOG_PRIO_INFO, "accepted: %lu/%lu (%.2f%%), %.2f H/s at diff %g %s", static_cast<unsigned long>(good),
            static_cast<unsigned long>(total), 100.0 * static_cast<double>(good) / static_cast<double>(total), rate,
            target_difficulty(target), accepted ? "(yay!!!)" : "(booooo)");
  if (m.opts.debug && reason) miner_log(LOG_PRIO_DEBUG, "DEBUG: reject reason: %s", reason);
}

}  // namespace poolminer
