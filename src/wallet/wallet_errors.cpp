/*
 * Holds the message tables that the error templates index by msg_index, so their order must match
 * the typedefs using them.
 */
#include "wallet/wallet_errors.h"

namespace tools {
namespace error {

const char* const file_error_messages[4] = {
    "file already exists",
    "file not found",
    "failed to read file",
    "failed to save file",
};

const char* const failed_rpc_request_messages[3] = {
    "failed to get blocks",
    "failed to get out indices",
    "failed to get random outs",
};

}  // namespace error
}  // namespace tools
