/*
 * Searches for block nonces on worker threads and hands each find to the handler. start() launches
 * the workers; each copies the shared template under m_template_lock when m_template_number
 * changes, then steps through nonces interleaved with those of the others. A new template, the
 * last resume() and the stop signal change the shared state first and wake sleeping workers after.
 * on_idle() renews the template and turns the shared hash count into a rate. Extra messages go
 * into templates by an index that moves on with accepted blocks and is kept in the data folder.
 */
#include "dravenholt_core/miner.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <iomanip>
#include <iostream>
#include <numeric>
#include <sstream>
#include <thread>

#include "common/command_line.h"
#include "crypto/crypto.h"
#include "crypto/random.h"
#include "dravenholt_core/account_address.h"
#include "dravenholt_core/blob_hashing.h"
#include "file_io_utils.h"
#include "misc_log.h"
#include "storages/portable_storage_template_helper.h"
#include "string_encoding.h"
#include "string_tools.h"
#include "time_helper.h"

namespace dravenholt {

namespace {

const command_line::arg_descriptor<std::string> arg_extra_messages = {
    "extra-messages-file", "Specify file for extra messages to include into coinbase transactions", "", true};
const command_line::arg_descriptor<std::string> arg_start_mining = {"start-mining", "Specify wallet address to mining for",
                                                                    "", true};
const command_line::arg_descriptor<uint32_t> arg_mining_threads = {"mining-threads", "Specify mining threads count", 0,
                                                                   true};

constexpr char CONFIG_FILENAME[] = "miner_conf.json";
constexpr size_t HASHRATE_HISTORY_SIZE = 19;
// Both periods are upper bounds on a sleep: wake_threads() ends it early once the awaited change
// has come.
constexpr std::chrono::milliseconds PAUSED_POLL{100};
constexpr std::chrono::milliseconds NO_TEMPLATE_POLL{1000};

int64_t wall_clock_seconds() { return static_cast<int64_t>(::time(nullptr)); }

// More threads than this only share the same cores, each with its own 2 MiB scratchpad.
size_t thread_count_cap() { return 4 * static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

// The defaults are the real slow hash and a real boost thread; the constructor accepts hooks with
// other functions in their place.
miner::hooks::hooks()
    : pow_hash([](const block& b, crypto::hash& h, uint64_t height) { return get_block_longhash(b, h, height); }),
      start_thread([](const boost::thread_attributes& attrs, std::function<void()> body) {
        return boost::thread(attrs, std::move(body));
      }) {}

// Starts from the nonce already in bl and leaves the found one there. UINT32_MAX itself is not
// tried, so a block that starts with it fails at once. The search runs on the calling thread and
// does not look at the stop flag.
bool miner::find_nonce_for_given_block(block& bl, const difficulty_type& diffic, uint64_t height) {
  for (; bl.nonce != UINT32_MAX; ++bl.nonce) {
    crypto::hash h;
    if (!get_block_longhash(bl, h, height)) return false;  // a block without a binary form
    if (check_hash(h, diffic)) return true;
  }
  return false;
}

// The handler is not owned. It must outlive the workers, which call it until stop() has joined
// them.
miner::miner(i_miner_handler* handler, hooks h) : m_handler(handler), m_hooks(std::move(h)) {}

// The workers run on this object, so they must be joined before its members go away.
miner::~miner() { stop(); }

void miner::init_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_extra_messages);
  command_line::add_arg(desc, arg_start_mining);
  command_line::add_arg(desc, arg_mining_threads);
}

// Only records settings; mining itself begins in on_synchronized(), and only if an address was
// given here. False means that the message file could not be loaded or the address could not be
// read.
bool miner::init(const boost::program_options::variables_map& vm) {
  if (command_line::has_arg(vm, command_line::arg_data_dir))
    m_config_folder = command_line::get_arg(vm, command_line::arg_data_dir);

  if (command_line::has_arg(vm, arg_extra_messages)) {
    const std::string file_name = command_line::get_arg(vm, arg_extra_messages);
    std::string content;
    CHECK_AND_ASSERT_MES(keel::file_io_utils::load_file_to_string(file_name, content), false,
                         "Failed to load file with extra messages: " << file_name);
    std::vector<std::string> lines;
    // A final line break yields one more, empty line: "a\n" gives "a" and "". begin may then equal
    // the content's length, which substr accepts.
    for (size_t begin = 0;;) {
      const size_t end = content.find('\n', begin);
      lines.push_back(content.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
      if (end == std::string::npos) break;
      begin = end + 1;
    }
    // One slot for each line, blank or not, so the stored index keeps pointing at the same line:
    // in "x", "", "y" the last message stays at index 2. A line that decodes to "0" also leaves
    // its slot empty.
    m_extra_messages.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      keel::string_tools::trim(lines[i]);
      if (lines[i].empty()) continue;
      std::string message = keel::string_encoding::base64_decode(lines[i]);
      if (message != "0") m_extra_messages[i] = std::move(message);
    }

    // Keeps its default index if the file is missing or does not parse.
    miner_config config;
    if (m_config_folder.empty()) {
      LOG_PRINT_L0("No data folder given: " << CONFIG_FILENAME
                                            << " is not read, the extra messages start from the first");
    } else {
      std::string json;
      keel::serialization::portable_storage storage;
      if (keel::file_io_utils::load_file_to_string(m_config_folder + "/" + CONFIG_FILENAME, json) &&
          storage.load_from_json(json))
        config.load(storage);
    }
    m_extra_message_index = config.current_extra_message_index;
    LOG_PRINT_L0("Loaded " << m_extra_messages.size() << " extra messages, current index "
                           << config.current_extra_message_index);
  }

  if (!command_line::has_arg(vm, arg_start_mining)) return true;
  const std::string address_text = command_line::get_arg(vm, arg_start_mining);
  account_public_address address;
  CHECK_AND_ASSERT_MES(get_account_address_from_str(address, address_text), false,
                       "Target account address " << address_text << " has wrong format, starting daemon canceled");
  {
    std::lock_guard<std::recursive_mutex> guard(m_template_lock);
    m_mining_address = address;
  }
  // One thread unless told otherwise. A given count is checked only in start(), which refuses 0
  // and anything above the cap.
  m_thread_count = 1;
  m_mine_on_sync = true;
  if (command_line::has_arg(vm, arg_mining_threads)) m_thread_count = command_line::get_arg(vm, arg_mining_threads);
  return true;
}

bool miner::start(const account_public_address& adr, size_t threads_count, const boost::thread_attributes& attrs) {
  // Held to the end, so stop() cannot join a half-filled list of threads.
  std::lock_guard<std::recursive_mutex> threads_guard(m_threads_lock);
  CHECK_AND_ASSERT_MES(!is_mining(), false, "Starting miner but it's already started");
  // Not implied by the test above: send_stop_signal() makes is_mining() false at once, while the
  // threads remain until stop() joins them.
  CHECK_AND_ASSERT_MES(m_threads.empty(), false, "Unable to start miner because there are active mining threads");
  CHECK_AND_ASSERT_MES(threads_count != 0, false, "Unable to start miner with 0 threads");
  // An unknown number of hardware threads counts as 1, so the cap is then 4; with 8 hardware
  // threads it is 32.
  const size_t cap = thread_count_cap();
  CHECK_AND_ASSERT_MES(threads_count <= cap, false,
                       "Unable to start miner with " << threads_count << " threads: the limit is " << cap
                                                     << " (4 x the hardware threads)");
  CHECK_AND_ASSERT_MES(crypto::check_key(adr.m_spend_public_key) && crypto::check_key(adr.m_view_public_key), false,
                       "Unable to start miner: the address keys are not curve points");

  {
    std::lock_guard<std::recursive_mutex> guard(m_template_lock);
    m_mining_address = adr;
    m_start_nonce = crypto::rand<uint32_t>();
  }
  // The workers use this as their nonce step, so it must be set before the first of them runs.
  m_thread_count = static_cast<uint32_t>(threads_count);
  // Comes after the address is set, since the template is built for it. If none can be had, the
  // workers wait until one is set.
  if (m_template_number == 0) request_block_template();

  // Both resets must precede the launch: workers number themselves from 0, and one that found
  // m_stop still raised would leave at once.
  m_thread_index = 0;
  m_stop = 0;
  for (size_t i = 0; i < threads_count; ++i) {
    try {
      m_threads.push_back(m_hooks.start_thread(attrs, [this] { worker_thread(); }));
    } catch (const std::exception& e) {
      const size_t started = m_threads.size();
      // All or nothing: the workers already running are told to stop and joined before the list is
      // cleared, so a later start() finds no leftovers.
      send_stop_signal();
      for (boost::thread& th : m_threads) th.join();
      m_threads.clear();
      LOG_ERROR("Failed to start mining thread " << i + 1 << " of " << threads_count << ": " << e.what()
                                                 << "; stopped the " << started << " already started");
      return false;
    }
  }
  LOG_PRINT_L0("Mining has started with " << threads_count << " threads, good luck!");
  return true;
}

// Must not be called from a worker, which would then wait for itself. With no threads running it
// joins nothing, so repeated calls and the destructor's call do no harm.
bool miner::stop() {
  send_stop_signal();
  std::lock_guard<std::recursive_mutex> threads_guard(m_threads_lock);
  for (boost::thread& th : m_threads) th.join();
  const size_t finished = m_threads.size();
  m_threads.clear();
  LOG_PRINT_L0("Mining has been stopped, " << finished << " finished");
  return true;
}

// Only asks: it returns without waiting, and a worker in the middle of a hash finishes that hash
// first.
void miner::send_stop_signal() {
  m_stop = 1;
  wake_threads();
}

bool miner::is_mining() const { return m_stop == 0; }

// m_hashrate keeps its last value after a stop, so the flag decides whether it still counts.
uint64_t miner::get_speed() const { return is_mining() ? m_hashrate.load() : 0; }

uint32_t miner::get_threads_count() const { return m_thread_count; }

account_public_address miner::get_mining_address() const {
  std::lock_guard<std::recursive_mutex> guard(m_template_lock);
  return m_mining_address;
}

// Workers compare numbers, not contents, so even an identical template sends them to a new random
// start nonce. Number 0 stands for no template yet.
bool miner::set_block_template(const block& bl, const difficulty_type& diffic, uint64_t height) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_template_lock);
    m_template = bl;
    m_difficulty = diffic;
    m_height = height;
    ++m_template_number;
    m_start_nonce = crypto::rand<uint32_t>();
  }
  // Done after the lock is released, so a woken worker does not run straight into it.
  wake_threads();
  return true;
}

