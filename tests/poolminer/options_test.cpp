// The option table, the URL rules, and the usage and version texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "log_capture.h"
#include "poolminer/settings.h"

namespace {

using namespace poolminer;
using poolminer_tests::log_capture;

// These values hold before any option is applied. The tests below build a new settings object for
// each case and rely on them, for example on stratum_active starting out false.
TEST(options, defaults) {
  settings s;
  EXPECT_EQ(0, s.thread_count);
  EXPECT_EQ(-1, s.retries);
  EXPECT_EQ(10, s.retry_pause);
  EXPECT_EQ(5, s.scantime);
  EXPECT_TRUE(s.stratum_allowed);
  EXPECT_TRUE(s.longpoll_allowed);
  EXPECT_TRUE(s.follow_redirects);
  EXPECT_FALSE(s.stratum_active);
}

// The name has to match exactly, case included, so "CryptoNight" is refused although it differs
// from the accepted name only in its capitals.
TEST(options, algorithm_must_be_cryptonight) {
  for (const char* algo : {"scrypt", "CryptoNight", "sha256d", ""}) {
    settings s;
    EXPECT_EQ(option_result::usage_error, apply_option(s, 'a', algo)) << algo;
  }
  settings s;
  EXPECT_EQ(option_result::ok, apply_option(s, 'a', "cryptonight"));
}

// One -o argument and the settings it should leave behind. For a refused argument only arg and ok
// count; url is null there and must not be compared.
struct url_case {
  const char* arg;
  bool ok;
  const char* url;
  const char* user;
  const char* pass;
  const char* userpass;  // null: not set
  bool stratum;
};

TEST(options, urls) {
  const url_case cases[] = {
      {"stratum+tcp://127.0.0.1:3333", true, "stratum+tcp://127.0.0.1:3333", "", "", nullptr, true},
      {"STRATUM+TCP://127.0.0.1:3333", true, "STRATUM+TCP://127.0.0.1:3333", "", "", nullptr, true},
      {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080", "", "", nullptr, false},
      {"HTTPS://127.0.0.1", true, "HTTPS://127.0.0.1", "", "", nullptr, false},
      {"127.0.0.1:8080", true, "http://127.0.0.1:8080", "", "", nullptr, false},
      {"stratum+tcp://alice:se:cret@127.0.0.1:3333", true, "stratum+tcp://127.0.0.1:3333", "alice", "se:cret",
       "alice:se:cret", true},
      {"stratum+tcp://a@b@127.0.0.1:3333", true, "stratum+tcp://127.0.0.1:3333", "a@b", "", nullptr, true},
      {"http://bob@127.0.0.1", true, "http://127.0.0.1", "bob", "", nullptr, false},
      {"", false, nullptr, "", "", nullptr, false},
      {"/path", false, nullptr, "", "", nullptr, false},
      {"ftp://127.0.0.1", false, nullptr, "", "", nullptr, false},
      {"stratum+udp://127.0.0.1", false, nullptr, "", "", nullptr, false},
  };
  for (const auto& c : cases) {
    settings s;
    const option_result r = apply_option(s, 'o', c.arg);
    EXPECT_EQ(c.ok ? option_result::ok : option_result::usage_error, r) << c.arg;
    // A refused case has a null url, and comparing a null pointer with a std::string is undefined,
    // so the loop leaves before the checks below.
    if (!c.ok) continue;
    EXPECT_EQ(c.url, s.url.value_or("")) << c.arg;
    EXPECT_EQ(c.user, s.user) << c.arg;
    EXPECT_EQ(c.pass, s.pass) << c.arg;
    // userpass is set only when the URL carried a password; "bob@" alone fills user and leaves
    // userpass without a value.
    EXPECT_EQ(c.userpass != nullptr, s.userpass.has_value()) << c.arg;
    if (c.userpass) {
      EXPECT_EQ(c.userpass, *s.userpass) << c.arg;
    }
    EXPECT_EQ(c.stratum, s.stratum_active.load()) << c.arg;
  }
}

// Both orders are tried on one settings object, because the options are applied one after another
// and a later one must not undo the benchmark mode.
TEST(options, benchmark_after_a_stratum_url_switches_stratum_off) {
  settings s;
  ASSERT_EQ(option_result::ok, apply_option(s, 'o', "stratum+tcp://127.0.0.1:3333"));
  ASSERT_TRUE(s.stratum_active);
  ASSERT_EQ(option_result::ok, apply_option(s, OPT_BENCHMARK, nullptr));
  EXPECT_FALSE(s.stratum_active);
  EXPECT_FALSE(s.stratum_allowed);
  EXPECT_FALSE(s.longpoll_allowed);
  // A URL after --benchmark does not switch it on again either.
  ASSERT_EQ(option_result::ok, apply_option(s, 'o', "stratum+tcp://127.0.0.1:3333"));
  // The URL itself is still accepted with ok; only the flag stays down.
  EXPECT_FALSE(s.stratum_active);
}

// The split is at the first colon, so "u:p:q" gives user "u" and password "p:q", while userpass
// keeps the whole text.
TEST(options, userpass_needs_a_colon) {
  settings s;
  EXPECT_EQ(option_result::usage_error, apply_option(s, 'O', "nocolon"));
  ASSERT_EQ(option_result::ok, apply_option(s, 'O', "u:p:q"));
  EXPECT_EQ("u", s.user);
  EXPECT_EQ("p:q", s.pass);
  EXPECT_EQ("u:p:q", *s.userpass);
}

// The prefix picks the kind whatever its case, and an address without a prefix counts as an HTTP
// proxy.
TEST(options, proxy_kinds) {
  const std::pair<const char*, proxy_kind> cases[] = {
      {"socks4://127.0.0.1:1080", proxy_kind::socks4},   {"SOCKS5://127.0.0.1:1080", proxy_kind::socks5},
      {"socks4a://127.0.0.1:1080", proxy_kind::socks4a}, {"socks5h://127.0.0.1:1080", proxy_kind::socks5h},
      {"127.0.0.1:3128", proxy_kind::http},              {"http://127.0.0.1:3128", proxy_kind::http},
  };
  for (const auto& c : cases) {
    settings s;
    ASSERT_EQ(option_result::ok, apply_option(s, 'x', c.first));
    EXPECT_EQ(c.second, s.proxy_type) << c.first;
    EXPECT_EQ(c.first, *s.proxy);  // the prefix stays part of the address
  }
}

TEST(usage, text_has_its_38_lines) {
  const std::string& text = usage_text();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // An assertion rather than an expectation, since the checks below index up to lines[37].
  ASSERT_EQ(38u, lines.size());
  EXPECT_EQ("Usage: poolminer [OPTIONS]", lines[0]);
  EXPECT_EQ("                          cryptonight  CryptoNight", lines[12]);
  EXPECT_EQ("  -R, --retry-pause=N   time to pause between retries, in seconds (default: 30)", lines[22]);
  EXPECT_EQ("  -h, --help            display this help text and exit", lines[37]);
  // getline yields 38 lines with or without a final newline, so the missing newline needs a check
  // of its own.
  EXPECT_NE('\n', text.back());
}

// usage_exit and finish_option end the process, so each runs in a child process; the last argument
// is a pattern searched for in what the child wrote to stderr.
TEST(usage, exit_statuses) {
  EXPECT_EXIT(usage_exit(1), testing::ExitedWithCode(1), "Try `poolminer --help' for more information.");
  EXPECT_EXIT(
      {
        usage_exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(finish_option(option_result::version), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(finish_option(option_result::config_error), testing::ExitedWithCode(1), "");
}

TEST(usage, version_text) {
  const std::string v = version_text();
  // find returning 0 means the text starts with this; what follows "libcurl/" depends on the
  // library in use and is left open.
  EXPECT_EQ(0u, v.find("poolminer 1.0.3\n built on Jul 19 2014\n features: x86_64 SSE2 AVX AVX2 XOP\nlibcurl/"));
  EXPECT_EQ('\n', v.back());
}

TEST(option_table, order_and_letters) {
  ASSERT_EQ(24u, option_count);
  EXPECT_STREQ("algo", option_table[0].name);
  EXPECT_STREQ("version", option_table[option_count - 1].name);
  // Strictly ascending names also rule out duplicates. The left side is made a std::string so that
  // the texts are compared, not the pointers.
  for (size_t i = 1; i < option_count; ++i) EXPECT_LT(std::string(option_table[i - 1].name), option_table[i].name);
  // Every short letter of the table is in the short option string, with ':' when it takes an argument.
  const std::string letters = short_options;
  for (size_t i = 0; i < option_count; ++i) {
    const int code = option_table[i].code;
    // A code above 255 does not fit in a single character, so such an option has only its long
    // name.
    if (code > 255) continue;
    const size_t at = letters.find(static_cast<char>(code));
    ASSERT_NE(std::string::npos, at) << option_table[i].name;
    // The test works both ways: a ':' after the letter of an option without an argument fails too.
    // The size check covers a letter at the very end of the string.
    EXPECT_EQ(option_table[i].has_arg, at + 1 < letters.size() && letters[at + 1] == ':') << option_table[i].name;
  }
}

}  // namespace
