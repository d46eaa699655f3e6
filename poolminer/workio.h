// The two threads between the pool and the hashing threads. The stratum thread owns the
// stratum connection: it connects and logs in, reads every line, turns new jobs into
// current_work and raises the restart flags. The work-I/O thread serves the hashing threads'
// requests: it hands in shares and, over HTTP, fetches jobs.
#pragma once

#include <curl/curl.h>

#include "poolminer/state.h"

namespace poolminer {

// Thread bodies. The work-I/O thread freezes its queue when it ends; an empty item on that
// queue ends it.
void workio_thread(miner_state& m);
void stratum_thread(miner_state& m);

// Makes current_work a copy of the connection's job, with the given time. The caller holds
// current_work_lock.
void take_stratum_job(miner_state& m, int64_t time);
// Raises every hashing thread's restart flag.
void restart_all_threads(miner_state& m);

// The retry rule: after the failure-th failure of a task, either logs give_up and returns
// false, or logs retry (with the pause), sleeps the retry pause and returns true.
bool retry_after_failure(const settings& s, int& failures, const char* give_up, const char* retry);

// Hands in one share, retrying by the rule; false when the rule gives up.
bool submit_upstream_work(miner_state& m, CURL* curl, const MinerWork& share);

}  // namespace poolminer
