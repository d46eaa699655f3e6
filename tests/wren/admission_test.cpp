// Who keeps an incoming slot: the room-making rule, the accept-time policy of the configuration,
// and the handshake's one-step count and close.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/connection_eviction.h"
#include "wren_test_support.h"

namespace wren_tests {
namespace {

using keel::net_utils::address_network;
using keel::net_utils::choose_inbound_victim;
using keel::net_utils::eviction_choice;
// What choose_eviction takes for each incoming connection; views() builds the list.
typedef keel::net_utils::incoming_connection_view<handler_t> view;

// An upper-case letter is one address, the first of its network; the same letter in lower case
// is another address of that network, one of its own for each position.
uint32_t address_of(char letter, size_t position) {
  const bool upper = letter >= 'A' && letter <= 'Z';
  const unsigned char network = static_cast<unsigned char>(upper ? letter : letter - 'a' + 'A');
  const unsigned char host = static_cast<unsigned char>(upper ? 0 : position + 1);
  // As m_remote_ip: the bytes in dotted order, the network's first.
  const unsigned char bytes[4] = {network, 0, 0, host};
  uint32_t address = 0;
  // Copying the bytes keeps the dotted order in memory whatever the byte order of the machine.
  std::memcpy(&address, bytes, sizeof(address));
  return address;
}

// "AAb" is three slots, oldest first: two from one address of network A, one from an address of
// network B.
std::vector<uint32_t> addresses(const std::string& letters) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < letters.size(); ++i) out.push_back(address_of(letters[i], i));
  return out;
}

TEST(inbound_room, an_address_counts_for_the_network_of_its_first_two_bytes) {
  // As the network stack holds them.
  auto ip = [](const char* text) {
    in_addr address{};
    EXPECT_EQ(1, inet_pton(AF_INET, text, &address)) << text;
    // s_addr is in network byte order, so the first number of the text is the first byte in
    // memory.
    return static_cast<uint32_t>(address.s_addr);
  };
  EXPECT_EQ(address_network(ip("127.50.0.1")), address_network(ip("127.50.255.254")));
  EXPECT_EQ(address_network(ip("10.1.2.3")), address_network(ip("10.1.3.2")));
  EXPECT_NE(address_network(ip("127.50.0.1")), address_network(ip("127.51.0.1")));
  EXPECT_NE(address_network(ip("127.50.0.1")), address_network(ip("128.50.0.1")));
  // The same four bytes in another order are another network: here the halves change places, in
  // the next check the first two bytes do.
  EXPECT_NE(address_network(ip("10.1.2.3")), address_network(ip("2.3.10.1")));
  EXPECT_NE(address_network(ip("10.1.2.3")), address_network(ip("1.10.2.3")));
}

TEST(inbound_room, the_newest_of_the_busiest_address_past_the_longest_standing_half) {
  struct victim_case {
    const char* name;
    const char* slots;  // the last is the newcomer
    // Index into slots. The index of the last slot means that the newcomer itself is turned away;
    // with no slots, 0 is the count and names nobody.
    size_t victim;
  };
  // The kept half still counts towards how busy a network is. In "aaaaBBBa" the first four slots
  // are kept, and past them B has three slots and a one; yet with all slots counted a has five
  // against three, so the newest a, slot 7, goes. The victim itself must lie past that half: in
  // "HHHHWXYZV" all four H are kept, the others hold one slot each, and the newest of them, 8, is
  // the victim.
  const victim_case cases[] = {
      {"one address holds every slot and asks for more", "AAAAAAAAA", 8},
      {"one address holds every slot, a stranger asks", "AAAAAAAAB", 7},
      {"ten addresses, a stranger asks", "ABCDEFGHIJABCDEFGHIJBCK", 21},
      {"ten addresses, one of them asks", "ABCDEFGHIJABCDEFGHIJBCB", 22},
      {"distinct peers are not displaced by a stranger", "ABCDEFGH", 7},
      {"the longest-standing half is kept though its address is the busiest", "HHHHWXYZV", 8},
      {"a tie between addresses goes to the newer connection", "ABABC", 3},
      {"honest long-standing peers and a flood from one address", "PQRSAAAAAAAAT", 11},
      {"many addresses of one network, a stranger asks", "aaaaaaaaB", 7},
      {"honest long-standing peers and a flood from many addresses of one network", "PQRSaaaaaaaaT", 11},
      {"a tie between networks goes to the newer connection", "abababC", 5},
      {"a newcomer from the busiest network, though another address holds more", "aaaaBBBa", 7},
      {"the newcomer alone", "A", 0},
      {"no slots", "", 0},
  };
  for (const victim_case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.victim, choose_inbound_victim(addresses(row.slots)));
  }
}

