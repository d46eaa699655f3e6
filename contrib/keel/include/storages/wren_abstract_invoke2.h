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
#include "net/wren_protocol_handler_async.h"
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

// The sending side of a typed invoke: stores the request, sends it to the connection with that id
// and, once the invoke ends, calls callback(code, const t_response&, context&) exactly once:
//   - code > 0: the peer's result, with the loaded response;
//   - code <= 0 from the peer or the wren layer (WREN_ERROR_CONNECTION_TIMEDOUT,
//     WREN_ERROR_CONNECTION_DESTROYED, ...): an empty response;
//   - WREN_ERROR_FORMAT: the answer is not a document or does not load; an empty response.
// Returns false when the connection is not there (callback never called) or the invoke was refused
// (callback already called with the code). timeout_ms 0 means the transport's invoke time-out.
template <class t_response, class t_request, class t_callback, class t_transport>
bool async_invoke_remote_command2(const boost::uuids::uuid& connection_id, int command, const t_request& request,
                                  t_transport& transport, t_callback callback, size_t timeout_ms = 0) {
  typedef typename t_transport::handler_type handler_type;
  typedef typename handler_type::connection_context context_type;

  serialization::portable_storage request_storage;
  request.store(request_storage);
  std::string request_body;
  request_storage.store_to_binary(request_body);

  auto response_handler = [callback, command](int code, const std::string& body, context_type& context) {
    t_response response{};
    if (code <= 0) {
      LOG_PRINT_L1("Failed to invoke command " << command << " return code " << code);
      callback(code, response, context);
      return;
    }
    serialization::portable_storage response_storage;
    if (!response_storage.load_from_binary(body)) {
      LOG_ERROR("Failed to load_from_binary on command " << command);
      callback(wren::WREN_ERROR_FORMAT, response, context);
      return;
    }
    if (!response.load(response_storage)) {
      LOG_ERROR("Failed to load the response of command " << command);
      callback(wren::WREN_ERROR_FORMAT, t_response{}, context);
      return;
    }
    callback(code, response, context);
  };

  handler_type* handler = nullptr;
  int result = transport.find_and_lock_connection(connection_id, handler);
  if (result == wren::WREN_OK) result = handler->async_invoke(command, request_body, response_handler, timeout_ms) ? 1 : 0;
  if (result <= 0) {
    LOG_PRINT_L1("Failed to invoke command " << command << " return code " << result);
    return false;
  }
  return true;
}

}  // namespace net_utils
}  // namespace keel
