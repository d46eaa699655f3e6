// Doubles for the wren tests and the wren fuzz target: an endpoint that records what is sent, a commands handler that
// records what arrives, packet builders, and a handler fixture without sockets.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/uuid/random_generator.hpp>

#include "foundation/eventually.h"
#include "net/net_utils_base.h"
#include "net/wren_protocol_handler_async.h"

namespace wren_tests {

using keel::net_utils::connection_context_base;
typedef keel::wren::async_protocol_handler<connection_context_base> handler_t;
typedef keel::wren::async_protocol_handler_config<connection_context_base> config_t;

// Returns the raw header bytes followed by the body, ready for handler_fixture::feed. The header's
// size field comes from the body's real length; flags, version and return code are then
// overwritten with the arguments, so a test can build packets that make_request_header alone would
// not give.
inline std::string make_packet(int command, const std::string& body, bool expects_response,
                               uint32_t flags = keel::wren::WREN_PACKET_REQUEST, uint32_t version = 1,
                               int32_t return_code = 0) {
  keel::wren::wren_header header = keel::wren::make_request_header(command, body.size(), expects_response);
  header.m_flags = flags;
  header.m_protocol_version = version;
  header.m_return_code = return_code;
  return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + body;
}

// The return code defaults to 1, the same value recording_commands::invoke returns by default.
inline std::string make_response(int command, const std::string& body, int32_t return_code = 1) {
  return make_packet(command, body, false, keel::wren::WREN_PACKET_RESPONSE, 1, return_code);
}

// The header's fields unpacked (the packed ones cannot bind to references), and the body.
struct sent_packet {
  struct fields {
    uint64_t m_signature;
    uint64_t m_body_size;
    uint8_t m_expects_response;
    uint32_t m_command;
    int32_t m_return_code;
    uint32_t m_flags;
    uint32_t m_protocol_version;
  } header;
  std::string body;
};

// Splits a byte stream of whole packets; false when it does not end on a packet boundary.
inline bool split_packets(const std::string& stream, std::vector<sent_packet>& packets) {
  size_t at = 0;
  while (at + sizeof(keel::wren::wren_header) <= stream.size()) {
    // Copied out because the stream has no alignment guarantee for a header.
    keel::wren::wren_header wire;
    std::memcpy(&wire, stream.data() + at, sizeof(wire));
    at += sizeof(wire);
    sent_packet packet;
    // Filled by position, so this list must follow the order of sent_packet::fields. Swapping two
    // members of the same type, such as flags and version, would still compile.
    packet.header = {wire.m_signature,   wire.m_body_size, wire.m_expects_response,     wire.m_command,
                     wire.m_return_code, wire.m_flags,     wire.m_protocol_version};
    // Compared with the bytes left rather than as at + size, which could wrap for a huge declared
    // size. With 5 declared and 3 left, the stream is cut short.
    if (stream.size() - at < packet.header.m_body_size) return false;
    packet.body = stream.substr(at, packet.header.m_body_size);
    at += packet.header.m_body_size;
    packets.push_back(packet);
  }
  // One to sizeof(wren_header) - 1 stray bytes end the loop with at short of the end, giving
  // false.
  return at == stream.size();
}

class recording_endpoint : public keel::net_utils::i_service_endpoint {
public:
  bool do_send(const void* data, size_t length) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // A refused send leaves m_sent as it was, so only accepted bytes show up in sent_packets.
    if (!m_send_ok) return false;
    m_sent.append(static_cast<const char*>(data), length);
    return true;
  }
  bool close() override {
    ++m_closes;
    return true;
  }
  // run_one blocks until one handler has run and gives 0 when the context is stopped or has no
  // work left, which becomes false here.
  bool call_run_once_service_io() override { return m_io.run_one() != 0; }
  bool request_callback() override {
    ++m_callback_requests;
    return true;
  }
  boost::asio::io_context& get_io_service() override { return m_io; }
  bool add_ref() override {
    // A refused reference is not counted, so m_refs stays balanced only if no release follows it.
    if (!m_add_ref_ok) return false;
    ++m_refs;
    return true;
  }
  bool release() override {
    --m_refs;
    return true;
  }

