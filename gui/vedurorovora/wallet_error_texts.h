// What the front end says about an exception from the wallet library: an error line for the log
// (empty for the errors it expects), the message text printed after "Error: ", and the short
// text that the operation returns. Each function takes the first matching row of its table, so
// every exception, wallet error or not, has a text. Never throws for the exception it is given.
#pragma once

#include <exception>
#include <string>

namespace dravenholt {

struct error_texts {
  std::string log_line;
  std::string message;
  std::string result;
};

// An exception thrown by tools::wallet2::refresh.
error_texts refresh_error_texts(const std::exception_ptr& error);
// An exception thrown by tools::wallet2::transfer.
error_texts transfer_error_texts(const std::exception_ptr& error);

}  // namespace dravenholt
