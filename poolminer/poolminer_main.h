// The miner's entry point and its start-up sequence.
#pragma once

#include "poolminer/state.h"

namespace poolminer {

// Runs the whole miner in the calling process with a command line as if "poolminer" had been
// started with it. Returns 0 once every hashing thread and then the work-I/O thread have
// ended, 1 when start-up fails. Option errors, --help and --version end the process.
int poolminer_main(int argc, char** argv);

// Reads the command line and then the configuration file's entries into the settings, and
// checks what start-up needs (a URL unless benchmarking). Not ok: what the process must do.
option_result read_options(settings& s, int argc, char** argv);

// Start-up after the options: threads, queues and arrays, then the joins. The stratum thread
// is left running (its handle stays in m.stratum_slot). Returns as poolminer_main does.
int start_miner(miner_state& m);

}  // namespace poolminer
