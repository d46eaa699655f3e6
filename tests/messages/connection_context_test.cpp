/*
 * Checks what a connection record holds when new and what survives when it is copied or assigned.
 * The two differ: copy construction keeps everything, while assignment takes over identity and
 * sync state but restarts the start time, the last-activity times and the counters. A filled
 * record serves as the source, and two helpers split the fields along that line, so a test picks
 * the helpers that fit the operation. The last test covers the names of the protocol states,
 * including numbers outside the enum.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "dravenholt_protocol/dravenholt_connection_context.h"

using dravenholt::dravenholt_connection_context;

namespace {

// The bytes count up from the seed, modulo 256: seed 200 gives 200, 201, 202 and so on. Two
// different seeds differ in every byte, so a mixed-up hash cannot pass for another.
crypto::hash make_hash(unsigned char seed) {
  crypto::hash h{};
  for (size_t i = 0; i < sizeof(h.data); ++i) h.data[i] = static_cast<unsigned char>(seed + i);
  return h;
}

// A context that differs from a fresh one in every field.
dravenholt_connection_context busy_context() {
  dravenholt_connection_context c;
  // The added 1 keeps the first byte from being zero, so the id is not the nil id of a fresh
  // record.
  for (size_t i = 0; i < c.m_connection_id.size(); ++i) c.m_connection_id.data[i] = static_cast<uint8_t>(i + 1);
  c.m_remote_ip = 0x0100007f;
  c.m_remote_port = 23080;
  c.m_is_income = true;
  // An hour back, so a restarted clock can be told from a copied one although time() counts in
  // whole seconds.
  c.m_started = time(nullptr) - 3600;
  c.m_last_recv = 111;
  c.m_last_send = 222;
  c.m_recv_cnt = 333;
  c.m_send_cnt = 444;
  c.m_state = dravenholt_connection_context::state_synchronizing;
  c.m_needed_objects = {make_hash(1), make_hash(2), make_hash(3)};
  c.m_requested_objects = {make_hash(4), make_hash(5)};
  // A fresh set has 1.0 here. The other value shows whether a copy carries the set's settings
  // along with its elements.
  c.m_requested_objects.max_load_factor(0.5f);
  c.m_remote_blockchain_height = 1000;
  c.m_last_response_height = 999;
  c.m_callback_request_count = 7;
  c.m_awaited_answer = dravenholt_connection_context::awaiting_objects;
  c.m_answer_deadline = 123456;
  return c;
}

// Leaves out the start time, the last-activity times and the counters, because copying and
// assigning treat them differently. The caller checks those itself.
void expect_same_identity_and_sync(const dravenholt_connection_context& a, const dravenholt_connection_context& b) {
  EXPECT_EQ(a.m_connection_id, b.m_connection_id);
  EXPECT_EQ(a.m_remote_ip, b.m_remote_ip);
  EXPECT_EQ(a.m_remote_port, b.m_remote_port);
  EXPECT_EQ(a.m_is_income, b.m_is_income);
  EXPECT_EQ(a.m_state, b.m_state);
  EXPECT_EQ(a.m_needed_objects, b.m_needed_objects);
  EXPECT_EQ(a.m_requested_objects, b.m_requested_objects);
  EXPECT_EQ(a.m_requested_objects.max_load_factor(), b.m_requested_objects.max_load_factor());
  EXPECT_EQ(a.m_remote_blockchain_height, b.m_remote_blockchain_height);
  EXPECT_EQ(a.m_last_response_height, b.m_last_response_height);
  EXPECT_EQ(a.m_callback_request_count.load(), b.m_callback_request_count.load());
  EXPECT_EQ(a.m_awaited_answer.load(), b.m_awaited_answer.load());
  EXPECT_EQ(a.m_answer_deadline.load(), b.m_answer_deadline.load());
}

// before has to be read ahead of the construction or assignment under test. The start time must
// then lie between it and the present, which holds even if the second changes in between.
void expect_fresh_timing(const dravenholt_connection_context& c, time_t before) {
  EXPECT_GE(c.m_started, before);
  EXPECT_LE(c.m_started, time(nullptr));
  EXPECT_EQ(c.m_last_recv, 0);
  EXPECT_EQ(c.m_last_send, 0);
  EXPECT_EQ(c.m_recv_cnt, 0u);
  EXPECT_EQ(c.m_send_cnt, 0u);
}

}  // namespace

TEST(connection_context, fresh_record_is_zero_and_started_now) {
  const time_t before = time(nullptr);
  dravenholt_connection_context c;
  EXPECT_TRUE(c.m_connection_id.is_nil());
  EXPECT_EQ(c.m_remote_ip, 0u);
  EXPECT_EQ(c.m_remote_port, 0u);
  EXPECT_FALSE(c.m_is_income);
  expect_fresh_timing(c, before);
  EXPECT_EQ(c.m_state, dravenholt_connection_context::state_befor_handshake);
  EXPECT_TRUE(c.m_needed_objects.empty());
  EXPECT_TRUE(c.m_requested_objects.empty());
  EXPECT_EQ(c.m_requested_objects.max_load_factor(), 1.0f);
  EXPECT_EQ(c.m_remote_blockchain_height, 0u);
  EXPECT_EQ(c.m_last_response_height, 0u);
  EXPECT_EQ(c.m_callback_request_count.load(), 0u);
  EXPECT_EQ(c.m_awaited_answer.load(), dravenholt_connection_context::awaiting_nothing);
  EXPECT_EQ(c.m_answer_deadline.load(), 0);
}

TEST(connection_context, copy_keeps_everything) {
  const dravenholt_connection_context src = busy_context();
  const dravenholt_connection_context copy(src);
  expect_same_identity_and_sync(copy, src);
  EXPECT_EQ(copy.m_started, src.m_started);
  EXPECT_EQ(copy.m_last_recv, 111);
  EXPECT_EQ(copy.m_last_send, 222);
  EXPECT_EQ(copy.m_recv_cnt, 333u);
  EXPECT_EQ(copy.m_send_cnt, 444u);
}

TEST(connection_context, assignment_restarts_timing_and_copies_sync_state) {
  const dravenholt_connection_context src = busy_context();
  // Targets with more ids, fewer ids and other heights than the source: all end as the source.
  std::vector<std::list<crypto::hash>> before_lists = {
      {}, {make_hash(9)}, {make_hash(9), make_hash(8), make_hash(7), make_hash(6), make_hash(5)}};
  for (const auto& before_list : before_lists) {
    dravenholt_connection_context target;
    // The lists hold 0, 1 and 5 ids against 3 in the source, so assignment has to grow the list in
    // two rounds and shorten it in the third.
    target.m_needed_objects = before_list;
    // This hash is not in the source, so a set that was merged instead of replaced would fail the
    // comparison.
    target.m_requested_objects = {make_hash(200)};
    target.m_remote_blockchain_height = 5;
    target.m_recv_cnt = 12;
    target.m_state = dravenholt_connection_context::state_normal;
    const time_t before = time(nullptr);
    target = src;
    expect_same_identity_and_sync(target, src);
    expect_fresh_timing(target, before);
  }
}

TEST(connection_context, self_assignment_keeps_ids_and_restarts_timing) {
  dravenholt_connection_context c = busy_context();
  // Made by the copy constructor, which keeps all the fields. An assignment that emptied its own
  // lists before reading them would lose the ids in c, and this copy would show it.
  const dravenholt_connection_context saved(c);
  const time_t before = time(nullptr);
  dravenholt_connection_context& alias = c;
  c = alias;
  expect_same_identity_and_sync(c, saved);
  expect_fresh_timing(c, before);
}

TEST(connection_context, state_names) {
  struct state_case {
    // A plain number, so the table can hold values that the enum does not name. 4 is the first one
    // past the known states.
    uint32_t value;
    const char* name;
  };
  const state_case cases[] = {
      {0, "state_befor_handshake"}, {1, "state_synchronizing"}, {2, "state_idle"},
      {3, "state_normal"},          {4, "unknown"},             {7, "unknown"},
      {0xffffffffu, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(dravenholt::get_protocol_state_string(static_cast<dravenholt_connection_context::state>(c.value)),
                 c.name)
        << c.value;
  }
}
