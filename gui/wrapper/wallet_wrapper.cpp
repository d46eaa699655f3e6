/*
 * Puts one lock around the application's calls into the wallet front end and forwards the wallet's
 * events to free functions. Each operation holds the lock for its whole length, so a call from
 * another thread waits until a running refresh has ended. The event methods take no lock
 * themselves, because they run inside refresh, on the thread that already holds it.
 */
#include "wrapper/wallet_wrapper.h"

// Being recursive, the mutex lets an event handler call back into the wrapper during a refresh,
// for instance to read a balance; a plain mutex must not be locked twice by one thread.
typedef std::lock_guard<std::recursive_mutex> wallet_guard;

// The front end's constructor only stores the this pointer, so it can be passed before the wrapper
// is fully built. The delegate is handed back unchanged with each event and not used otherwise.
WalletWrapper::WalletWrapper(void* delegate, const std::string& daemon_address)
    : m_wallet(new dravenholt::simple_wallet(this, daemon_address)), m_delegate(delegate) {}

bool WalletWrapper::generate(const std::string& path, const std::string& password) {
  wallet_guard guard(m_lock);
  return m_wallet->new_wallet(path, password);
}

bool WalletWrapper::open(const std::string& path, const std::string& password) {
  wallet_guard guard(m_lock);
  return m_wallet->open_wallet(path, password);
}

bool WalletWrapper::close() {
  wallet_guard guard(m_lock);
  return m_wallet->close_wallet();
}

std::string WalletWrapper::address() {
  wallet_guard guard(m_lock);
  return m_wallet->get_address();
}

bool WalletWrapper::isDaemonRunning() {
  wallet_guard guard(m_lock);
  return m_wallet->try_connect_to_daemon();
}

std::string WalletWrapper::refresh() {
  wallet_guard guard(m_lock);
  return m_wallet->refresh();
}

bool WalletWrapper::save() {
  wallet_guard guard(m_lock);
  return m_wallet->save();
}

std::string WalletWrapper::transfer(const std::vector<std::string>& words) {
  wallet_guard guard(m_lock);
  return m_wallet->transfer(words);
}

std::string WalletWrapper::balance() {
  wallet_guard guard(m_lock);
  return m_wallet->get_balance();
}

// Locked separately from balance(), so another thread's call can come between the two readings.
std::string WalletWrapper::unlockedBalance() {
  wallet_guard guard(m_lock);
  return m_wallet->get_unlocked_balance();
}

// The rows are returned by value and can be read after the lock is released.
std::vector<WalletTransfer> WalletWrapper::transfers() {
  wallet_guard guard(m_lock);
  return m_wallet->get_transfers();
}

// The leading :: picks the global function; without it the name would resolve to this member.
void WalletWrapper::onNewBlock(uint64_t height, const std::string& block_id) {
  ::onNewBlock(m_delegate, height, block_id);
}

void WalletWrapper::onMoneyReceived(uint64_t height, const std::string& tx_id, uint64_t amount, uint64_t out_index) {
  ::onMoneyReceived(m_delegate, height, tx_id, amount, out_index);
}

void WalletWrapper::onMoneySpent(uint64_t height, const std::string& paying_tx_id, uint64_t out_index,
                                 const std::string& spending_tx_id, uint64_t amount) {
  ::onMoneySpent(m_delegate, height, paying_tx_id, out_index, spending_tx_id, amount);
}

void WalletWrapper::onSkipTransaction(uint64_t height, const std::string& tx_id) {
  ::onSkipTransaction(m_delegate, height, tx_id);
}
