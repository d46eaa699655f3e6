// A wren endpoint that is no node, on loopback: it dials a node and sends what the test says,
// or listens and answers a node's invokes as the test says.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "node_test_support.h"
#include "storages/wren_abstract_invoke2.h"

namespace p2p_node_tests {

typedef p2p::COMMAND_HANDSHAKE_T<dravenholt::CORE_SYNC_DATA> COMMAND_HANDSHAKE;
typedef p2p::COMMAND_TIMED_SYNC_T<dravenholt::CORE_SYNC_DATA> COMMAND_TIMED_SYNC;
typedef test_node_server::p2p_connection_context context_t;

// Answers an invoke: (request body, response body) → wren code.
typedef std::function<int(const std::string&, std::string&)> foreign_answer;

// Answers the commands it was given an answer for, each with an empty body and code 1 otherwise.
struct foreign_commands : keel::wren::wren_commands_handler<context_t> {
  int invoke(int command, const std::string& in, std::string& out, context_t&) override {
    foreign_answer answer;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      const auto it = m_answers.find(command);
      if (it != m_answers.end()) answer = it->second;
    }
    return answer ? answer(in, out) : 1;
  }
  int notify(int, const std::string&, context_t&) override { return 1; }
  void callback(context_t&) override {}
  void on_connection_new(context_t&) override {}
  void on_connection_close(context_t&) override {}

  // make(request, response) fills the answer to every later t_command.
  template <class t_command, class t_make>
  void answer(t_make make) {
    foreign_answer typed = [make](const std::string& in, std::string& out) {
      context_t unused;
      return keel::net_utils::buff_to_t_adapter<typename t_command::request, typename t_command::response>(
          t_command::ID, in, out,
          [&](int, typename t_command::request& request, typename t_command::response& response, context_t&) {
            make(request, response);
            return 1;
          },
          unused);
    };
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers[t_command::ID] = typed;
  }

  std::mutex m_lock;
  std::map<int, foreign_answer> m_answers;
};

struct foreign_peer {
  // With listen, it also takes connections on 127.0.0.1 at a port of the system's choice.
  explicit foreign_peer(bool listen = false) {
    m_server.get_config_object().m_commands_handler = &m_commands;
    if (listen) {
      EXPECT_TRUE(m_server.init_server("0", "127.0.0.1"));
    }
    EXPECT_TRUE(m_server.run_server(2, false));
  }
  uint32_t port() const { return m_server.get_bound_port(); }
  bool dial(uint32_t port) { return m_server.connect("127.0.0.1", std::to_string(port), 5000, m_context); }
  // Waits for a connection a node opened to this listener and makes it the one call uses.
  bool take_incoming() {
    return eventually([&] {
      bool found = false;
      m_server.get_config_object().foreach_connection([&](context_t& c) {
        if (!c.m_is_income) return true;
        m_context.m_connection_id = c.m_connection_id;
        found = true;
        return false;
      });
      return found;
    });
  }

  // Sends a typed invoke and waits for its callback; the code it got.
  template <class t_command>
  int call(const typename t_command::request& request, typename t_command::response& response) {
    std::mutex lock;
    std::condition_variable done;
    bool called = false;
    int code = 0;
    const bool sent = keel::net_utils::async_invoke_remote_command2<typename t_command::response>(
        m_context.m_connection_id, t_command::ID, request, m_server.get_config_object(),
        [&](int result, const typename t_command::response& rsp, context_t&) {
          std::lock_guard<std::mutex> guard(lock);
          code = result;
          response = rsp;
          called = true;
          done.notify_all();
        },
        5000);
    if (!sent) return code;
    std::unique_lock<std::mutex> guard(lock);
    done.wait_for(guard, std::chrono::seconds(10), [&] { return called; });
    return code;
  }

  foreign_commands m_commands;
  test_node_server::net_server m_server;
  context_t m_context;
};

inline COMMAND_HANDSHAKE::request handshake_from(uint64_t peer_id, uint32_t my_port = 0) {
  COMMAND_HANDSHAKE::request request;
  request.node_data.network_id = p2p::MARLOWEN_NETWORK;
  request.node_data.peer_id = peer_id;
  request.node_data.my_port = my_port;
  request.node_data.local_time = static_cast<uint64_t>(time(nullptr));
  request.payload_data.current_height = 3;
  return request;
}

// A node's answer to a handshake, as peer_id.
inline COMMAND_HANDSHAKE::response handshake_answer_from(uint64_t peer_id) {
  COMMAND_HANDSHAKE::response response;
  response.node_data.network_id = p2p::MARLOWEN_NETWORK;
  response.node_data.peer_id = peer_id;
  response.node_data.local_time = static_cast<uint64_t>(time(nullptr));
  return response;
}

}  // namespace p2p_node_tests
