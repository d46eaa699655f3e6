// The pieces of the protocol's log lines: the connection tag, and outside bytes in a form that
// keeps a line short and printable.
#pragma once

#include <cstddef>
#include <string>

#include "net/net_utils_base.h"
#include "string_tools.h"

namespace dravenholt {

// "[1.2.3.4:5678 INC]": the start of every line about one connection.
inline std::string connection_tag(const keel::net_utils::connection_context_base& context) {
  return "[" + keel::net_utils::print_connection_context_short(context) + "]";
}

// A peer's blob in hex, cut after max_bytes bytes with its full length noted, so that a
// megabyte of junk costs one short line.
inline std::string blob_hex_for_log(const std::string& blob, size_t max_bytes = 64) {
  if (blob.size() <= max_bytes) return keel::string_tools::buff_to_hex_nodelimer(blob);
  return keel::string_tools::buff_to_hex_nodelimer(blob.substr(0, max_bytes)) + "...(" +
         std::to_string(blob.size()) + " bytes)";
}

}  // namespace dravenholt
