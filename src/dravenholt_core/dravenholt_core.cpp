/*
 * Ties the pool, the chain store and the miner into one object and runs them from start-up to
 * shutdown. The data folder read from the command line goes to the pool and the chain store, and
 * idle calls then drive periodic work in all three. Shutdown stops the miner before anything is
 * stored.
 */
#include "dravenholt_core/dravenholt_core.h"

#include <ctime>
#include <exception>
#include <sstream>

#include "common/command_line.h"
#include "misc_log.h"
#include "string_tools.h"

namespace dravenholt {

namespace {

// Wall-clock seconds. The store timer gets its starting point and its later readings from here, so
// both are on one clock.
int64_t now_seconds() { return static_cast<int64_t>(::time(nullptr)); }

}  // namespace

core::core(i_dravenholt_protocol* pprotocol)
    : m_tx_pool(storage_ref()),
      m_blockchain_storage(m_tx_pool),
      m_protocol(nullptr),
      m_miner(this),
      m_store_blockchain_interval(STORE_BLOCKCHAIN_INTERVAL, now_seconds()) {
  // Runs in the body, when m_protocol_stub is already built and can stand in for a null argument.
  set_dravenholt_protocol(pprotocol);
}

void core::set_dravenholt_protocol(i_dravenholt_protocol* pprotocol) {
  // Null selects the built-in stub, so m_protocol is never null once construction ends.
  m_protocol = pprotocol != nullptr ? pprotocol : &m_protocol_stub;
}

void core::set_checkpoints(checkpoints&& chk_pts) { m_blockchain_storage.set_checkpoints(std::move(chk_pts)); }

void core::init_options(boost::program_options::options_description& /*desc*/) {}

bool core::handle_command_line(const boost::program_options::variables_map& vm) {
  m_config_folder = command_line::get_arg(vm, command_line::arg_data_dir);
  return true;
}

bool core::init(const boost::program_options::variables_map& vm) {
  // Must come first: it fills m_config_folder, which both stores read below.
  handle_command_line(vm);
  CHECK_AND_ASSERT_MES(m_tx_pool.init(m_config_folder), false, "Failed to initialize memory pool");
  CHECK_AND_ASSERT_MES(m_blockchain_storage.init(m_config_folder), false, "Failed to initialize blockchain storage");
  if (!m_miner.init(vm)) return false;
  return load_state_data();
}

bool core::load_state_data() { return true; }

bool core::deinit() {
  // A found block calls back into this core, so mining ends before the pool and chain are written.
  m_miner.stop();
  // Both stores are tried; a failure of either is reported.
  const bool pool_stored = m_tx_pool.deinit();
  // Kept in a variable because a direct && would skip this call after a failed pool store.
  const bool chain_stored = m_blockchain_storage.deinit();
  return pool_stored && chain_stored;
}

bool core::on_idle() {
  if (!m_banner_shown.load()) {
    std::ostringstream banner;
    banner << "\n**********************************************************************\n"
           << "The daemon will start synchronizing with the network. It may take up to several hours.\n"
           << "\n"
           << "You can set the level of process detailization* through \"set_log <level>\" command*, where <level> is "
              "between 0 (no details) and 4 (very verbose).\n"
           << "\n"
           << "Use \"help\" command to see the list of available commands.\n"
           << "\n"
           << "Note: in case you need to interrupt the process, use \"exit\" command. Otherwise, the current progress "
              "won't be saved.\n"
           << "**********************************************************************\n";
    LOG_PRINT_L0(banner.str());
    m_banner_shown.exchange(true);
  }
  // Each job has its own wrapper, so one that throws does not hold back those after it.
  run_idle_job("core::on_idle, store blockchain", [this] {
    m_store_blockchain_interval.do_call(now_seconds, [this] { m_blockchain_storage.store_blockchain(); });
  });
  run_idle_job("core::on_idle, miner", [this] { m_miner.on_idle(); });
  run_idle_job("core::on_idle, pool", [this] { m_tx_pool.on_idle(); });
  return true;
}

bool core::get_stat_info(core_stat_info& st_inf) {
  // The figures come from separate calls with no lock held across them, so they need not describe
  // the same moment.
  st_inf.mining_speed = m_miner.get_speed();
  st_inf.alternative_blocks = m_blockchain_storage.get_alternative_blocks_count();
  st_inf.blockchain_height = m_blockchain_storage.get_current_blockchain_height();
  st_inf.tx_pool_size = m_tx_pool.get_transactions_count();
  st_inf.top_block_id_str = keel::string_tools::pod_to_hex(m_blockchain_storage.get_tail_id());
  return true;
}

void core::set_target_blockchain_height(uint64_t target_blockchain_height) {
  // The field is atomic, so threads may set and read it without a lock; it reads 0 until first
  // set.
  m_target_blockchain_height = target_blockchain_height;
}

uint64_t core::get_target_blockchain_height() const { return m_target_blockchain_height; }

}  // namespace dravenholt
