// JSON-RPC over HTTP or HTTPS: one POSTed request per call, on the work-I/O thread's libcurl
// handle.
#pragma once

#include <curl/curl.h>

#include <string>

#include "poolminer/settings.h"
#include "poolminer/state.h"

namespace poolminer {

// Flag of json_rpc_call: a JSON-RPC 2.0 call, whose "error" member does not fail the call.
constexpr int JSON_RPC2_FLAG = 4;

// POSTs request to url and returns the reply object, or none after a logged failure (transport
// error or HTTP status of 400 or more, empty body, bad JSON, an "error" member unless flags hold
// JSON_RPC2_FLAG). userpass, when given, goes as HTTP basic authentication. An X-Reject-Reason
// header adds "reject-reason" to the reply; an X-Stratum URL switches to stratum and goes onto
// the stratum thread's queue. curl_code, when given, receives libcurl's result. The handle is
// reset before the call returns.
json_ptr json_rpc_call(miner_state& m, CURL* curl, const std::string& url, const std::string* userpass,
                       const std::string& request, long* curl_code, int flags);

}  // namespace poolminer