bool miner::request_block_template() {
  blobdata extra_nonce;
  const uint64_t index = m_extra_message_index;
  // An index past the end leaves the extra nonce empty: with 3 messages, index 3 and above add
  // none.
  if (index < m_extra_messages.size()) extra_nonce = m_extra_messages[static_cast<size_t>(index)];
  // Copied out first, so m_template_lock is not held by this method during the handler's call.
  const account_public_address address = get_mining_address();

  block bl;
  difficulty_type difficulty = 0;
  uint64_t height = 0;
  CHECK_AND_ASSERT_MES(m_handler->get_block_template(bl, address, difficulty, height, extra_nonce), false,
                       "Failed to get_block_template(), stopping mining");
  return set_block_template(bl, difficulty, height);
}

// With no mining there is nothing to refresh, and that counts as success.
bool miner::on_block_chain_update() {
  if (!is_mining()) return true;
  return request_block_template();
}

bool miner::on_idle() {
  // run_idle_job catches what the job throws, so do_call still records the run and a failed
  // refresh waits a full interval before the next try.
  m_template_timer.do_call(wall_clock_seconds, [this] {
    run_idle_job("miner::on_idle, template refresh", [this] {
      if (is_mining()) request_block_template();
    });
  });
  m_hashrate_timer.do_call(wall_clock_seconds, [this] { run_idle_job("miner::on_idle, hash-rate merge", [this] { merge_hr(); }); });
  return true;
}

