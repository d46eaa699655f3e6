// Typed wren commands: records in, records out, as portable-storage documents in the bodies.
//
// Record types have a key map (serialization/keyvalue_serialization.h): store() and load().
// load() fails only on a present value that cannot be read into its field (absent keys leave the
// value-initialised field); a body that fails to load is never half-used: the handler or the
// callback does not see its record.
#pragma once

#include <string>

#include "misc_log.h"
#include "net/wren_protocol_defs.h"
#include "storages/portable_storage.h"

namespace keel {
namespace net_utils {

// The receiving side of a typed invoke: parses the request body, calls
// handler(command, request&, response&, context&) and writes the response record into
// response_body. Returns the handler's result; WREN_ERROR_FORMAT (handler not called) when the
// body is not a document or does not load as t_request; WREN_ERROR_CONNECTION when the response
// cannot be written.
template <class t_request, class t_response, class t_handler, class t_context>
int buff_to_t_adapter(int command, const std::string& request_body, std::string& response_body,
                      t_handler&& handler, t_context& context) {
  serialization::portable_storage request_storage;
  if (!request_storage.load_from_binary(request_body)) {
    LOG_ERROR("Failed to load_from_binary in command " << command);
    return wren::WREN_ERROR_FORMAT;
  }
  t_request request{};
  if (!request.load(request_storage)) {
    LOG_ERROR("Failed to load the request of command " << command);
    return wren::WREN_ERROR_FORMAT;
  }
  t_response response{};
  const int result = handler(command, request, response, context);
  serialization::portable_storage response_storage;
  response.store(response_storage);
  if (!response_storage.store_to_binary(response_body)) {
    LOG_ERROR("Failed to store_to_binary in command" << command);
    return wren::WREN_ERROR_CONNECTION;
  }
  return result;
}

// The receiving side of a typed notification: parses the body and calls
// handler(command, request&, context&), returning its result. A body that is not a document or
// does not load as t_request is dropped: WREN_ERROR_FORMAT, handler not called.
template <class t_request, class t_handler, class t_context>
int buff_to_t_adapter(int command, const std::string& body, t_handler&& handler, t_context& context) {
  serialization::portable_storage storage;
  if (!storage.load_from_binary(body)) {
    LOG_ERROR("Failed to load_from_binary in notify " << command);
    return wren::WREN_ERROR_FORMAT;
  }
  t_request request{};
  if (!request.load(storage)) {
    LOG_ERROR("Failed to load the body of notify " << command);
    return wren::WREN_ERROR_FORMAT;
  }
  return handler(command, request, context);
}

}  // namespace net_utils
}  // namespace keel
