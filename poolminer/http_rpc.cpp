/*
 * Performs one JSON-RPC call as an HTTP POST through libcurl and returns the parsed reply, or null
 * on failure. json_rpc_call sets up the handle, and during the transfer libcurl calls the
 * callbacks here, which feed it the request and collect the body and three special headers in
 * locals of that call. Afterwards those headers may switch the miner to stratum or long polling
 * through m.opts, and only then is the body parsed. The handle is reset after each transfer, so
 * every option is set anew per call.
 */
#include "poolminer/http_rpc.h"

#include <strings.h>

#include <cstdlib>
#include <optional>

#include "poolminer/log.h"
#include "poolminer/protocol_dump.h"

namespace poolminer {

namespace {

// An empty optional means the header did not come; one that came without a value is held as an
// empty string.
struct ResponseHeaders {
  std::optional<std::string> longpoll_path;
  std::optional<std::string> reject_reason;
  std::optional<std::string> stratum_url;
};

struct upload_state {
  const std::string* text;
  size_t position = 0;
};

size_t append_response_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  try {
    body->append(data, n);
  } catch (const std::bad_alloc&) {
    return 0;  // aborts the transfer
  }
  return n;
}

size_t read_request_body(char* buffer, size_t size, size_t count, void* user) {
  auto* up = static_cast<upload_state*>(user);
  const size_t left = up->text->size() - up->position;
  const size_t n = std::min(left, size * count);
  std::memcpy(buffer, up->text->data() + up->position, n);
  up->position += n;
  return n;
}

// libcurl uses this to rewind when it has to send the body again, as after some redirects. In a
// 10-byte text at position 4, SEEK_CUR with -4 goes to 0, while SEEK_END with 1 would be 11 and
// fails.
int seek_request_body(void* user, curl_off_t offset, int origin) {
  auto* up = static_cast<upload_state*>(user);
  curl_off_t base = 0;
  if (origin == SEEK_CUR)
    base = static_cast<curl_off_t>(up->position);
  else if (origin == SEEK_END)
    base = static_cast<curl_off_t>(up->text->size());
  else if (origin != SEEK_SET)
    return CURL_SEEKFUNC_FAIL;
  const curl_off_t to = base + offset;
  if (to < 0 || to > static_cast<curl_off_t>(up->text->size())) return CURL_SEEKFUNC_FAIL;
  up->position = static_cast<size_t>(to);
  return CURL_SEEKFUNC_OK;
}

// Called by libcurl for each header line, with data that is not null-terminated. It must return n
// even for lines it ignores, such as the status line, because another count aborts the transfer.
size_t collect_response_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<ResponseHeaders*>(user);
  const size_t n = size * count;
  const std::string line(data, n);
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == line.size()) return n;
  const std::string name = line.substr(0, colon);
  const size_t value_begin = line.find_first_not_of(" \t", colon + 1);
  const size_t value_end = line.find_last_not_of(" \t\r\n");
  // For "X-Reject-Reason: " and a line end, the first search stops at the carriage return and the
  // last one at the colon before it, so the order test yields an empty value.
  const std::string value =
      value_begin == std::string::npos || value_end < value_begin ? "" : line.substr(value_begin, value_end - value_begin + 1);
  if (strcasecmp(name.c_str(), "X-Long-Polling") == 0)
    headers->longpoll_path = value;
  else if (strcasecmp(name.c_str(), "X-Reject-Reason") == 0)
    headers->reject_reason = value;
  else if (strcasecmp(name.c_str(), "X-Stratum") == 0)
    headers->stratum_url = value;
  return n;
}

struct slist_deleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

std::string dump_json(json_t* j, size_t flags) {
  char* text = json_dumps(j, flags);
  if (!text) return {};
  std::string out(text);
  std::free(text);
  return out;
}

}  // namespace

