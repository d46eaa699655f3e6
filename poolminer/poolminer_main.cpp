/*
 * Turns a command line into a running miner and waits for its threads. Command-line options are
 * applied first and configuration entries second, through the same apply_option, and start-up then
 * works from the finished settings. libcurl is initialised, the process optionally moves to the
 * background and the arrays are allocated before the first thread exists. The threads share one
 * miner_state, and the joins of the hashing threads and then of the work-I/O thread decide when
 * the miner is done.
 */
#include "poolminer/poolminer_main.h"

#include <curl/curl.h>
#include <getopt.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "poolminer/hashing.h"
#include "poolminer/log.h"
#include "poolminer/workio.h"

namespace poolminer {

namespace {

// Signal handlers may only make async-signal-safe calls: the lines go out with write(2).
void write_stderr(const char* text) {
  const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Installed only in background mode. SIGHUP is reported and the process carries on; SIGINT and
// SIGTERM leave through _exit, which runs no exit handlers or destructors and so is allowed inside
// a handler.
void on_signal(int sig) {
  switch (sig) {
    case SIGHUP:
      write_stderr("SIGHUP received\n");
      break;
    case SIGINT:
      write_stderr("SIGINT received, exiting\n");
      ::_exit(0);
    case SIGTERM:
      write_stderr("SIGTERM received, exiting\n");
      ::_exit(0);
  }
}

// Looks up each table option by its long name in the configuration object, so entries apply in
// table order, not file order. An option with an argument needs a JSON string, so 4 must be
// written as "4"; a switch needs true. Other values, false included, are logged and passed over,
// while a failing apply_option ends the pass.
option_result apply_config(settings& s) {
  if (!s.config || !json_is_object(s.config.get())) return option_result::ok;
  json_ptr config = std::move(s.config);  // an entry may not load another configuration
  for (size_t i = 0; i < option_count; ++i) {
    const option_def& opt = option_table[i];
    if (opt.code == 'c') continue;
    json_t* value = json_object_get(config.get(), opt.name);
    if (!value) continue;
    option_result r = option_result::ok;
    if (opt.has_arg && json_is_string(value)) {
      const std::string arg = json_string_value(value);
      r = apply_option(s, opt.code, arg.c_str());
    } else if (!opt.has_arg && json_is_true(value)) {
      r = apply_option(s, opt.code, "");
    } else {
      miner_log(LOG_PRIO_ERROR, "JSON option %s invalid", opt.name);
    }
    if (r != option_result::ok) return r;
  }
  s.config = std::move(config);
  return option_result::ok;
}

template <typename Body>
bool start_thread(std::thread& thread, Body body, const char* failure, int index) {
  try {
    thread = std::thread(body);
    return true;
  } catch (const std::system_error&) {
    // Surplus printf arguments are ignored, so a failure text without %d may be given the index
    // too.
    miner_log(LOG_PRIO_ERROR, failure, index);
    return false;
  }
}

}  // namespace

option_result read_options(settings& s, int argc, char** argv) {
  std::vector<option> long_options;
  for (size_t i = 0; i < option_count; ++i)
    long_options.push_back({option_table[i].name, option_table[i].has_arg ? required_argument : no_argument, nullptr,
                            option_table[i].code});
  // getopt_long finds the end of the table by this all-zero entry.
  long_options.push_back({nullptr, 0, nullptr, 0});

  s.user.clear();
  s.pass.clear();
  optind = 0;  // a fresh scan, also when called again in one process
  for (;;) {
    const int code = getopt_long(argc, argv, short_options, long_options.data(), nullptr);
    if (code == -1) break;
    const option_result r = code == '?' ? option_result::usage_error : apply_option(s, code, optarg);
    if (r != option_result::ok) return r;
  }
  if (optind < argc) {
    std::fprintf(stderr, "%s: unsupported non-option argument '%s'\n", argv[0], argv[optind]);
    return option_result::usage_error;
  }
  const option_result r = apply_config(s);
  if (r != option_result::ok) return r;

  s.json_rpc2_mode = true;
  miner_log(LOG_PRIO_INFO, "Using JSON-RPC 2.0");
  if (!s.benchmark && !s.url) {
    std::fprintf(stderr, "%s: no URL supplied\n", argv[0]);
    return option_result::usage_error;
  }
  // Credentials already given as one string win; otherwise user "u" and password "p" become "u:p".
  if (!s.userpass) s.userpass = s.user + ":" + s.pass;
  return option_result::ok;
}

int start_miner(miner_state& m) {
  settings& s = m.opts;
  const bool ssl = s.benchmark || (s.url && s.url->compare(0, 6, "https:") == 0);
  if (curl_global_init(ssl ? CURL_GLOBAL_ALL : CURL_GLOBAL_NOTHING) != CURLE_OK) {
    miner_log(LOG_PRIO_ERROR, "CURL initialization failed");
    return 1;
  }

  // The fork has to come before any thread starts, because a child process keeps only the thread
  // that called fork. The parent exits at once and the child goes on in its own session.
  if (s.background) {
    const pid_t pid = ::fork();
    if (pid < 0) std::exit(1);
    if (pid > 0) std::exit(0);
    if (::setsid() < 0) miner_log(LOG_PRIO_ERROR, "setsid() failed (errno = %d)", errno);
    if (::chdir("/") < 0) miner_log(LOG_PRIO_ERROR, "chdir() failed (errno = %d)", errno);
    ::signal(SIGHUP, on_signal);
    ::signal(SIGINT, on_signal);
    ::signal(SIGTERM, on_signal);
  }

  const long processors = ::sysconf(_SC_NPROCESSORS_CONF);
  s.processor_count = processors < 1 ? 1 : static_cast<int>(processors);
  if (s.thread_count == 0) s.thread_count = s.processor_count;

  if (s.use_syslog) {
    ::openlog("poolminer", LOG_PID, LOG_USER);
    log_to_syslog(true);
  }

  m.allocate_thread_arrays();

  if (!start_thread(m.workio_slot.thread, [&m] { workio_thread(m); }, "workio thread create failed", 0)) return 1;
  if (s.stratum_allowed) {
    if (!start_thread(m.stratum_slot.thread, [&m] { stratum_thread(m); }, "stratum thread create failed", 0))
      return 1;
    if (s.stratum_active) m.stratum_slot.queue.push(std::make_unique<std::string>(*s.url));
  }
  for (auto& slot : m.miner_slots) {
    // The lambda copies this pointer, since the loop variable slot is gone after the pass while
    // the thread still needs its slot.
    miner_slot* p = slot.get();
    if (!start_thread(slot->thread, [&m, p] { miner_thread(m, *p); }, "thread %d create failed", p->index)) return 1;
  }
  miner_log(LOG_PRIO_INFO, "%d miner threads started, using '%s' algorithm.", s.thread_count, "cryptonight");

  miner_threads_running = 1;
  for (auto& slot : m.miner_slots) slot->thread.join();
  m.workio_slot.thread.join();
  miner_threads_running = 0;
  miner_log(LOG_PRIO_INFO, "workio thread dead, exiting.");
  return 0;
}

int poolminer_main(int argc, char** argv) {
  // Lives until the process ends: the stratum thread is never joined and may still use it.
  miner_state* m = new miner_state();
  const option_result r = read_options(m->opts, argc, argv);
  if (r != option_result::ok) finish_option(r);
  return start_miner(*m);
}

}  // namespace poolminer
