// The URI map: which URI reaches which handler, with the body format of each (JSON, the
// document's binary form, JSON-RPC 2.0) and the HTTP outcome of every failure.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "misc_log.h"
#include "rpc/core_rpc_server.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"
#include "time_helper.h"

namespace dravenholt {

namespace {

namespace http = keel::net_utils::http;
using keel::serialization::portable_storage;
using keel::serialization::storage_entry;
typedef core_rpc_server::connection_context context_t;

const char JSON_MIME[] = "application/json";
// Same type as JSON_MIME with a leading space, for the header field; the binary answers use one
// text, with the space, for both places.
const char JSON_FIELD[] = " application/json";
const char BINARY_MIME[] = " application/octet-stream";

// Assigned from the literals, so no string is built per answer.
void set_content_type(http::http_response_info& response, const char* mime, const char* field) {
  response.m_mime_type.assign(mime);
  response.m_header.m_content_type.assign(field);
}

// The timing line is composed only at level 2; below it the clock is not read at all. Should
// the level be raised during a call, its line shows zeros for the stages not timed.
class stage_clock {
public:
  stage_clock() : m_on(keel::log_space::level_enabled(2)), m_start(now()) {}
  // m_on is fixed when the call begins, so the ticks of one call are either all real or all 0. A
  // mix would wrap the unsigned differences in the timing line, as in 0 - 5000.
  uint64_t now() const { return m_on ? keel::misc_utils::get_tick_count() : 0; }
  // The tick count taken when the call began.
  uint64_t start() const { return m_start; }

private:
  // Must stay declared before m_start: members are initialised in this order, and the initialiser
  // of m_start calls now(), which reads m_on.
  bool m_on;
  uint64_t m_start;
};

// The refusal has no body, also for a JSON-RPC call, which then gets no error envelope, just the
// 403.
void answer_forbidden(http::http_response_info& response) {
  response.m_status_code = 403;
  response.m_status_text = "Forbidden";
  response.m_body.clear();
}

// The command cannot be deduced from such a pointer, so each caller names it, and the compiler
// then checks that the handler takes exactly that command's request and response.
template <class t_command>
using plain_handler = bool (core_rpc_server::*)(const typename t_command::request&, typename t_command::response&,
                                                context_t&);

// After a false handler result the body stays empty and 500 goes out.
template <class t_command>
bool finish_plain(core_rpc_server& server, plain_handler<t_command> handler, const char* handler_name,
                  const typename t_command::request& req, http::http_response_info& response, context_t& context,
                  typename t_command::response& res) {
  if (!(server.*handler)(req, res, context)) {
    LOG_ERROR("Failed to " << handler_name << "()");
    response.m_status_code = 500;
    response.m_status_text = "Internal Server Error";
    return false;
  }
  return true;
}

// Decodes the body into a request, runs the handler and stores its response as JSON. The result
// says whether the request was answered at all, not whether the handler succeeded; false is kept
// for a body that cannot be decoded.
template <class t_command>
bool serve_json_uri(core_rpc_server& server, plain_handler<t_command> handler, const char* handler_name,
                    const http::http_request_info& query, http::http_response_info& response, context_t& context) {
  const stage_clock clock;
  const uint64_t t0 = clock.start();
  portable_storage ps;
  typename t_command::request req{};
  // Two steps can fail: reading the text into the storage, and filling the request's fields from
  // it. The response has not been touched yet, so the caller is free to answer in its own way.
  if (!ps.load_from_json(query.m_body) || !req.load(ps)) {
    // Outside text: escaped and cut, so it cannot forge or flood log lines.
    LOG_ERROR("Failed to parse json: \r\n" << http::text_for_log(query.m_body));
    return false;
  }
  const uint64_t t1 = clock.now();
  typename t_command::response res{};
  // True although the handler failed: the 500 is already set, and false would have the caller
  // answer 404 instead.
  if (!finish_plain<t_command>(server, handler, handler_name, req, response, context, res)) return true;
  const uint64_t t2 = clock.now();
  keel::serialization::store_t_to_json(res, response.m_body, 0, true, true);
  const uint64_t t3 = clock.now();
  set_content_type(response, JSON_MIME, JSON_FIELD);
  // The three figures are decoding, the handler and storing the answer, in that order.
  LOG_PRINT_L2(query.m_uri << " processed with " << t1 - t0 << "/" << t2 - t1 << "/" << t3 - t2 << "ms");
  return true;
}

// Takes the same steps and gives the same results as serve_json_uri, with the binary form on both
// sides. The handlers do not know which of the two called them; the format is settled by the map
// alone.
template <class t_command>
bool serve_binary_uri(core_rpc_server& server, plain_handler<t_command> handler, const char* handler_name,
                      const http::http_request_info& query, http::http_response_info& response, context_t& context) {
  const stage_clock clock;
  const uint64_t t0 = clock.start();
  portable_storage ps;
  typename t_command::request req{};
  if (!ps.load_from_binary(query.m_body) || !req.load(ps)) {
    // Only the size is logged, as the body is raw bytes rather than text.
    LOG_ERROR("Failed to parse bin body data, body size=" << query.m_body.size());
    return false;
  }
  const uint64_t t1 = clock.now();
  typename t_command::response res{};
  if (!finish_plain<t_command>(server, handler, handler_name, req, response, context, res)) return true;
  const uint64_t t2 = clock.now();
  portable_storage out;
  // The response is first laid out in a storage of its own and then written out as bytes; ps still
  // holds the request.
  res.store(out);
  out.store_to_binary(response.m_body);
  const uint64_t t3 = clock.now();
  set_content_type(response, BINARY_MIME, BINARY_MIME);
  LOG_PRINT_L2(query.m_uri << "() processed with " << t1 - t0 << "/" << t2 - t1 << "/" << t3 - t2 << "ms");
  return true;
}

// Error answers are JSON like every other JSON-RPC answer.
void answer_jsonrpc_error(http::http_response_info& response, const storage_entry& id, int64_t code,
                          const std::string& message) {
  // The HTTP status is left as it is, so a failed method differs from a successful one only in the
  // JSON. The parse error, which also sends 400, sets that status before calling this.
  keel::json_rpc::response<keel::json_rpc::dummy_result, keel::json_rpc::error> answer;
  answer.jsonrpc = "2.0";
  answer.id = id;
  answer.error.code = code;
  answer.error.message = message;
  keel::serialization::store_t_to_json(answer, response.m_body, 0, true, true);
  set_content_type(response, JSON_MIME, JSON_FIELD);
}

// One method call: the envelope is read from the already parsed document. call(params, result,
// error) gives the handler's result; without an error object a failure is -32603.
template <class t_params, class t_result, class t_call>
void serve_method(const char* method_name, bool has_error_object, portable_storage& ps,
                  const http::http_request_info& query, http::http_response_info& response,
                  const stage_clock& clock, t_call call) {
  // The clock was started by serve_json_rpc before the body was parsed, so the first figure in the
  // timing line covers parsing and the method lookup too.
  const uint64_t t0 = clock.start();
  keel::json_rpc::request<t_params> req{};
  // Fills the id and the params together from the envelope. On failure the answer carries whatever
  // id the load had put into req by then.
  if (!req.load(ps)) {
    answer_jsonrpc_error(response, req.id, -32602, "Invalid params");
    return;
  }
  const uint64_t t1 = clock.now();
  keel::json_rpc::response<t_result, keel::json_rpc::dummy_error> answer;
  answer.jsonrpc = "2.0";
  keel::json_rpc::error error;
  // The handler writes directly into the answer's result. When it returns false the whole answer
  // is dropped, so a half-filled result is never sent.
  if (!call(req.params, answer.result, error)) {
    // Without an error object nothing has filled error, so its code and message cannot be used and
    // the fixed pair goes out.
    if (!has_error_object)
      answer_jsonrpc_error(response, req.id, -32603, "Internal error");
    else
      answer_jsonrpc_error(response, req.id, error.code, error.message);
    return;
  }
  // The handler never sees the id, so it joins the answer only now, without a copy.
  answer.id = std::move(req.id);
  // req.id has been moved from at this point; the error answers above, which still need it, have
  // all returned by now.
  const uint64_t t2 = clock.now();
  keel::serialization::store_t_to_json(answer, response.m_body, 0, true, true);
  const uint64_t t3 = clock.now();
  set_content_type(response, JSON_MIME, JSON_FIELD);
  LOG_PRINT_L2(query.m_uri << "[" << method_name << "] processed with " << t1 - t0 << "/" << t2 - t1 << "/" << t3 - t2
                           << "ms");
}

// Parses the body once, finds the method's name and passes the same storage on to serve_method,
// which reads the typed params from it. Each path writes some answer, so there is no result to
// return.
void serve_json_rpc(core_rpc_server& server, const http::http_request_info& query, http::http_response_info& response,
                    context_t& context) {
  const stage_clock clock;
  portable_storage ps;
  std::vector<std::string> nulls;
  // A failure here is the one JSON-RPC error sent with HTTP 400. No id could be read, so 0 is
  // answered; the cast to uint64_t picks the integer alternative of storage_entry explicitly.
  if (!keel::serialization::json::load_from_json(query.m_body, ps, nulls)) {
    response.m_status_code = 400;
    response.m_status_text = "Bad Request";
    answer_jsonrpc_error(response, uint64_t(0), -32700, "Parse error");
    return;
  }
  // The id is read ahead of the method because the "Method not found" answer needs it and never
  // loads an envelope. The empty string is the starting value for a request that has no id.
  storage_entry id = std::string();
  // An id that is merely absent is not listed in nulls and keeps the starting value; only an
  // explicit null is turned into a null id.
  if (!ps.get_value("id", id, nullptr) && std::find(nulls.begin(), nulls.end(), "id") != nulls.end()) {
    // A null id is answered with null; in the document, the envelope's own read takes it too.
    id = keel::json_rpc::null_id();
    ps.set_value("id", id, nullptr);
  }
  storage_entry method_entry;
  // Also refuses a method that is a number or another non-string, which is what keeps the std::get
  // below from throwing.
  if (!ps.get_value("method", method_entry, nullptr) || !std::holds_alternative<std::string>(method_entry)) {
    answer_jsonrpc_error(response, uint64_t(0), -32600, "Invalid Request");
    return;
  }
  // Compared as a view: a length test settles most misses without reading the text.
  const std::string_view method = std::get<std::string>(method_entry);

  // Each branch names the params and result types and wraps the handler in a lambda of the one
  // shape serve_method calls. Capturing by reference is fine because the lambda runs before
  // serve_method returns. This handler takes no error object, hence the false and the ignored last
  // argument.
  if (method == "getblockcount") {
    serve_method<COMMAND_RPC_GETBLOCKCOUNT::request, COMMAND_RPC_GETBLOCKCOUNT::response>(
        "getblockcount", false, ps, query, response, clock, [&](const auto& p, auto& r, keel::json_rpc::error&) {
          return server.on_getblockcount(p, r, context);
        });
  } else if (method == "on_getblockhash") {
    // The name clients send includes the "on_" prefix here, unlike the other methods, so it has to
    // stay as it is. Params and result are a plain array and a plain string instead of records.
    serve_method<std::vector<uint64_t>, std::string>(
        "on_getblockhash", true, ps, query, response, clock,
        [&](const auto& p, auto& r, keel::json_rpc::error& e) { return server.on_getblockhash(p, r, e, context); });
  } else if (method == "getblocktemplate") {
    serve_method<COMMAND_RPC_GETBLOCKTEMPLATE::request, COMMAND_RPC_GETBLOCKTEMPLATE::response>(
        "getblocktemplate", true, ps, query, response, clock,
        [&](const auto& p, auto& r, keel::json_rpc::error& e) { return server.on_getblocktemplate(p, r, e, context); });
  } else if (method == "submitblock") {
    // Tested before the params are read, so a refused request never reaches the core.
    if (server.is_request_from_page(query)) return answer_forbidden(response);
    serve_method<COMMAND_RPC_SUBMITBLOCK::request, COMMAND_RPC_SUBMITBLOCK::response>(
        "submitblock", true, ps, query, response, clock,
        [&](const auto& p, auto& r, keel::json_rpc::error& e) { return server.on_submitblock(p, r, e, context); });
  } else if (method == "getlastblockheader") {
    serve_method<COMMAND_RPC_GET_LAST_BLOCK_HEADER::request, COMMAND_RPC_GET_LAST_BLOCK_HEADER::response>(
        "getlastblockheader", true, ps, query, response, clock,
        [&](const auto& p, auto& r, keel::json_rpc::error& e) {
          return server.on_get_last_block_header(p, r, e, context);
        });
  } else if (method == "getblockheaderbyhash") {
    // Reaches side blocks as well as the main chain, whereas the lookup by height below goes
    // through the main chain's ids.
    serve_method<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request, COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response>(
        "getblockheaderbyhash", true, ps, query, response, clock,
        [&](const auto& p, auto& r, keel::json_rpc::error& e) {
          return server.on_get_block_header_by_hash(p, r, e, context);
        });
  } else if (method == "getblockheaderbyheight") {
    serve_method<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request, COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response>(
        "getblockheaderbyheight", true, ps, query, response, clock,
        [&](const auto& p, auto& r, keel::json_rpc::error& e) {
          return server.on_get_block_header_by_height(p, r, e, context);
        });
  } else {
    // No envelope was loaded on this path, so the id read at the top is echoed, a null one
    // included.
    answer_jsonrpc_error(response, id, -32601, "Method not found");
  }
}

}  // namespace

// URIs are matched whole and case-sensitively. True means that the response is complete, be it a
// result, a 403 or a 500; false leaves the answer to handle_http_request.
bool core_rpc_server::handle_http_request_map(const http::http_request_info& query_info,
                                              http::http_response_info& response, connection_context& context) {
  typedef core_rpc_server s;
  // Compared as a view: a length test settles most misses without reading the text.
  const std::string_view uri = query_info.m_uri;
  if (uri == "/getheight")
    return serve_json_uri<COMMAND_RPC_GET_HEIGHT>(*this, &s::on_get_height, "on_get_height", query_info, response,
                                                  context);
  if (uri == "/getblocks.bin")
    return serve_binary_uri<COMMAND_RPC_GET_BLOCKS_FAST>(*this, &s::on_get_blocks, "on_get_blocks", query_info,
                                                         response, context);
  if (uri == "/get_o_indexes.bin")
    return serve_binary_uri<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES>(*this, &s::on_get_indexes, "on_get_indexes",
                                                                       query_info, response, context);
  if (uri == "/getrandom_outs.bin")
    return serve_binary_uri<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS>(*this, &s::on_get_random_outs,
                                                                        "on_get_random_outs", query_info, response,
                                                                        context);
  if (uri == "/gettransactions")
    return serve_json_uri<COMMAND_RPC_GET_TRANSACTIONS>(*this, &s::on_get_transactions, "on_get_transactions",
                                                        query_info, response, context);
  // Gathers the URIs that change the node's state behind a single page check. Another such URI
  // belongs in this condition, or it would be served to web pages.
  if (uri == "/sendrawtransaction" || uri == "/start_mining" || uri == "/stop_mining") {
    // Comes before the body is decoded, so a refused request costs no parsing and cannot end as a
    // 404 for a malformed body.
    if (is_request_from_page(query_info)) {
      answer_forbidden(response);
      return true;
    }
    if (uri == "/sendrawtransaction")
      return serve_json_uri<COMMAND_RPC_SEND_RAW_TX>(*this, &s::on_send_raw_tx, "on_send_raw_tx", query_info,
                                                     response, context);
    if (uri == "/start_mining")
      return serve_json_uri<COMMAND_RPC_START_MINING>(*this, &s::on_start_mining, "on_start_mining", query_info,
                                                      response, context);
    // Reached without a test of its own because only "/stop_mining" is left. A fourth URI added to
    // the outer condition needs its own branch above, or it would stop the miner.
    return serve_json_uri<COMMAND_RPC_STOP_MINING>(*this, &s::on_stop_mining, "on_stop_mining", query_info, response,
                                                   context);
  }
  if (uri == "/mining_status")
    return serve_json_uri<COMMAND_RPC_MINING_STATUS>(*this, &s::on_mining_status, "on_mining_status", query_info,
                                                     response, context);
  if (uri == "/getinfo")
    return serve_json_uri<COMMAND_RPC_GET_INFO>(*this, &s::on_get_info, "on_get_info", query_info, response, context);
  if (uri == "/json_rpc") {
    // Malformed JSON and unknown methods are answered inside, so this URI never falls through to
    // the 404.
    serve_json_rpc(*this, query_info, response, context);
    return true;
  }
  return false;
}

}  // namespace dravenholt