// Computes hashes per second since the last merge. The 1 added to the divisor rules out a division
// by zero within one tick: 500 hashes in 10000 ms give 500000 / 10001, cut down to 49.
void miner::merge_hr() {
  const uint64_t now = keel::misc_utils::tick_count_ms();
  // Both exchanges come before the early return, so the first call and calls while stopped still
  // begin a new period, and old hashes do not swell the next rate.
  const uint64_t hashes = m_hash_count.exchange(0);
  const uint64_t last = m_last_hashrate_merge_time.exchange(now);
  if (last == 0 || !is_mining()) return;

  // Formed in 64 bits: across a wrap of the 32-bit tick the divisor is huge and the rate 0.
  const uint64_t rate = hashes * 1000 / (now + 1 - last);
  m_hashrate = rate;
  std::lock_guard<std::recursive_mutex> guard(m_hashrates_lock);
  m_hashrate_history.push_back(rate);
  if (m_hashrate_history.size() > HASHRATE_HISTORY_SIZE) m_hashrate_history.pop_front();
  if (m_print_hashrate) {
    const uint64_t total = std::accumulate(m_hashrate_history.begin(), m_hashrate_history.end(), uint64_t(0));
    const float mean = static_cast<float>(total) / static_cast<float>(m_hashrate_history.size());
    // A stream of its own keeps the number format from sticking to std::cout.
    std::ostringstream line;
    line << "hashrate: " << std::fixed << std::setprecision(4) << mean << "\n";
    std::cout << line.str() << std::flush;
  }
}

void miner::do_print_hashrate(bool do_hr) { m_print_hashrate = do_hr; }

// Returns without waiting: workers notice the count between hashes, so one may still finish its
// current hash.
void miner::pause() {
  std::lock_guard<std::recursive_mutex> guard(m_pause_lock);
  if (++m_pause_count == 1 && is_mining()) LOG_PRINT_L2("MINING PAUSED");
}

