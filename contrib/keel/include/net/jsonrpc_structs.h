// The JSON-RPC 2.0 envelope around the node's RPC records: the request (method, params and the
// caller's id), the answer carrying a result and the answer carrying an error.
//
// The id is kept as one whole storage entry, so an answer echoes it with the caller's type: a
// number stays that number, a string that string, an object that object. An envelope that was
// never given an id carries the unsigned number 0.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "serialization/keyvalue_serialization.h"
#include "storages/portable_storage_base.h"

namespace keel {
namespace json_rpc {

// The id of a request that sent null. The document has no null value, so it is kept as a double
// that is not a number, which the JSON writer writes as null.
inline keel::serialization::storage_entry null_id() {
  return keel::serialization::storage_entry(std::numeric_limits<double>::quiet_NaN());
}

template <typename t_param>
struct request {
  std::string jsonrpc;
  std::string method;
  keel::serialization::storage_entry id = uint64_t(0);
  t_param params{};

  KV_MAP_BEGIN()
    KV_MAP_FIELD(jsonrpc)
    KV_MAP_FIELD(id)
    KV_MAP_FIELD(method)
    KV_MAP_FIELD(params)
  KV_MAP_END()
};

struct error {
  int64_t code = 0;
  std::string message;

  KV_MAP_BEGIN()
    KV_MAP_FIELD(code)
    KV_MAP_FIELD(message)
  KV_MAP_END()
};

// Empty types that only pick the form of a response.
struct dummy_error {};
struct dummy_result {};

// Only the two forms below exist: a result with dummy_error, or dummy_result with an error.
template <typename t_param, typename t_error>
struct response;

template <typename t_param>
struct response<t_param, dummy_error> {
  std::string jsonrpc;
  t_param result{};
  keel::serialization::storage_entry id = uint64_t(0);

  KV_MAP_BEGIN()
    KV_MAP_FIELD(jsonrpc)
    KV_MAP_FIELD(id)
    KV_MAP_FIELD(result)
  KV_MAP_END()
};

template <typename t_error>
struct response<dummy_result, t_error> {
  std::string jsonrpc;
  t_error error{};
  keel::serialization::storage_entry id = uint64_t(0);

  KV_MAP_BEGIN()
    KV_MAP_FIELD(jsonrpc)
    KV_MAP_FIELD(id)
    KV_MAP_FIELD(error)
  KV_MAP_END()
};

}  // namespace json_rpc
}  // namespace keel
