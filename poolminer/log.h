// The miner's log writer. Every line carries a system-log priority: 3 error, 5 notice,
// 6 information, 7 debug. The writer does not filter; call sites test --debug or
// --protocol-dump before they write debug and protocol lines.
//
// Lines go to standard error as "[YYYY-MM-DD hh:mm:ss] message", flushed at once, or to the
// system log once log_to_syslog has been switched on. Any thread may write.
#pragma once

#include <functional>
#include <string>

namespace poolminer {

constexpr int LOG_PRIO_ERROR = 3;
constexpr int LOG_PRIO_NOTICE = 5;
constexpr int LOG_PRIO_INFO = 6;
constexpr int LOG_PRIO_DEBUG = 7;

void miner_log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Switches the output to the system log (opened by the caller). Call before any thread starts.
void log_to_syslog(bool on);

// Hands every line (priority, message without time stamp) to the observer instead of the
// output; an empty function restores the output. For tests; set while no thread logs.
using log_observer = std::function<void(int priority, const std::string& message)>;
void set_log_observer(log_observer observer);

}  // namespace poolminer
