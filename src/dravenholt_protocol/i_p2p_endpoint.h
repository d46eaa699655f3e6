// How the synchronisation protocol reaches its peers: the P2P node implements this interface, and
// the protocol handler owns a stub that stands in while no node is attached.
//
// Operations on one connection find it by the context's connection id alone; a context with an
// all-zero id (as the core and the RPC server pass when they relay) matches no connection.
// Bodies are the binary form of a portable-storage document. Any thread may call these; the
// node locks its connection map for itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/net_utils_base.h"

namespace p2p {

template <class t_connection_context>
struct i_p2p_endpoint {
  // Called once per connection with its context and the peer's id (0 until its handshake);
  // returning false ends the visit.
  typedef std::function<bool(t_connection_context&, uint64_t)> connection_visitor;

  // Notifies every connection whose handshake has completed, except the one of `context`.
  virtual bool relay_notify_to_all(int command, const std::string& body,
                                   const keel::net_utils::connection_context_base& context) = 0;
  // A request that waits for its answer; true when the answer's return code is positive.
  virtual bool invoke_command_to_peer(int command, const std::string& request_body, std::string& response_body,
                                      const keel::net_utils::connection_context_base& context) = 0;
  // True when the connection was found and took the notification.
  virtual bool invoke_notify_to_peer(int command, const std::string& body,
                                     const keel::net_utils::connection_context_base& context) = 0;
  // Closes the connection; returns at once.
  virtual bool drop_connection(const keel::net_utils::connection_context_base& context) = 0;
  // One later call of the protocol's on_callback, on the connection's own handler sequence;
  // nothing when the connection is gone.
  virtual void request_callback(const keel::net_utils::connection_context_base& context) = 0;
  virtual uint64_t get_connections_count() = 0;
  // The visitor runs with the node's connection map locked: it must not wait for another
  // connection's handlers.
  virtual void for_each_connection(const connection_visitor& visitor) = 0;

protected:
  // Nobody deletes an endpoint through this interface.
  ~i_p2p_endpoint() = default;
};

// Sends nothing and visits nothing. A posted notification counts as sent, so that nothing
// waits on a node that is not there; a relay and a drop report that nothing happened.
template <class t_connection_context>
struct p2p_endpoint_stub : public i_p2p_endpoint<t_connection_context> {
  typedef typename i_p2p_endpoint<t_connection_context>::connection_visitor connection_visitor;

  bool relay_notify_to_all(int, const std::string&, const keel::net_utils::connection_context_base&) override {
    return false;
  }
  bool invoke_command_to_peer(int, const std::string&, std::string&,
                              const keel::net_utils::connection_context_base&) override {
    return false;
  }
  bool invoke_notify_to_peer(int, const std::string&, const keel::net_utils::connection_context_base&) override {
    return true;
  }
  bool drop_connection(const keel::net_utils::connection_context_base&) override { return false; }
  void request_callback(const keel::net_utils::connection_context_base&) override {}
  uint64_t get_connections_count() override { return 0; }
  void for_each_connection(const connection_visitor&) override {}
};

}  // namespace p2p
