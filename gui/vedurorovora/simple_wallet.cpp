/*
 * Creates, opens, stores and closes the wallet object, and asks it for its address and whether the
 * node answers. Generating and opening both go through replace_wallet, then fill the fresh object,
 * and hand it the node address and size limit only once that has worked. Saving and closing share
 * store_wallet, which turns an exception into a printed line and false. Apart from generating and
 * opening, the operations use the wallet pointer directly, so one of those two must have run
 * first.
 */
#include "vedurorovora/simple_wallet.h"

#include <exception>
#include <utility>

#include "vedurorovora/console_message.h"

namespace dravenholt {

simple_wallet::simple_wallet(WalletCallback* callback, const std::string& daemon_address)
    : m_daemon_address(daemon_address), m_callback(callback) {}

void simple_wallet::replace_wallet(const std::string& path) {
  m_wallet_file = path;
  // The new wallet is installed before the old one goes, so the pointer never dangles.
  std::unique_ptr<tools::wallet2> previous(new tools::wallet2());
  // After the swap, previous holds the earlier wallet, or null on the first call, when the reset
  // does nothing.
  std::swap(previous, m_wallet);
  previous.reset();
  // The registration belongs to the wallet object, so it is repeated for each fresh one; without
  // it the block and output events would not reach the WalletCallback.
  m_wallet->set_callback(this);
}

bool simple_wallet::new_wallet(const std::string& path, const std::string& password) {
  try {
    replace_wallet(path);
    m_wallet->generate(path, password);
  } catch (const std::exception& e) {
    message_failure() << "failed to generate new wallet: " << e.what();
    return false;
  } catch (...) {
    message_failure() << "failed to generate new wallet: unknown error";
    return false;
  }
  message_highlight() << "Generated new wallet: " << m_wallet->account().get_public_address_str();
  m_wallet->init(m_daemon_address, WALLET_TX_SIZE_LIMIT);
  const std::string stars(70, '*');
  message_plain() << stars << "\n"
                  << "Your wallet has been generated.\n"
                  << "To start synchronizing with the daemon use \"refresh\" command.\n"
                  << "Use \"help\" command to see the list of available commands.\n"
                  << "Always use \"exit\" command when closing vedurorovora to save\n"
                  << "current session's state. Otherwise, you will possibly need to synchronize \n"
                  << "your wallet again. Your wallet key is NOT under risk anyway.\n"
                  << stars;
  return true;
}

bool simple_wallet::open_wallet(const std::string& path, const std::string& password) {
  try {
    replace_wallet(path);
    // m_wallet_file equals path here, because replace_wallet has just set it.
    m_wallet->load(m_wallet_file, password);
  } catch (const std::exception& e) {
    message_failure() << "failed to load wallet: " << e.what();
    return false;
  } catch (...) {
    message_failure() << "failed to load wallet: unknown error";
    return false;
  }
  message_highlight() << "Opened wallet: " << m_wallet->account().get_public_address_str();
  m_wallet->init(m_daemon_address, WALLET_TX_SIZE_LIMIT);
  return true;
}

bool simple_wallet::close_wallet() {
  // The answer is that of the store alone. m_wallet is not reset, so later calls still find an
  // object, and the next new_wallet or open_wallet releases it.
  m_wallet->deinit();
  return store_wallet();
}

bool simple_wallet::save() {
  // store_wallet has already printed the reason, so a failure adds no second line here.
  if (!store_wallet()) return false;
  message_plain() << "Wallet data saved";
  return true;
}

// Shared by save, close_wallet and transfer. The first two pass the answer on, while transfer
// ignores it.
bool simple_wallet::store_wallet() {
  try {
    m_wallet->store();
  } catch (const std::exception& e) {
    message_failure() << e.what();
    return false;
  } catch (...) {
    message_failure() << "unknown error";
    return false;
  }
  return true;
}

bool simple_wallet::try_connect_to_daemon() {
  bool connected = false;
  try {
    // An exception from the check counts as "not connected", so both kinds of failure end in the
    // same printed line and false.
    connected = m_wallet->check_connection();
  } catch (...) {
    connected = false;
  }
  if (connected) return true;
  message_failure() << "wallet failed to connect to daemon (" << m_daemon_address << "). "
                    << "Daemon either is not started or passed wrong port. "
                    << "Please, make sure that daemon is running or restart the wallet with correct daemon address.";
  return false;
}

std::string simple_wallet::get_address() { return m_wallet->account().get_public_address_str(); }

}  // namespace dravenholt
