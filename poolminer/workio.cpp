/*
 * Runs the two loops that link a mining pool to the hashing threads. One takes requests from
 * workio_slot and answers them over HTTP or, for shares, over stratum; the other keeps the stratum
 * connection open, reads its lines and publishes new jobs. They share miner_state: stratum_active
 * picks the transport, and an empty item from the stratum loop ends the request loop. Failed
 * logins, fetches and submits go through retry_after_failure, with a failure counter per task.
 */
#include "poolminer/workio.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "poolminer/log.h"
#include "poolminer/protocol.h"

namespace poolminer {

namespace {

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool get_work(miner_state& m, CURL* curl, WorkRequest& request) {
  int failures = 0;
  for (;;) {
    auto work = std::make_unique<MinerWork>();
    const auto start = std::chrono::steady_clock::now();
    json_ptr getjob = build_getjob_request(m.get_login_id());
    json_ptr reply = getjob ? json_rpc2_request(m, curl, getjob.get(), nullptr, 0, 0) : nullptr;
    // Tested after the call but before the reply, so a switch made meanwhile wins even over a job
    // that arrived.
    if (m.opts.stratum_active) {
      // The pool moved us to stratum: an empty record sends the thread to the stratum job.
      request.requester->queue.push(work);
      return true;
    }
    if (reply && decode_job(m, json_object_get(reply.get(), "result"), work.get())) {
      if (m.opts.debug)
        miner_log(LOG_PRIO_DEBUG, "DEBUG: got new work in %d ms", static_cast<int>(milliseconds_since(start)));
      request.requester->queue.push(work);
      return true;
    }
    if (!retry_after_failure(m.opts, failures, "json_rpc_call failed, terminating workio thread",
                             "getwork failed, retry after %d seconds"))
      return false;
  }
}

}  // namespace

bool retry_after_failure(const settings& s, int& failures, const char* give_up, const char* retry) {
  // With retries at 2, the first two failures are counted and retried, and the third finds 2 >= 2
  // and gives up. A negative limit never gives up.
  if (s.retries >= 0 && failures >= s.retries) {
    miner_log(LOG_PRIO_ERROR, "%s", give_up);
    return false;
  }
  // At -1 the counter stays put, so endless retrying cannot overflow it.
  if (s.retries != -1) ++failures;
  // The caller's text is the format itself, so it must hold exactly one integer conversion, for
  // the pause.
  miner_log(LOG_PRIO_ERROR, retry, s.retry_pause);
  std::this_thread::sleep_for(std::chrono::seconds(s.retry_pause));
  return true;
}

bool submit_upstream_work(miner_state& m, CURL* curl, const MinerWork& share) {
  int failures = 0;
  for (;;) {
    // Checked again on each attempt, since a share can go stale during a retry pause. A discarded
    // share counts as handled, so the thread goes on.
    if (m.is_stale(share)) {
      if (m.opts.debug) miner_log(LOG_PRIO_DEBUG, "DEBUG: stale work detected, discarding");
      return true;
    }
    // Read once per attempt, so the text and the transport agree even if the mode changes
    // meanwhile.
    const bool stratum = m.opts.stratum_active;
    const std::string text = build_submit_request(m.get_login_id(), share, stratum);
    if (stratum) {
      // A sent line ends the task without waiting for the pool's verdict; incoming lines are read
      // by stratum_thread.
      if (!text.empty() && stratum_send_line(m.stratum, m.opts, text)) return true;
      miner_log(LOG_PRIO_ERROR, "submit_upstream_work stratum_send_line failed");
    } else {
      json_error_t error;
      json_ptr request(text.empty() ? nullptr : json_loads(text.c_str(), 0, &error));
      json_ptr reply = request ? json_rpc2_request(m, curl, request.get(), nullptr, 0, 0) : nullptr;
      // A reply ends the task even when it is a rejection. Without a result object or a string
      // status the lookups give null and the share is reported as not accepted.
      if (reply) {
        json_t* result = json_object_get(reply.get(), "result");
        json_t* status = json_object_get(result, "status");
        json_t* reason = json_object_get(result, "reject-reason");
        const bool accepted = json_is_string(status) && std::string(json_string_value(status)) == "OK";
        report_share_result(m, accepted, &share, json_is_string(reason) ? json_string_value(reason) : nullptr);
        return true;
      }
      miner_log(LOG_PRIO_ERROR, "submit_upstream_work json_rpc_call failed");
    }
    if (!retry_after_failure(m.opts, failures, "...terminating workio thread", "...retry after %d seconds"))
      return false;
  }
}

void workio_thread(miner_state& m) {
  curl_handle curl(curl_easy_init());
  if (!curl) {
    miner_log(LOG_PRIO_ERROR, "CURL initialization failed");
    return;
  }
  bool running = true;
  if (!m.opts.stratum_active) {
    // The lock is held through the retries, so others that take it wait until the login succeeds
    // or gives up. Giving up skips the loop below and goes straight to the freeze.
    std::lock_guard<std::mutex> lock(m.login_lock);
    int failures = 0;
    while (running && !pool_login(m, curl.get()))
      running = retry_after_failure(m.opts, failures, "...terminating workio thread", "...retry after %d seconds");
  }
  while (running) {
    std::unique_ptr<WorkRequest> request = m.workio_slot.queue.pop();
    if (!request) break;
    // A submit request without a share, or a kind not listed here, ends the thread.
    if (request->kind == GET_WORK)
      running = get_work(m, curl.get(), *request);
    else if (request->kind == SUBMIT_WORK && request->work)
      running = submit_upstream_work(m, curl.get(), *request->work);
    else
      running = false;
  }
  m.workio_slot.queue.freeze();
}

void take_stratum_job(miner_state& m, int64_t time) {
  MinerWork job;
  {
    // The caller must not hold job_lock, because this mutex is not recursive.
    std::lock_guard<std::mutex> lock(m.stratum.job_lock);
    job = m.stratum.job_work;
  }
  m.replace_current_work(job, time);
}

void restart_all_threads(miner_state& m) {
  for (int i = 0; i < m.opts.thread_count; ++i) m.restart_flags[i].value.store(1, std::memory_order_relaxed);
}

void stratum_thread(miner_state& m) {
  std::unique_ptr<std::string> url = m.stratum_slot.queue.pop();
  if (!url) return;
  m.stratum.url = *url;
  miner_log(LOG_PRIO_INFO, "Starting Stratum on %s", url->c_str());

  while (miner_run) {
    int failures = 0;
    while (miner_run && !stratum_is_open(m.stratum)) {
      {
        std::lock_guard<std::mutex> lock(m.current_work_lock);
        // Zero makes the first job after a reconnect count as fresh even when it is the same job
        // as before.
        m.current_work_time = 0;
      }
      restart_all_threads(m);
      if (stratum_open(m.stratum, m.opts, m.stratum.url) && stratum_subscribe(m.stratum) &&
          stratum_login(m, m.opts.user, m.opts.pass))
        break;
      stratum_close(m.stratum);
      if (!retry_after_failure(m.opts, failures, "...terminating workio thread", "...retry after %d seconds")) {
        // The empty item ends workio_thread too, which then freezes its queue.
        m.workio_slot.queue.push(std::unique_ptr<WorkRequest>());
        return;
      }
    }

    if (!stratum_is_open(m.stratum)) break;  // told to stop while reconnecting

    bool new_job = false;
    {
      std::lock_guard<std::mutex> lock(m.current_work_lock);
      // Decided in an inner scope so that job_lock is free again before take_stratum_job locks it.
      bool fresh;
      {
        std::lock_guard<std::mutex> job_lock(m.stratum.job_lock);
        fresh = !m.stratum.job_work.job_id.empty() &&
                (m.current_work_time == 0 || !same_job(m.stratum.job_work, m.current_work));
      }
      if (fresh) {
        take_stratum_job(m, now_seconds());
        new_job = true;
      }
    }
    if (new_job) {
      miner_log(LOG_PRIO_INFO, "Stratum detected new block");
      // Raised after current_work is replaced, so a thread that restarts finds the new job.
      restart_all_threads(m);
    }

    std::optional<std::string> line;
    if (!stratum_has_data(m.stratum, m.stratum.idle_timeout))
      miner_log(LOG_PRIO_ERROR, "Stratum connection timed out");
    else
      line = stratum_recv_line(m.stratum, m.opts);
    if (!line) {
      stratum_close(m.stratum);
      miner_log(LOG_PRIO_ERROR, "Stratum connection interrupted");
      continue;
    }
    // A job changed by this line is picked up by the comparison on the next pass.
    if (!stratum_dispatch_notification(m, *line)) handle_stratum_reply(m, *line);
  }
}

}  // namespace poolminer
