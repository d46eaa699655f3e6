// Outside bytes into a wren connection's receive path. The first byte sets the size of the
// blocks the rest arrives in, the second whether the handshake is complete. Every input must end
// in dispatched packets, a wait for more, or a refusal; the buffer never holds more than the
// connection's limit; and a response that nobody awaits must close.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storages/wren_abstract_invoke2.h"
#include "serialization/keyvalue_serialization.h"
#include "wren/wren_test_support.h"

namespace {

using wren_tests::handler_fixture;
using keel::net_utils::connection_context_base;

struct fuzz_record {
  std::string text;
  uint64_t number = 0;
  KV_MAP_BEGIN()
    KV_MAP_FIELD(text)
    KV_MAP_FIELD(number)
  KV_MAP_END()
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const bool handshaken = data[1] & 1;
  data += 2;
  size -= 2;

  int delivered = 0;  // outlives the fixture, whose release delivers a cancel
  handler_fixture f;
  f.config.m_max_packet_size = 4096;
  f.config.m_max_packet_size_before_handshake = 512;
  if (handshaken) f.handler->set_handshake_complete();
  // Requests go through the typed adapters, as the node's do.
  f.commands.m_invoke_hook = [](int command, const std::string& body, std::string& out, connection_context_base& ctx) {
    return keel::net_utils::buff_to_t_adapter<fuzz_record, fuzz_record>(
        command, body, out,
        [](int, fuzz_record& request, fuzz_record& response, connection_context_base&) {
          response = request;
          return 1;
        },
        ctx);
  };
  // One pending invoke, so that some responses have somewhere to go.
  keel::wren::async_protocol_handler<connection_context_base>* handler = nullptr;
  if (f.config.find_and_lock_connection(f.context.m_connection_id, handler) != keel::wren::WREN_OK) abort();
  handler->async_invoke(1003, "", [&delivered](int, const std::string&, connection_context_base&) { ++delivered; },
                        60000);

  const uint64_t limit = f.handler->max_packet_size();
  for (size_t at = 0; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    const bool accepted = f.handler->handle_recv(data + at, n);
    if (f.handler->buffered_size() > limit) abort();
    if (!accepted) break;
  }
  if (delivered > 1) abort();
  return 0;
}
