// The miner's settings and their option handling: the option table shared by the command line
// and the JSON configuration file, the pool URL rules, and the usage and version texts.
//
// Settings are written only by option handling before the first thread starts and read without
// locks afterwards; stratum_active and longpoll_active are the two that may change once at run
// time, so they are atomic.
#pragma once

#include <jansson.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace poolminer {

enum class proxy_kind { http, socks4, socks5, socks4a, socks5h };

// libcurl's CURLPROXY_* value for the kind.
long curl_proxy_type(proxy_kind kind);

struct json_deleter {
  void operator()(json_t* j) const noexcept { json_decref(j); }
};
using json_ptr = std::unique_ptr<json_t, json_deleter>;

struct settings {
  int algo = 0;  // index into the algorithm table, whose only entry is "cryptonight"
  std::optional<std::string> url;
  std::string user;
  std::string pass;
  std::optional<std::string> userpass;  // built as user ":" pass at start-up unless given
  std::optional<std::string> cert;
  std::optional<std::string> proxy;
  proxy_kind proxy_type = proxy_kind::http;
  int thread_count = 0;  // 0: one per processor
  int retries = -1;      // -1: retry without end
  int retry_pause = 10;
  int scantime = 5;
  int timeout = 0;
  bool follow_redirects = true;
  bool longpoll_allowed = true;
  bool stratum_allowed = true;
  std::atomic<bool> stratum_active{false};
  std::atomic<bool> longpoll_active{false};
  bool json_rpc2_mode = false;
  bool quiet = false;
  bool debug = false;
  bool protocol_dump = false;
  bool use_syslog = false;
  bool background = false;
  bool benchmark = false;
  json_ptr config;
  int processor_count = 1;
};

// Long-only option codes.
enum option_code : int {
  OPT_BENCHMARK = 1005,
  OPT_CERT = 1001,
  OPT_NO_LONGPOLL = 1003,
  OPT_NO_REDIRECT = 1009,
  OPT_NO_STRATUM = 1007,
};

struct option_def {
  const char* name;
  int code;  // the short letter, or an option_code
  bool has_arg;
};

// The long options in table order, which is also the order a configuration file is applied in.
extern const option_def option_table[];
extern const size_t option_count;
extern const char short_options[];

// What applying one option asks the caller to do.
enum class option_result {
  ok,
  usage_error,   // hint on standard error, status 1
  help,          // usage text on standard output, status 0
  version,       // version lines on standard output, status 0
  config_error,  // "JSON decode of %s failed" already logged; status 1
};

// Applies one option (by its short letter or code) to the settings. arg is the option's
// argument, ignored for flags. Never ends the process itself.
option_result apply_option(settings& s, int code, const char* arg);

// The exit a result other than ok stands for: prints what it asks for and ends the process.
[[noreturn]] void finish_option(option_result r);

// Status 0: the usage text and a newline on standard output; otherwise the "Try" hint on
// standard error. Then the process ends with the status.
[[noreturn]] void usage_exit(int status);

// The 38 lines of the usage text, joined by newlines, with no newline at the end.
const std::string& usage_text();
// "poolminer 1.0.3" and its two detail lines, then libcurl's version line, each ending in a newline.
std::string version_text();

}  // namespace poolminer
