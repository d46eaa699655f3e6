/*
 * Works out which pool to mine for, the miner's argument list and what a button press means. The
 * functions keep no state: the pool comes from constants or the environment, and the button's
 * state comes in as tags.
 */
#include "app/miner_control.h"

#include <charconv>
#include <cstdlib>

#include "app/network_params.h"
#include "app/wallet_button.h"

namespace gui {

namespace {

const char* const placeholder_password = "x";

}  // namespace

pool_address miner_pool() {
  pool_address pool{pool_host, pool_port};
  const char* v = std::getenv(pool_variable);
  if (!v) return pool;
  const std::string text = v;
  // Splitting at the last colon keeps colons in the host: "[::1]:3333" gives "[::1]" and 3333.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return pool;
  unsigned port = 0;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  const auto r = std::from_chars(first, last, port);
  // The whole rest must be a number from 1 to 65535, so "host:", "host:33x" and "host:70000" all
  // fall back to the default pool.
  if (r.ec != std::errc() || r.ptr != last || port == 0 || port > 65535) return pool;
  return {text.substr(0, colon), static_cast<uint16_t>(port)};
}

std::string pool_url(const pool_address& pool) {
  return "stratum+tcp://" + pool.host + ":" + std::to_string(pool.port);
}

std::string miner_window_title(const pool_address& pool) { return "Dravenholt Miner - " + pool.host; }

std::vector<std::string> miner_arguments(const std::string& address, const std::string& url, long thread_choice) {
  std::vector<std::string> args = {"poolminer", "-a", "cryptonight", "-u", address, "-p", placeholder_password, "-o", url};
  if (thread_choice >= 1) {
    args.push_back("-t");
    args.push_back(std::to_string(thread_choice));
  }
  return args;
}

miner_press miner_press_action(long miner_tag, long wallet_tag) {
  // Tested before the wallet, so a running miner can be stopped even when no wallet is open.
  if (miner_tag == miner_running) return miner_press::stop;
  if (!wallet_is_open(wallet_tag)) return miner_press::no_address;
  return miner_press::start;
}

}  // namespace gui