  // Parses everything sent since the endpoint was made; nothing is drained, so a later call
  // returns the earlier packets again.
  std::vector<sent_packet> sent_packets() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<sent_packet> packets;
    // A stream that does not end on a packet boundary shows as no packets at all.
    if (!split_packets(m_sent, packets)) packets.clear();
    return packets;
  }

  boost::asio::io_context m_io;
  std::mutex m_lock;
  std::string m_sent;
  bool m_send_ok = true;
  bool m_add_ref_ok = true;
  std::atomic<int> m_closes{0};
  std::atomic<int> m_callback_requests{0};
  std::atomic<int> m_refs{0};  // add_ref minus release
};

// Answers every invoke with m_result and "re:" + body, unless a hook is set.
class recording_commands : public keel::wren::wren_commands_handler<connection_context_base> {
public:
  struct received {
    int command;
    std::string body;
  };

  int invoke(int command, const std::string& request, std::string& response,
             connection_context_base& context) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_invokes.push_back({command, request});
      m_changed.notify_all();
    }
    // The hook takes over the whole answer: it fills the response itself, and m_result is ignored.
    if (m_invoke_hook) return m_invoke_hook(command, request, response, context);
    response = "re:" + request;
    return m_result;
  }
  int notify(int command, const std::string& body, connection_context_base&) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_notifies.push_back({command, body});
    m_changed.notify_all();
    return 1;
  }
  void callback(connection_context_base&) override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_callbacks;
    m_changed.notify_all();
  }
  void on_connection_new(connection_context_base& context) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_opened.push_back(context.m_connection_id);
    m_changed.notify_all();
  }
  void on_connection_close(connection_context_base& context) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed.push_back(context.m_connection_id);
    m_changed.notify_all();
  }

  // The predicate runs with m_lock held, so it can read the recorded vectors directly but must not
  // lock m_lock again. The result is the predicate's last value, false if the time runs out first.
  bool wait_for(const std::function<bool()>& pred, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
  }

  // Read without m_lock, so set it before another thread can deliver an invoke.
  std::function<int(int, const std::string&, std::string&, connection_context_base&)> m_invoke_hook;
  int m_result = 1;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<received> m_invokes;
  std::vector<received> m_notifies;
  int m_callbacks = 0;
  std::vector<boost::uuids::uuid> m_opened;
  std::vector<boost::uuids::uuid> m_closed;
};

// One handler on a recording endpoint, registered under a fresh id.
struct handler_fixture {
  handler_fixture() {
    // The context gets its id before the handler is built from it, and a random id keeps fixtures
    // alive at the same time apart.
    context.set_details(boost::uuids::random_generator()(), 0x0100007f, 23080, true);
    config.m_commands_handler = &commands;
    handler.reset(new handler_t(&endpoint, config, context));
    handler->register_connection();
  }
  // As a connection does: the handler is released before it is destroyed.
  ~handler_fixture() { handler->release_protocol(); }

  // Runs handle_recv on the calling thread with the bytes unchanged, so a packet can be fed in
  // pieces over several calls.
  bool feed(const std::string& bytes) { return handler->handle_recv(bytes.data(), bytes.size()); }

  recording_endpoint endpoint;
  recording_commands commands;
  config_t config;
  connection_context_base context;
  // Declared last so that it is destroyed first, while the endpoint, commands, config and context
  // it was built with still exist.
  std::unique_ptr<handler_t> handler;
};

// Takes no lock around the predicate, unlike recording_commands::wait_for, so a predicate reading
// guarded state must lock it itself.
inline bool net_wait(const std::function<bool()>& pred, int timeout_ms = 10000) { return eventually(pred, timeout_ms); }

// Records the calls of an invoke's response callback.
struct callback_log {
  struct call {
    int code;
    std::string body;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<call> calls;

  // The callback holds a pointer to this log, which must outlive every invoke using it. The tag is
  // copied and put before the body, so invokes sharing a log can be told apart: tag "a:" and body
  // "x" are recorded as "a:x".
  handler_t::response_callback make(const std::string& tag = "") {
    return [this, tag](int code, const std::string& body, connection_context_base&) {
      std::lock_guard<std::mutex> guard(lock);
      calls.push_back({code, tag + body});
      changed.notify_all();
    };
  }
  bool wait_count(size_t count, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> guard(lock);
    // Satisfied by count calls or more, so a test that wants exactly one call must also check the
    // size of calls.
    return changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return calls.size() >= count; });
  }
};

}  // namespace wren_tests