// Connections registered in one configuration, each on an endpoint of its own.
struct registry_fixture {
  struct member {
    recording_endpoint endpoint;
    connection_context_base context;
    // Declared last, so it is destroyed before the endpoint and the context it was built from.
    std::unique_ptr<handler_t> handler;
  };
  registry_fixture() { config.m_commands_handler = &commands; }
  ~registry_fixture() {
    // The destructor body runs before the fields are destroyed, so each handler is released while
    // its endpoint, the configuration and the commands still exist.
    for (auto& m : members) m->handler->release_protocol();
  }
  // Registered in call order; handshaken ones take their place in the order of handshakes now.
  member& add(uint32_t address, bool handshaken, bool incoming = true) {
    members.push_back(std::make_unique<member>());
    member& m = *members.back();
    // The context is filled before the handler is built from it. The random id is what the tests
    // later pass to config.close to pick this one connection.
    m.context.set_details(boost::uuids::random_generator()(), address, 23080, incoming);
    m.handler.reset(new handler_t(&m.endpoint, config, m.context));
    m.handler->register_connection();
    if (handshaken) m.handler->set_handshake_complete();
    return m;
  }
  // Keeps the order of registration and includes connections being closed, so it is up to
  // choose_eviction to pass over those. When all members are incoming, an index into this list is
  // also an index into members, which the accept test relies on.
  std::vector<view> views() const {
    std::vector<view> out;
    for (const auto& m : members)
      if (m->context.m_is_income) out.push_back(view{m->handler.get(), m->context.m_remote_ip, {}});
    return out;
  }

  // Declared before config, which holds a pointer to it, so it is destroyed after config.
  recording_commands commands;
  config_t config;
  // Held by pointer because handlers keep the address of their endpoint and add() returns
  // references: both must stay valid when the vector grows.
  std::vector<std::unique_ptr<member>> members;
};

