// The node's RPC server: plain JSON URIs, binary ".bin" URIs and JSON-RPC 2.0 over HTTP, served
// from the core, its chain store and miner, and the P2P node's counts.
//
// One object serves every connection on the HTTP server's worker threads, so every handler may
// run beside another; the object holds nothing mutable after init and the core, the store, the
// pool, the miner and the P2P node lock for themselves.
//
// Handlers answer "BUSY" (or the JSON-RPC error -9) while the blockchain file is being stored;
// those that change or depend on a synchronised node refuse also until the protocol handler
// reports the node synchronised. Calls that change state refuse browser requests (see
// is_request_from_page).
#pragma once

#include <cstdint>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "dravenholt_core/dravenholt_core.h"
#include "dravenholt_protocol/dravenholt_protocol_handler.h"
#include "net/http_server_impl_base.h"
#include "net/jsonrpc_structs.h"
#include "p2p/net_node.h"
#include "rpc/core_rpc_server_commands_defs.h"

namespace dravenholt {

// The offset of the pattern in the buffer; 0 when it is not there (or stands at offset 0).
// Never reads outside either.
uint64_t slow_memmem(const void* buffer, uint64_t buffer_length, const void* pattern, uint64_t pattern_length);

class core_rpc_server : public keel::http_server_impl_base<core_rpc_server> {
public:
  typedef keel::net_utils::connection_context_base connection_context;
  typedef p2p::node_server<t_dravenholt_protocol_handler<core>> p2p_node;

  // Both must outlive the server.
  core_rpc_server(core& cr, p2p_node& p2p);

  // "rpc-bind-ip" (default 127.0.0.1) and "rpc-bind-port" (default 23081).
  static void init_options(boost::program_options::options_description& desc);
  bool handle_command_line(const boost::program_options::variables_map& vm);
  // Reads the options and binds; false when the address and port cannot be bound.
  bool init(const boost::program_options::variables_map& vm);

  // False while the blockchain file is being stored.
  bool check_core_busy();
  // False also until the node is synchronised.
  bool check_core_ready();

  // Logs the request, dispatches it through the map and answers 404 for what the map does not
  // handle. Always true.
  bool handle_http_request(const keel::net_utils::http::http_request_info& query_info,
                           keel::net_utils::http::http_response_info& response,
                           connection_context& context) override;
  // False when the URI is not served or the body of a plain URI cannot be decoded; the
  // response is then untouched.
  bool handle_http_request_map(const keel::net_utils::http::http_request_info& query_info,
                               keel::net_utils::http::http_response_info& response, connection_context& context);

  // A request that a web page may have made: it carries an Origin header, or its Host header
  // (when present) names neither the bound address nor localhost (with a wildcard binding, any
  // IPv4 address). Calls that change the node's state answer such requests with 403, against
  // cross-site requests and DNS rebinding.
  bool is_request_from_page(const keel::net_utils::http::http_request_info& query_info) const;

  // Chain, pool and output queries.
  bool on_get_height(const COMMAND_RPC_GET_HEIGHT::request& req, COMMAND_RPC_GET_HEIGHT::response& res,
                     connection_context& cntx);
  bool on_get_info(const COMMAND_RPC_GET_INFO::request& req, COMMAND_RPC_GET_INFO::response& res,
                   connection_context& cntx);
  // Refused (false) when the chain has no block of the ids or the list is over the store's cap.
  bool on_get_blocks(const COMMAND_RPC_GET_BLOCKS_FAST::request& req, COMMAND_RPC_GET_BLOCKS_FAST::response& res,
                     connection_context& cntx);
  // A request over the store's caps is answered "Failed" with no outputs.
  bool on_get_random_outs(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& req,
                          COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& res, connection_context& cntx);
  bool on_get_indexes(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request& req,
                      COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response& res, connection_context& cntx);
  bool on_get_transactions(const COMMAND_RPC_GET_TRANSACTIONS::request& req,
                           COMMAND_RPC_GET_TRANSACTIONS::response& res, connection_context& cntx);

  // Transaction submission and mining control; each always true, the outcome in "status".
  bool on_send_raw_tx(const COMMAND_RPC_SEND_RAW_TX::request& req, COMMAND_RPC_SEND_RAW_TX::response& res,
                      connection_context& cntx);
  bool on_start_mining(const COMMAND_RPC_START_MINING::request& req, COMMAND_RPC_START_MINING::response& res,
                       connection_context& cntx);
  bool on_stop_mining(const COMMAND_RPC_STOP_MINING::request& req, COMMAND_RPC_STOP_MINING::response& res,
                      connection_context& cntx);
  bool on_mining_status(const COMMAND_RPC_MINING_STATUS::request& req, COMMAND_RPC_MINING_STATUS::response& res,
                        connection_context& cntx);

  // JSON-RPC methods. A false result carries its code and message in error_resp.
  bool on_getblockcount(const COMMAND_RPC_GETBLOCKCOUNT::request& req, COMMAND_RPC_GETBLOCKCOUNT::response& res,
                        connection_context& cntx);
  bool on_getblockhash(const std::vector<uint64_t>& req, std::string& res, keel::json_rpc::error& error_resp,
                       connection_context& cntx);
  bool on_getblocktemplate(const COMMAND_RPC_GETBLOCKTEMPLATE::request& req,
                           COMMAND_RPC_GETBLOCKTEMPLATE::response& res, keel::json_rpc::error& error_resp,
                           connection_context& cntx);
  bool on_submitblock(const COMMAND_RPC_SUBMITBLOCK::request& req, COMMAND_RPC_SUBMITBLOCK::response& res,
                      keel::json_rpc::error& error_resp, connection_context& cntx);
  bool on_get_last_block_header(const COMMAND_RPC_GET_LAST_BLOCK_HEADER::request& req,
                                COMMAND_RPC_GET_LAST_BLOCK_HEADER::response& res, keel::json_rpc::error& error_resp,
                                connection_context& cntx);
  bool on_get_block_header_by_hash(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request& req,
                                   COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response& res,
                                   keel::json_rpc::error& error_resp, connection_context& cntx);
  bool on_get_block_header_by_height(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request& req,
                                     COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response& res,
                                     keel::json_rpc::error& error_resp, connection_context& cntx);

  // The header fields of a block. depth counts from the main chain's top and is 0 for a block at
  // or above it; difficulty is the block's own (its cumulative difficulty minus its parent's).
  bool fill_block_header_responce(const block& blk, bool orphan_status, uint64_t height, const crypto::hash& hash,
                                  difficulty_type difficulty, block_header_responce& responce);
  // The sum of the coinbase's outputs (fees included); 0 when it has none.
  static uint64_t get_block_reward(const block& blk);

private:
  core& m_core;
  p2p_node& m_p2p;
  std::string m_port;
  std::string m_bind_ip;
};

}  // namespace dravenholt
