#include "poolminer/settings.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "poolminer/log.h"

namespace poolminer {

long curl_proxy_type(proxy_kind kind) {
  switch (kind) {
    case proxy_kind::socks4:
      return CURLPROXY_SOCKS4;
    case proxy_kind::socks5:
      return CURLPROXY_SOCKS5;
    case proxy_kind::socks4a:
      return CURLPROXY_SOCKS4A;
    case proxy_kind::socks5h:
      return CURLPROXY_SOCKS5_HOSTNAME;
    default:
      return CURLPROXY_HTTP;
  }
}

const option_def option_table[] = {
    {"algo", 'a', true},
    {"background", 'B', false},
    {"benchmark", OPT_BENCHMARK, false},
    {"cert", OPT_CERT, true},
    {"config", 'c', true},
    {"debug", 'D', false},
    {"help", 'h', false},
    {"no-longpoll", OPT_NO_LONGPOLL, false},
    {"no-redirect", OPT_NO_REDIRECT, false},
    {"no-stratum", OPT_NO_STRATUM, false},
    {"pass", 'p', true},
    {"protocol-dump", 'P', false},
    {"proxy", 'x', true},
    {"quiet", 'q', false},
    {"retries", 'r', true},
    {"retry-pause", 'R', true},
    {"scantime", 's', true},
    {"syslog", 'S', false},
    {"threads", 't', true},
    {"timeout", 'T', true},
    {"url", 'o', true},
    {"user", 'u', true},
    {"userpass", 'O', true},
    {"version", 'V', false},
};
const size_t option_count = sizeof(option_table) / sizeof(option_table[0]);
const char short_options[] = "BSa:c:Dhp:Px:qr:R:s:t:T:o:u:O:V";

namespace {

bool starts_with_nocase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// atoi, checked against the option's range.
bool read_int(const char* arg, int low, int high, int& out) {
  const int v = std::atoi(arg ? arg : "");
  if (v < low || v > high) return false;
  out = v;
  return true;
}

void take_credentials(settings& s, const std::string& credentials) {
  const size_t colon = credentials.find(':');
  if (colon == std::string::npos) {
    s.user = credentials;
    return;
  }
  s.userpass = credentials;
  s.user = credentials.substr(0, colon);
  s.pass = credentials.substr(colon + 1);
}

option_result apply_url(settings& s, const std::string& arg) {
  std::string url;
  const size_t scheme_end = arg.find("://");
  if (scheme_end != std::string::npos) {
    if (!starts_with_nocase(arg, "http://") && !starts_with_nocase(arg, "https://") &&
        !starts_with_nocase(arg, "stratum+tcp://"))
      return option_result::usage_error;
    url = arg;
  } else {
    if (arg.empty() || arg[0] == '/') return option_result::usage_error;
    url = "http://" + arg;
  }
  const size_t at = url.rfind('@');
  if (at != std::string::npos) {
    const size_t from = url.find("://") + 3;
    if (at >= from) {
      take_credentials(s, url.substr(from, at - from));
      url.erase(from, at - from + 1);
    }
  }
  s.url = url;
  s.stratum_active = !s.benchmark && starts_with_nocase(url, "stratum");
  return option_result::ok;
}

proxy_kind proxy_kind_of(const std::string& proxy) {
  if (starts_with_nocase(proxy, "socks4://")) return proxy_kind::socks4;
  if (starts_with_nocase(proxy, "socks5://")) return proxy_kind::socks5;
  if (starts_with_nocase(proxy, "socks4a://")) return proxy_kind::socks4a;
  if (starts_with_nocase(proxy, "socks5h://")) return proxy_kind::socks5h;
  return proxy_kind::http;
}

option_result apply_range(const char* arg, int low, int high, int& out) {
  return read_int(arg, low, high, out) ? option_result::ok : option_result::usage_error;
}

}  // namespace

option_result apply_option(settings& s, int code, const char* arg) {
  const std::string text = arg ? arg : "";
  switch (code) {
    case 'a':
      if (text != "cryptonight") return option_result::usage_error;
      s.algo = 0;
      return option_result::ok;
    case 'B':
      s.background = true;
      return option_result::ok;
    case OPT_BENCHMARK:
      s.benchmark = true;
      s.longpoll_allowed = false;
      s.stratum_allowed = false;
      s.stratum_active = false;
      return option_result::ok;
    case OPT_CERT:
      s.cert = text;
      return option_result::ok;
    case 'c': {
      s.config.reset();
      json_error_t error;
      json_ptr config(json_load_file(text.c_str(), 0, &error));
      if (!config || !json_is_object(config.get())) {
        miner_log(LOG_PRIO_ERROR, "JSON decode of %s failed", text.c_str());
        return option_result::config_error;
      }
      s.config = std::move(config);
      return option_result::ok;
    }
    case 'D':
      s.debug = true;
      return option_result::ok;
    case 'h':
      return option_result::help;
    case OPT_NO_LONGPOLL:
      s.longpoll_allowed = false;
      return option_result::ok;
    case OPT_NO_REDIRECT:
      s.follow_redirects = false;
      return option_result::ok;
    case OPT_NO_STRATUM:
      s.stratum_allowed = false;
      return option_result::ok;
    case 'p':
      s.pass = text;
      return option_result::ok;
    case 'P':
      s.protocol_dump = true;
      return option_result::ok;
    case 'x':
      s.proxy = text;
      s.proxy_type = proxy_kind_of(text);
      return option_result::ok;
    case 'q':
      s.quiet = true;
      return option_result::ok;
    case 'r':
      return apply_range(arg, -1, 9999, s.retries);
    case 'R':
      return apply_range(arg, 1, 9999, s.retry_pause);
    case 's':
      return apply_range(arg, 1, 9999, s.scantime);
    case 'S':
      s.use_syslog = true;
      return option_result::ok;
    case 't':
      return apply_range(arg, 1, 9999, s.thread_count);
    case 'T':
      return apply_range(arg, 1, 99999, s.timeout);
    case 'o':
      return apply_url(s, text);
    case 'u':
      s.user = text;
      return option_result::ok;
    case 'O':
      if (text.find(':') == std::string::npos) return option_result::usage_error;
      take_credentials(s, text);
      return option_result::ok;
    case 'V':
      return option_result::version;
    default:
      return option_result::usage_error;
  }
}

const std::string& usage_text() {
  static const std::string text =
      "Usage: poolminer [OPTIONS]\n"
      "Options:\n"
      "  -a, --algo=ALGO       specify the algorithm to use\n"
      "                          scrypt       scrypt(1024, 1, 1) (default)\n"
      "                          sha256d      SHA-256d\n"
      "                          keccak       Keccak\n"
      "                          quark        Quark\n"
      "                          heavy        Heavy\n"
      "                          skein        Skein\n"
      "                          shavite3     Shavite3\n"
      "                          blake        Blake\n"
      "                          x11          X11\n"
      "                          cryptonight  CryptoNight\n"
      "  -o, --url=URL         URL of mining server\n"
      "  -O, --userpass=U:P    username:password pair for mining server\n"
      "  -u, --user=USERNAME   username for mining server\n"
      "  -p, --pass=PASSWORD   password for mining server\n"
      "      --cert=FILE       certificate for mining server using SSL\n"
      "  -x, --proxy=[PROTOCOL://]HOST[:PORT]  connect through a proxy\n"
      "  -t, --threads=N       number of miner threads (default: number of processors)\n"
      "  -r, --retries=N       number of times to retry if a network call fails\n"
      "                          (default: retry indefinitely)\n"
      "  -R, --retry-pause=N   time to pause between retries, in seconds (default: 30)\n"
      "  -T, --timeout=N       timeout for long polling, in seconds (default: none)\n"
      "  -s, --scantime=N      upper bound on time spent scanning current work when\n"
      "                          long polling is unavailable, in seconds (default: 5)\n"
      "      --no-longpoll     disable X-Long-Polling support\n"
      "      --no-stratum      disable X-Stratum support\n"
      "      --no-redirect     ignore requests to change the URL of the mining server\n"
      "  -q, --quiet           disable per-thread hashmeter output\n"
      "  -D, --debug           enable debug output\n"
      "  -P, --protocol-dump   verbose dump of protocol-level activities\n"
      "  -S, --syslog          use system log for output messages\n"
      "  -B, --background      run the miner in the background\n"
      "      --benchmark       run in offline benchmark mode\n"
      "  -c, --config=FILE     load a JSON-format configuration file\n"
      "  -V, --version         display version information and exit\n"
      "  -h, --help            display this help text and exit";
  return text;
}

std::string version_text() {
  return std::string("poolminer 1.0.3\n built on Jul 19 2014\n features: x86_64 SSE2 AVX AVX2 XOP\n") +
         curl_version() + "\n";
}

void usage_exit(int status) {
  if (status == 0) {
    std::printf("%s\n", usage_text().c_str());
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "Try `poolminer --help' for more information.\n");
    std::fflush(stderr);
  }
  std::exit(status);
}

void finish_option(option_result r) {
  switch (r) {
    case option_result::help:
      usage_exit(0);
    case option_result::version:
      std::fputs(version_text().c_str(), stdout);
      std::fflush(stdout);
      std::exit(0);
    case option_result::config_error:
      std::exit(1);
    default:
      usage_exit(1);
  }
}

}  // namespace poolminer