void miner::resume() {
  {
    std::lock_guard<std::recursive_mutex> guard(m_pause_lock);
    // Left at -1, the count would look like a pause to the workers, and the next pause() would
    // bring it to 0 and set them going.
    if (--m_pause_count < 0) {
      m_pause_count = 0;
      LOG_PRINT_RED_L0("Unexpected miner::resume() called");
    }
    // Another caller's pause is still in force.
    if (m_pause_count != 0) return;
    if (is_mining()) LOG_PRINT_L2("MINING RESUMED");
  }
  wake_threads();
}

// If mining is already under way, start() refuses and nothing changes.
void miner::on_synchronized() {
  if (!m_mine_on_sync) return;
  boost::thread_attributes attrs;
  attrs.set_stack_size(thread_stack_size);
  start(get_mining_address(), m_thread_count, attrs);
}

void miner::wake_threads() {
  // Taking the lock orders the change before a sleeper's next test of it.
  { std::lock_guard<std::mutex> guard(m_wake_lock); }
  m_wake.notify_all();
}

// The deadline is on the steady clock, so setting the wall clock does not stretch the sleep.
// Callers do not learn why it ended and must test their conditions again.
template <class pred_t>
void miner::wait_for(std::chrono::milliseconds period, pred_t&& done) {
  std::unique_lock<std::mutex> guard(m_wake_lock);
  m_wake.wait_until(guard, std::chrono::steady_clock::now() + period, std::forward<pred_t>(done));
}

void miner::store_config() {
  if (m_config_folder.empty()) {
    LOG_PRINT_L1("No data folder given: " << CONFIG_FILENAME << " is not written");
    return;
  }
  // Two workers may have blocks accepted close together. The index is read under the lock, so the
  // later writer does not put back an older value.
  std::lock_guard<std::mutex> guard(m_config_store_lock);
  miner_config config;
  config.current_extra_message_index = m_extra_message_index;
  std::string json;
  keel::serialization::store_t_to_json(config, json);
  const std::string path = m_config_folder + "/" + CONFIG_FILENAME;
  if (!keel::file_io_utils::save_string_to_file(path, json)) LOG_ERROR("Failed to store miner state to " << path);
}

bool miner::worker_thread() {
  const uint32_t index = m_thread_index++;
  LOG_PRINT_L0("Miner thread was started [" << index << "]");
  keel::log_space::log_singletone::set_thread_log_prefix("[miner " + std::to_string(index) + "]");
  uint32_t nonce = 0;
  uint32_t local_template_number = 0;
  block b;
  difficulty_type local_diff = 0;
  uint64_t local_height = 0;
  try {
    // Stop, pause and template are looked at once per round, so the delay in reacting is at most
    // about one hash or the handling of a found block.
    while (m_stop == 0) {
      if (m_pause_count != 0) {
        wait_for(PAUSED_POLL, [this] { return m_stop != 0 || m_pause_count == 0; });
        continue;
      }
      // Compared without the lock, so a round with an unchanged template does no locking here.
      if (m_template_number != local_template_number) {
        // Number, template and start nonce are read together: set_block_template changes them
        // under the same lock.
        std::lock_guard<std::recursive_mutex> guard(m_template_lock);
        b = m_template;
        local_diff = m_difficulty;
        local_height = m_height;
        local_template_number = m_template_number;
        // With start nonce 1000 and 4 threads, worker 1 tries 1001, 1005, 1009 and so on, while
        // worker 2 begins at 1002.
        nonce = m_start_nonce + index;
      }
      if (local_template_number == 0) {
        LOG_PRINT_L2("Block template not set yet");
        wait_for(NO_TEMPLATE_POLL, [this] { return m_stop != 0 || m_template_number != 0; });
        continue;
      }

      b.nonce = nonce;
      crypto::hash h;
      if (m_hooks.pow_hash(b, h, local_height) && check_hash(h, local_diff)) {
        // Moved on before the handler runs, because the core asks for the next template while
        // handling the block, and that template must carry the next message. It is taken back if
        // the block is not accepted.
        ++m_extra_message_index;
        LOG_PRINT_GREEN("Found block for difficulty: " << local_diff, 0);
        bool accepted = false;
        // A throwing handler counts as not accepted, and the worker goes on mining.
        try {
          accepted = m_handler->handle_block_found(b);
        } catch (const std::exception& e) {
          LOG_ERROR("Found block handling failed: " << e.what());
        }
        if (accepted)
          store_config();
        else
          --m_extra_message_index;
      }
      // Unsigned, so past UINT32_MAX the search wraps round and carries on from the low nonces.
      nonce += m_thread_count;
      ++m_hash_count;
    }
  } catch (const std::exception& e) {
    // The thread's first slow hash allocates its scratchpad; without memory it cannot mine.
    LOG_ERROR("Miner thread [" << index << "] ended: " << e.what());
    return false;
  }
  LOG_PRINT_L0("Miner thread stopped [" << index << "]");
  return true;
}

}  // namespace dravenholt