json_ptr json_rpc_call(miner_state& m, CURL* curl, const std::string& url, const std::string* userpass,
                       const std::string& request, long* curl_code, int flags) {
  const settings& s = m.opts;
  std::string body;
  ResponseHeaders headers;
  upload_state upload{&request, 0};
  char error_text[CURL_ERROR_SIZE] = {};

  if (s.protocol_dump) enable_curl_dump(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (s.cert) curl_easy_setopt(curl, CURLOPT_CAINFO, s.cert->c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  // A status of 400 or above makes the transfer itself fail, so an error page is never parsed as
  // JSON.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_response_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_request_body);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seek_request_body);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  if (s.follow_redirects) curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_response_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
  if (s.proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, s.proxy->c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, curl_proxy_type(s.proxy_type));
  }
  if (userpass) {
    curl_easy_setopt(curl, CURLOPT_USERPWD, userpass->c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));

  if (s.protocol_dump) miner_log(LOG_PRIO_DEBUG, "JSON protocol request:\n%s\n", mask_secrets(request).c_str());

  std::unique_ptr<curl_slist, slist_deleter> header_list;
  const std::string length_header = "Content-Length: " + std::to_string(request.size());
  for (const char* h : {"Content-Type: application/json", length_header.c_str(), "User-Agent: poolminer/1.0.3",
                        "X-Mining-Extensions: midstate"}) {
    // On failure curl_slist_append returns null and leaves the old list whole, so the request goes
    // out with the headers gathered so far. On success it may return the same head; without the
    // release, reset would free the list just extended.
    curl_slist* grown = curl_slist_append(header_list.get(), h);
    if (!grown) break;
    header_list.release();
    header_list.reset(grown);
  }
  // libcurl does not copy the list, so it has to live until the transfer is over.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());

  const CURLcode rc = curl_easy_perform(curl);
  // Drops all options, among them the pointers to this call's locals, which would dangle at the
  // next use of the handle. Open connections survive a reset. error_text is a local buffer and can
  // still be read below.
  curl_easy_reset(curl);
  if (curl_code) *curl_code = rc;
  if (rc != CURLE_OK) {
    miner_log(LOG_PRIO_ERROR, "HTTP request failed: %s", error_text[0] ? error_text : curl_easy_strerror(rc));
    return nullptr;
  }

  if (s.stratum_allowed && headers.stratum_url && strncasecmp(headers.stratum_url->c_str(), "stratum+tcp://", 14) == 0) {
    // s refers to the same settings, so the long-poll test below already sees this change: a reply
    // offering both leaves the miner on stratum only.
    m.opts.stratum_active = true;
    m.stratum_slot.queue.push(std::make_unique<std::string>(*headers.stratum_url));
  }
  // No long-poll worker runs: the path is only taken as the sign that the pool offers it.
  if (headers.longpoll_path && s.longpoll_allowed && !s.longpoll_active && !s.stratum_active)
    m.opts.longpoll_active = true;

  if (body.empty()) {
    miner_log(LOG_PRIO_ERROR, "Empty data received in json_rpc_call.");
    return nullptr;
  }
  json_error_t error;
  json_ptr reply(json_loads(body.c_str(), 0, &error));
  if (!reply) {
    miner_log(LOG_PRIO_ERROR, "JSON decode failed(%d): %s", error.line, error.text);
    return nullptr;
  }
  if (s.protocol_dump)
    miner_log(LOG_PRIO_DEBUG, "JSON protocol response:\n%s", dump_json(reply.get(), JSON_INDENT(3)).c_str());

  json_t* err = json_object_get(reply.get(), "error");
  // With JSON_RPC2_FLAG a reply holding an error is returned like any other, and the caller has to
  // look for it.
  if (err && !json_is_null(err) && !(flags & JSON_RPC2_FLAG)) {
    miner_log(LOG_PRIO_ERROR, "JSON-RPC call failed: %s", dump_json(err, JSON_INDENT(3)).c_str());
    return nullptr;
  }
  // Puts the reason from the HTTP header where the caller can find it, in the reply itself.
  // json_object_set_new takes over the new string, so nothing is left to release here.
  if (headers.reject_reason && json_is_object(reply.get()))
    json_object_set_new(reply.get(), "reject-reason", json_string(headers.reject_reason->c_str()));
  return reply;
}

}  // namespace poolminer
