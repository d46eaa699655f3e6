// Protocol dumps without secrets: the password never reaches a dump line, whether the line is
// a JSON message of ours or a header line of libcurl's verbose output.
#pragma once

#include <curl/curl.h>

#include <string>

namespace poolminer {

// The JSON text with the value of params.pass replaced by asterisks; any other text unchanged.
std::string mask_secrets(const std::string& text);

// libcurl's debug callback (CURLOPT_DEBUGFUNCTION): its informational and header lines go to
// the log at debug priority, Authorization and Proxy-Authorization values masked; bodies are
// not dumped here (the callers dump them masked).
int curl_dump(CURL* handle, curl_infotype type, char* data, size_t size, void* user);

// Switches libcurl's verbose output on for the handle, through curl_dump.
void enable_curl_dump(CURL* handle);

}  // namespace poolminer
