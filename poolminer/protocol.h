// What the miner says to its pool and how it reads the answers, in the JSON-RPC 2.0 dialect of
// CryptoNight pools: "login", "job" notifications, "getjob" and "submit". Every message is built
// as a JSON value, so no login, password or job id can change its structure.
#pragma once

#include <curl/curl.h>
#include <jansson.h>

#include <string>

#include "poolminer/settings.h"
#include "poolminer/state.h"
#include "poolminer/work.h"

namespace poolminer {

// Hex digits of a blob: none, or an even count that covers MIN_BLOB_SIZE to WORK_DATA_SIZE bytes.
constexpr size_t MIN_BLOB_HEX = 2 * MIN_BLOB_SIZE;
constexpr size_t MAX_BLOB_HEX = 2 * WORK_DATA_SIZE;

// The message texts; empty when a text is not valid UTF-8 (logged).
std::string build_login_request(const std::string& user, const std::string& pass);
json_ptr build_getjob_request(const std::string& login_id);
// The submit message for a share: its nonce, and the hash of its blob as the result. With
// stratum the text ends in CR LF (the send adds a LF).
std::string build_submit_request(const std::string& login_id, const MinerWork& share, bool stratum);

// Lowercase hex of count bytes.
std::string to_hex(const uint8_t* bytes, size_t count);
// Decodes exactly count bytes from the hex text, which must end there. Bytes decoded before a
// failure stay written.
bool hex2bin(uint8_t* out, const char* text, size_t count);

// Stores the login id. Fails with a log line when "result" or its "id" is missing, not a
// string or too long for the login id field (no usable login), or when "status" is not "OK"
// (then the id has been stored already, which a stratum login accepts).
enum class login_verdict { ok, bad_status, no_login };
login_verdict decode_login_reply(miner_state& m, json_t* reply);

// Takes a job object into last_job and, when work is given, makes work the last job. A bad job
// (logged) changes nothing; an empty blob keeps the last job.
bool decode_job(miner_state& m, json_t* job, MinerWork* work);

// Stratum: JSON-RPC 2.0 needs no subscription.
bool stratum_subscribe(StratumConn& conn);
bool stratum_login(miner_state& m, const std::string& user, const std::string& pass);
// True when the line is a "job" notification that decoded into the connection's job work.
bool stratum_dispatch_notification(miner_state& m, const std::string& line);
// Counts a reply line that answers a share (an "id" and a "result"); ignores other lines.
void handle_stratum_reply(miner_state& m, const std::string& line);

// HTTP: login (the caller holds login_lock), and a JSON-RPC 2.0 request with the login id put
// into its params, logging in again on "Unauthenticated" up to five tries.
bool pool_login(miner_state& m, CURL* curl);
json_ptr json_rpc2_request(miner_state& m, CURL* curl, json_t* request, long* curl_code, int flags, int tries);

// Counts and logs a share's verdict; work (or the last job) gives the difficulty shown.
void report_share_result(miner_state& m, bool accepted, const MinerWork* work, const char* reason);

// 4294967295 / target, as the pool's difficulty.
inline double target_difficulty(uint32_t target) { return 4294967295.0 / static_cast<double>(target); }

}  // namespace poolminer