TEST(inbound_room, the_accept_takes_room_from_unintroduced_connections_first_then_by_the_rule) {
  // One connection: its address letter (as in addresses()), and U for unintroduced, H for handshaken, C for one
  // being closed (handshaken).
  struct accept_case {
    const char* name;
    std::vector<std::string> live;  // accept order
    uint32_t cap;
    uint32_t budget;
    char newcomer;
    eviction_choice::action_type action;
    // Index into live, compared only for evict; the 0 in the other rows means nothing.
    size_t victim;
  };
  // The two groups are treated in opposite ways: among unintroduced connections the oldest of the
  // busiest goes, among handshaken ones the newest. With a budget of 3, the unintroduced slots 0,
  // 2 and 3 of the second row use it up though only four of eight slots are taken; A has two of
  // them, so its oldest, slot 0, is evicted. In the last row network A holds four slots but only
  // one unintroduced, so network B with two loses its older one, slot 4.
  const accept_case cases[] = {
      {"below the cap and the budget", {"AU", "BH"}, 4, 3, 'N', eviction_choice::admit, 0},
      {"the budget used up below the cap", {"AU", "BH", "AU", "CU"}, 8, 3, 'N', eviction_choice::evict, 0},
      {"one short of the budget", {"AU", "BH", "CU"}, 8, 3, 'N', eviction_choice::admit, 0},
      {"the unintroduced of the busiest address, its oldest", {"AU", "BH", "CU", "CU"}, 4, 8, 'N',
       eviction_choice::evict, 2},
      {"a handshaken one never before an unintroduced one", {"AH", "AH", "AH", "BU"}, 4, 8, 'N',
       eviction_choice::evict, 3},
      {"every slot handshaken from one address, a stranger asks", {"AH", "AH", "AH", "AH"}, 4, 8, 'N',
       eviction_choice::evict, 3},
      {"every slot handshaken from one address, it asks again", {"AH", "AH", "AH", "AH"}, 4, 8, 'A',
       eviction_choice::refuse, 0},
      {"every slot an honest peer of its own", {"AH", "BH", "CH", "DH"}, 4, 8, 'N', eviction_choice::refuse, 0},
      {"honest long-standing peers and ten flooding addresses",
       {"PH", "QH", "RH", "SH", "AH", "BH", "CH", "DH", "EH", "FH", "GH", "HH", "IH", "JH", "AH", "BH"}, 16, 8, 'T',
       eviction_choice::evict, 15},
      {"a connection being closed holds no slot", {"AH", "AC", "BH", "CH"}, 4, 8, 'N', eviction_choice::admit, 0},
      {"nor is it chosen", {"AH", "BH", "AH", "AC", "AH"}, 4, 8, 'N', eviction_choice::evict, 4},
      {"unintroduced from many addresses of one network and from one address of another",
       {"aU", "aU", "aU", "BU", "BU"}, 5, 8, 'N', eviction_choice::evict, 0},
      {"a tie between networks of unintroduced ones, the oldest of either", {"CU", "aU", "bU", "aU", "bU"}, 5, 8,
       'N', eviction_choice::evict, 1},
      {"handshaken from many addresses of one network, a stranger asks", {"aH", "aH", "aH", "aH"}, 4, 8, 'N',
       eviction_choice::evict, 3},
      {"a tie between networks of handshaken ones goes to the newer", {"aH", "bH", "aH", "bH"}, 4, 8, 'N',
       eviction_choice::evict, 3},
      {"a newcomer from the busiest network, though another address holds more",
       {"aH", "aH", "BH", "BH", "aH", "aH"}, 6, 8, 'a', eviction_choice::refuse, 0},
      {"handshaken ones do not count among the unintroduced", {"aH", "aH", "aH", "aU", "bU", "bU"}, 6, 8, 'N',
       eviction_choice::evict, 4},
  };
  for (const accept_case& row : cases) {
    SCOPED_TRACE(row.name);
    registry_fixture f;
    f.config.m_max_unintroduced_incoming = row.budget;
    for (size_t i = 0; i < row.live.size(); ++i) {
      const std::string& c = row.live[i];
      registry_fixture::member& m = f.add(address_of(c[0], i), c[1] != 'U');
      // Closed after its handshake but not released, so it stays registered and still appears in
      // views().
      if (c[1] == 'C') f.config.close(m.context.m_connection_id);
    }
    // The newcomer takes the position after the last live slot, so a lower-case one is a new
    // address of its network: 'a' after six slots is 65.0.0.7.
    const eviction_choice choice =
        f.config.choose_eviction(f.views(), row.cap, address_of(row.newcomer, row.live.size()));
    EXPECT_EQ(row.action, choice.m_action);
    if (row.action != eviction_choice::evict) continue;
    EXPECT_EQ(row.victim, choice.m_victim);
    // The server shuts the victim down; until its release no later choice sees it.
    EXPECT_TRUE(f.members[choice.m_victim]->handler->closing());
  }
}

