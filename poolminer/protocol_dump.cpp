/*
 * Prepares protocol text for the debug log with certain secrets blanked out: mask_secrets handles
 * a JSON message, curl_dump the trace that libcurl reports. enable_curl_dump installs curl_dump on
 * a handle, and trace lines then go to miner_log at debug priority. Message bodies are not written
 * by curl_dump.
 */
#include "poolminer/protocol_dump.h"

#include <jansson.h>
#include <strings.h>

#include <cstdlib>

#include "poolminer/log.h"

namespace poolminer {

namespace {

constexpr const char* MASK = "********";

// A header line whose value is a credential.
bool is_credential_header(const std::string& line) {
  return strncasecmp(line.c_str(), "Authorization:", 14) == 0 ||
         strncasecmp(line.c_str(), "Proxy-Authorization:", 20) == 0;
}

}  // namespace

std::string mask_secrets(const std::string& text) {
  json_error_t error;
  json_t* root = json_loads(text.c_str(), 0, &error);
  if (!root) return text;
  // Text without a string "pass" in its params is returned byte for byte; only a masked message is
  // written anew, which may change its spacing.
  std::string out = text;
  json_t* params = json_object_get(root, "params");
  if (json_is_object(params) && json_is_string(json_object_get(params, "pass"))) {
    json_object_set_new(params, "pass", json_string(MASK));
    if (char* dumped = json_dumps(root, JSON_PRESERVE_ORDER)) {
      out = dumped;
      std::free(dumped);
    }
  }
  json_decref(root);
  return out;
}

int curl_dump(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  const char* prefix = type == CURLINFO_TEXT ? "* " : type == CURLINFO_HEADER_IN ? "< " : "> ";
  // The data has no terminator and one block may hold several header lines, so it is copied by
  // size and split.
  const std::string block(data, size);
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (is_credential_header(line)) line = line.substr(0, line.find(':') + 1) + " " + MASK;
    if (!line.empty()) miner_log(LOG_PRIO_DEBUG, "%s%s", prefix, line.c_str());
    start = end + 1;
  }
  return 0;
}

void enable_curl_dump(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, curl_dump);
  // libcurl calls the debug function only while this option is on.
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
}

}  // namespace poolminer
