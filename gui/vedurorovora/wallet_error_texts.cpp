#include "vedurorovora/wallet_error_texts.h"

#include "wallet/wallet_errors.h"

namespace dravenholt {

namespace err = tools::error;

// The wallet errors' to_string is not virtual: each handler asks through the class it caught.
error_texts refresh_error_texts(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const err::daemon_busy&) {
    return {"", "daemon is busy. Please try later", "daemon is busy. Please try later"};
  } catch (const err::no_connection_to_daemon&) {
    return {"", "no connection to daemon. Please, make sure daemon is running",
            "no connection to daemon. Please, make sure daemon is running"};
  } catch (const err::wallet_rpc_error& e) {
    return {"Unknown RPC error: " + e.to_string(), "RPC error \"" + std::string(e.what()) + '"', "RPC error"};
  } catch (const err::refresh_error& e) {
    return {"refresh error: " + e.to_string(), e.what(), "refresh error"};
  } catch (const err::wallet_internal_error& e) {
    return {"internal error: " + e.to_string(), "internal error: " + std::string(e.what()), "internal error"};
  } catch (const std::exception& e) {
    return {"unexpected error: " + std::string(e.what()), "unexpected error: " + std::string(e.what()),
            "unexpected error"};
  } catch (...) {
    return {"Unknown error", "unknown error", "unknown error"};
  }
}

}  // namespace dravenholt