TEST(inbound_room, the_handshake_counts_and_closes_in_one_step_and_never_the_same_victim_twice) {
  registry_fixture f;
  // Registered first but handshaken after the connection with address 4, so an order by
  // registration would show 1 before 4 and fail the check below.
  registry_fixture::member& later = f.add(1, false);
  registry_fixture::member& outgoing = f.add(2, true, false);
  registry_fixture::member& unintroduced = f.add(3, false);
  registry_fixture::member& first = f.add(4, true);
  later.handler->set_handshake_complete();
  registry_fixture::member& closing = f.add(5, true);
  f.config.close(closing.context.m_connection_id);

  std::vector<uint32_t> seen;
  // Records the addresses it is offered and picks the first, the earliest handshake. Returning the
  // number of slots picks nobody, which is how an empty list ends without a victim.
  auto oldest = [&](const std::vector<config_t::handshaken_slot>& slots) {
    seen.clear();
    for (const auto& s : slots) seen.push_back(s.m_remote_ip);
    return slots.empty() ? slots.size() : 0;
  };
  // Incoming and handshaken only, in the order of their handshakes, none being closed.
  auto chosen = f.config.close_chosen_handshaken_incoming(oldest);
  EXPECT_EQ((std::vector<uint32_t>{4, 1}), seen);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(first.context.m_connection_id, chosen->m_connection_id);
  EXPECT_EQ(1, first.endpoint.m_closes.load());
  // The victim is still registered until it is torn down, but is no longer counted.
  chosen = f.config.close_chosen_handshaken_incoming(oldest);
  EXPECT_EQ((std::vector<uint32_t>{1}), seen);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(later.context.m_connection_id, chosen->m_connection_id);
  EXPECT_FALSE(f.config.close_chosen_handshaken_incoming(oldest));
  EXPECT_TRUE(seen.empty());
  // Later calls must not close the first victim's endpoint again.
  EXPECT_EQ(1, first.endpoint.m_closes.load());
  EXPECT_EQ(0, outgoing.endpoint.m_closes.load());
  EXPECT_EQ(0, unintroduced.endpoint.m_closes.load());
  EXPECT_EQ(0, first.endpoint.m_refs.load()) << "every pin released";
}

TEST(inbound_room, concurrent_handshakes_past_a_share_close_one_distinct_connection_each) {
  constexpr size_t share = 10;
  constexpr size_t joining = 60;
  for (int round = 0; round < 20; ++round) {
    registry_fixture f;
    // All connections are registered before a thread starts, so the threads only read members. The
    // remainder spreads them over three addresses, 20 each.
    for (size_t i = 0; i < joining; ++i) f.add(static_cast<uint32_t>(i % 3), false);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 6; ++t) {
      threads.emplace_back([&f, t] {
        // Thread t takes t, t + 6, t + 12 and so on, so each connection is handshaken by exactly
        // one thread, ten per thread.
        for (size_t i = t; i < joining; i += 6) {
          f.members[i]->handler->set_handshake_complete();
          f.config.close_chosen_handshaken_incoming([](const std::vector<config_t::handshaken_slot>& slots) {
            // Up to the share nobody is closed. Past it the rule runs over all slots in handshake
            // order, so the latest handshake stands in the newcomer's place, and a thread may
            // close a connection that another thread handshook.
            return slots.size() <= share ? slots.size() : choose_inbound_victim([&] {
              std::vector<uint32_t> ips;
              for (const auto& s : slots) ips.push_back(s.m_remote_ip);
              return ips;
            }());
          });
        }
      });
    }
    // The closes are counted only after all threads have ended.
    for (std::thread& thread : threads) thread.join();
    size_t kept = 0;
    for (const auto& m : f.members) {
      EXPECT_LE(m->endpoint.m_closes.load(), 1) << "closed twice";
      if (m->endpoint.m_closes == 0) ++kept;
    }
    // Each handshake is followed by one call that closes a connection if more than 10 are counted,
    // so 60 handshakes must end with 50 closes and 10 kept. If counting and closing were separate
    // steps, two threads could see the same surplus and close too many, or pick the same victim
    // and leave too many.
    ASSERT_EQ(share, kept) << "round " << round;
  }
}

}  // namespace
}  // namespace wren_tests
