// The miner button's state machine and the command line the miner child runs with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gui {

enum miner_state : long { miner_stopped = 0, miner_running = 1 };

constexpr const char* start_mining_title = "Start Mining";
constexpr const char* stop_mining_title = "Stop Mining";

// Setting this variable to "host:port" points the miner at another pool (tests use a pool of
// their own on loopback).
constexpr const char* pool_variable = "KESTRELVANE_POOL";

struct pool_address {
  std::string host;
  uint16_t port;
};

// The network's pool, or the variable's pool when it is set and well formed.
pool_address miner_pool();

// "stratum+tcp://host:port".
std::string pool_url(const pool_address& pool);

// "Dravenholt Miner - " and the pool's host.
std::string miner_window_title(const pool_address& pool);

// The miner's command line: "poolminer", the algorithm, the address as the pool user, a
// placeholder password (the pool needs none), the pool URL, and "-t" with the thread count
// only when the thread choice is above 0 (0 leaves the count to the miner).
std::vector<std::string> miner_arguments(const std::string& address, const std::string& url, long thread_choice);

enum class miner_press { stop, no_address, start };

// What a press of the miner button does: stop a running miner; start one only while a wallet
// is open.
miner_press miner_press_action(long miner_tag, long wallet_tag);

}  // namespace gui
