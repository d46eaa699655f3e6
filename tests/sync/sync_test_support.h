// The sync tests' helpers: records to and from bodies, and a handler on the doubles with a
// connection to talk on.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "storages/portable_storage.h"
#include "sync/sync_doubles.h"

namespace sync_test {

template <class t_request>
std::string to_body(const t_request& arg) {
  keel::serialization::portable_storage ps;
  EXPECT_TRUE(arg.store(ps));
  std::string out;
  EXPECT_TRUE(ps.store_to_binary(out));
  return out;
}

template <class t_notify>
typename t_notify::request from_body(const std::string& body) {
  keel::serialization::portable_storage ps;
  typename t_notify::request r{};
  EXPECT_TRUE(ps.load_from_binary(body));
  EXPECT_TRUE(r.load(ps));
  return r;
}

// A handler on a fake core with a recording endpoint, and a connection to talk on.
struct sync_world {
  sync_world() : handler(core) {
    handler.attach_endpoint(&endpoint);
    set_identity(peer, 1);
    core.top = make_hash(999);
    core.main_ids.insert(core.top);
  }
  template <class t_notify>
  int deliver(const typename t_notify::request& arg, context_t& c) {
    std::string out;
    bool handled = false;
    return handler.handle_invoke_map(true, t_notify::ID, to_body(arg), out, c, handled);
  }
  template <class t_notify>
  int deliver(const typename t_notify::request& arg) {
    return deliver<t_notify>(arg, peer);
  }
  bool dropped(const context_t& c) const {
    for (const auto& id : endpoint.drops)
      if (id == c.m_connection_id) return true;
    return false;
  }

  fake_core core;
  recording_endpoint endpoint;
  handler_t handler;
  context_t peer;
};

struct sync_fixture : public ::testing::Test, public sync_world {};

}  // namespace sync_test
