// The built-in miner: CPU threads that search nonces for the core's block templates.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/thread/thread.hpp>

#include "dravenholt_core/difficulty.h"
#include "dravenholt_core/dravenholt_basic.h"
#include "dravenholt_core/interval_timer.h"
#include "serialization/keyvalue_serialization.h"

namespace dravenholt {

// What the miner needs from the node. Both calls may come from any mining thread at the same
// time as from the threads that drive the miner, and are made with no miner lock held.
class i_miner_handler {
public:
  // A block whose proof-of-work hash meets its template's difficulty. True when the node took
  // it into the main chain; the node refreshes the miner's template before it returns.
  virtual bool handle_block_found(block& b) = 0;
  // Fills b with a template whose miner transaction pays adr and carries ex_nonce (possibly
  // empty), with the difficulty it must meet and its height. False when none can be made.
  virtual bool get_block_template(block& b, const account_public_address& adr, difficulty_type& diffic,
                                  uint64_t& height, const blobdata& ex_nonce) = 0;

protected:
  ~i_miner_handler() = default;  // never owned through the interface
};

class miner {
public:
  // The stored part of the miner's state, kept in "miner_conf.json" in the data folder.
  struct miner_config {
    uint64_t current_extra_message_index = 0;  // the message the next template carries

    KV_MAP_BEGIN()
    KV_MAP_FIELD(current_extra_message_index)
    KV_MAP_END()
  };

  // Where the miner meets the system: the proof-of-work hash and the creation of a thread. The
  // defaults are the slow hash and boost::thread; tests put in fakes.
  struct hooks {
    // The hash of the block at the height; a false result counts as a hash that meets nothing.
    std::function<bool(const block&, crypto::hash&, uint64_t)> pow_hash;
    // Starts body on a new thread; throws (boost::thread_resource_error) when it cannot.
    std::function<boost::thread(const boost::thread_attributes&, std::function<void()>)> start_thread;

    hooks();
  };

  // Tries nonces upwards from the block's own until its proof-of-work hash for the height meets
  // the difficulty; true with that nonce left in the block. The nonce 2^32 - 1 is never tried:
  // false when the search reaches it (at once when the block starts there). Single-threaded,
  // with no time limit; the calling thread's first slow hash allocates its scratchpad and
  // throws std::bad_alloc when it cannot.
  static bool find_nonce_for_given_block(block& bl, const difficulty_type& diffic, uint64_t height);

  // The stack every caller gives a mining thread.
  static constexpr size_t thread_stack_size = 5 * 1024 * 1024;

  // handler must outlive the miner.
  explicit miner(i_miner_handler* handler, hooks h = hooks());
  // Stops and joins the mining threads; never call it from one of them.
  ~miner();
  miner(const miner&) = delete;
  miner& operator=(const miner&) = delete;

  // Adds "extra-messages-file", "start-mining" and "mining-threads" to the group.
  static void init_options(boost::program_options::options_description& desc);
  // Reads those options once, before any mining starts: the extra messages, the next message's
  // index from "miner_conf.json" in the "data-dir" folder, and the address and thread count
  // that on_synchronized mines with. False, with an error line, when the messages file cannot
  // be read or the address does not parse.
  bool init(const boost::program_options::variables_map& vm);

  // Starts threads_count mining threads (each with the attributes) paying adr. Refused with an
  // error line and no change at all when already mining, when threads of an earlier run are
  // still listed (after send_stop_signal, until stop), for a count of 0 or above the cap, and
  // for an address whose keys are not curve points. When a thread cannot be created the ones
  // already running are stopped and joined, and the result is false.
  bool start(const account_public_address& adr, size_t threads_count, const boost::thread_attributes& attrs);
  // Stops the mining threads and waits for each; true. Never from a mining thread, nor with a
  // lock held that handle_block_found takes: a thread inside it is waited for.
  bool stop();
  // Asks the threads to end without waiting for them.
  void send_stop_signal();
  bool is_mining() const;
  // Hashes per second measured at the last merge while mining, else 0.
  uint64_t get_speed() const;
  uint32_t get_threads_count() const;
  account_public_address get_mining_address() const;

  // Installs a template; the threads take it at their next nonce, from a new random start.
  bool set_block_template(const block& bl, const difficulty_type& diffic, uint64_t height);
  // Asks the handler for a template for the mining address and the next extra message, and
  // installs it; false, with the old template kept, when the handler has none. The threads
  // keep mining on what they have: this may run on a mining thread inside handle_block_found.
  bool request_block_template();
  bool on_block_chain_update();
  // The periodic work: a template refresh while mining (5 s) and the hash-rate merge (2 s).
  // Calls must not overlap; a job that throws is logged and stays on its interval.
  bool on_idle();
  // Turns the hashes counted since the last merge into a rate.
  void merge_hr();
  // Print the mean of the recent rates to standard output at each merge.
  void do_print_hashrate(bool do_hr);
  // Nested: mining threads idle until every pause has its resume.
  void pause();
  void resume();
  // Starts mining with the address and thread count of init when "start-mining" was given.
  void on_synchronized();

private:
  // Body of each mining thread.
  bool worker_thread();
  void store_config();
  // Sleeps for the period, or less when woken with done() true.
  template <class pred_t>
  void wait_for(std::chrono::milliseconds period, pred_t&& done);
  void wake_threads();

  std::atomic<uint32_t> m_stop{1};
  mutable std::recursive_mutex m_template_lock;  // m_template, m_difficulty, m_height, m_mining_address
  block m_template;
  std::atomic<uint32_t> m_template_number{0};  // 0: no template yet
  std::atomic<uint32_t> m_start_nonce{0};
  difficulty_type m_difficulty = 0;
  uint64_t m_height = 0;
  std::atomic<uint32_t> m_thread_index{0};
  std::atomic<uint32_t> m_thread_count{0};  // also every thread's nonce step
  std::atomic<int32_t> m_pause_count{0};
  std::recursive_mutex m_pause_lock;
  std::list<boost::thread> m_threads;
  std::recursive_mutex m_threads_lock;  // held by start and stop for their whole run
  i_miner_handler* m_handler;
  account_public_address m_mining_address{};
  interval_timer m_template_timer{5};
  interval_timer m_hashrate_timer{2};
  std::vector<blobdata> m_extra_messages;
  std::atomic<uint64_t> m_extra_message_index{0};  // miner_config's field, shared by the threads
  std::mutex m_config_store_lock;                 // one writer of "miner_conf.json" at a time
  std::string m_config_folder;                    // the data folder; empty: the file is not used
  std::atomic<uint64_t> m_last_hashrate_merge_time{0};
  std::atomic<uint64_t> m_hash_count{0};
  std::atomic<uint64_t> m_hashrate{0};
  std::recursive_mutex m_hashrates_lock;
  std::list<uint64_t> m_hashrate_history;  // oldest first, at most 19
  std::atomic<bool> m_print_hashrate{false};
  bool m_mine_on_sync = false;
  hooks m_hooks;
  // Lets stop, resume and a new template cut the threads' sleeps short.
  std::mutex m_wake_lock;
  std::condition_variable m_wake;
};

}  // namespace dravenholt
