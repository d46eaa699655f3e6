// A periodic job's gate: the job runs when more than the interval has passed since it last ran.
#pragma once

#include <cstdint>
#include <exception>

#include "misc_log.h"

namespace dravenholt {

class interval_timer {
public:
  explicit interval_timer(int64_t interval_seconds, int64_t last_run = 0)
      : m_interval(interval_seconds), m_last_run(last_run) {}

  // Runs job when due by the clock's reading; the last run becomes the clock's reading after
  // the job. A clock set back before the last run also counts as due, so a job is never
  // stalled by it.
  template <class clock_t, class job_t>
  bool do_call(clock_t&& clock, job_t&& job) {
    const int64_t now = clock();
    if (now >= m_last_run && now - m_last_run <= m_interval) return false;
    job();
    m_last_run = clock();
    return true;
  }

private:
  int64_t m_interval;
  int64_t m_last_run;
};

// Runs one periodic job; a job that throws is logged and comes back at its next turn, so one
// failure never stops the housekeeping.
template <class job_t>
void run_idle_job(const char* name, job_t&& job) {
  try {
    job();
  } catch (const std::exception& e) {
    LOG_ERROR("Exception at [" << name << "], what=" << e.what());
  } catch (...) {
    LOG_ERROR("Exception at [" << name << "], generic exception \"...\"");
  }
}

}  // namespace dravenholt
