/*
 * Exercises the miner's threads: starting and refusing to start, nonce steps, nested pauses,
 * template changes, stopping, the hash rate and the idle jobs. A fake handler supplies templates
 * and records each found block with its nonce, thread and extra, while quick hooks stand in for
 * the slow hash and count the attempts in calls. At difficulty 1 each attempt becomes a found
 * block; at difficulty 2 the quick hash finds none, and calls is then the sign of progress. Since
 * the threads run freely, the tests wait for conditions or check that a counter holds still, and
 * most comparisons follow a stop or a pause.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/exceptions.hpp>

#include "miner_test_support.h"
#include "test_support.h"

namespace {

using dravenholt::miner;
using namespace std::chrono_literals;

size_t count_lines(const test::log_capture& log, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : log.lines())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

// The count is shared by the whole process, so tests take it beforehand and compare the
// difference.
uint64_t err_count() { return keel::log_space::log_singletone::get_set_err_count(); }

// hardware_concurrency may return 0 when the number is unknown; the cap is then 4 * 1 = 4. With 8
// hardware threads it is 32.
size_t thread_cap() { return 4 * static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency())); }

// The real slow hash: every nonce of a difficulty-1 template is a found block, so the found
// blocks are exactly the nonces tried.
TEST(miner, two_threads_stride_by_two_from_neighbouring_starts) {
  test::fake_miner_handler handler;
  miner m(&handler);
  test::log_capture log;
  ASSERT_TRUE(m.start(test::new_address(), 2, test::mining_attributes()));
  EXPECT_EQ(m.get_threads_count(), 2u);
  // Groups the nonces by thread and keeps the order in which each thread found them, which the
  // step check needs.
  const auto per_thread = [&] {
    std::map<std::thread::id, std::vector<uint32_t>> nonces;
    for (const auto& f : handler.found()) nonces[f.thread].push_back(f.nonce);
    return nonces;
  };
  // Five nonces from each thread give four steps to check. With exactly two entries in the map,
  // begin and rbegin are the two threads.
  ASSERT_TRUE(test::wait_until([&] {
    const auto nonces = per_thread();
    return nonces.size() == 2 && nonces.begin()->second.size() >= 5 && nonces.rbegin()->second.size() >= 5;
  }));
  m.stop();
  EXPECT_EQ(count_lines(log, "Mining has been stopped, 2 finished"), 1u);

  // Grouped again after stop(), when no thread can add a block any more.
  const auto nonces = per_thread();
  ASSERT_EQ(nonces.size(), 2u);
  std::set<uint32_t> all;
  std::vector<uint32_t> firsts;
  for (const auto& entry : nonces) {
    const std::vector<uint32_t>& n = entry.second;
    firsts.push_back(n.front());
    // The cast keeps the difference right when a nonce wraps around: from 0xFFFFFFFF to 1 is still
    // a step of 2.
    for (size_t i = 1; i < n.size(); ++i) EXPECT_EQ(static_cast<uint32_t>(n[i] - n[i - 1]), 2u) << "step " << i;
    all.insert(n.begin(), n.end());
  }
  // The set drops repeats, so equal sizes mean that the two threads never tried the same nonce.
  EXPECT_EQ(all.size(), handler.found().size()) << "a nonce was tried twice";
  // Thread 0 starts at s, thread 1 at s + 1, whichever of them ran first.
  EXPECT_EQ(static_cast<uint32_t>(firsts[0] - firsts[1]) == 1u || static_cast<uint32_t>(firsts[1] - firsts[0]) == 1u,
            true)
      << firsts[0] << " " << firsts[1];
}

struct refusal_case {
  const char* name;
  size_t threads;
  bool curve_address;
  // The state of the miner at the second start: joined and idle, still running, or told to stop
  // with its threads not yet joined.
  enum { stopped, mining, signalled } before;
  std::string message;
};

TEST(miner, a_refused_start_changes_nothing) {
  const refusal_case cases[] = {
      {"no threads", 0, true, refusal_case::stopped, "Unable to start miner with 0 threads"},
      {"over the cap", thread_cap() + 1, true, refusal_case::stopped,
       "threads: the limit is " + std::to_string(thread_cap())},
      {"keys off the curve", 1, false, refusal_case::stopped, "the address keys are not curve points"},
      {"already mining", 3, true, refusal_case::mining, "Starting miner but it's already started"},
      {"threads not yet joined", 3, true, refusal_case::signalled,
       "Unable to start miner because there are active mining threads"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::fake_miner_handler handler;
    std::atomic<uint64_t> calls{0};
    miner m(&handler, test::quick_hooks(calls));
    const dravenholt::account_public_address first = test::new_address();
    // Each case begins with a good start on one thread, which gives an address, a thread count and
    // a number of requests that the refusal must leave as they are.
    ASSERT_TRUE(m.start(first, 1, test::mining_attributes()));
    ASSERT_TRUE(test::wait_until([&] { return handler.found().size() >= 2; }));
    if (c.before == refusal_case::stopped) m.stop();
    if (c.before == refusal_case::signalled) m.send_stop_signal();
    // True only for the case that is already mining; a signal alone makes it false.
    const bool was_mining = m.is_mining();
    const size_t requests = handler.requests().size();

    dravenholt::account_public_address other = test::new_address();
    // Only the view key is replaced, so one bad key out of the two is enough for a refusal.
    if (!c.curve_address) other.m_view_public_key = test::off_curve_key();
    const uint64_t errors = err_count();
    {
      test::log_capture log;
      EXPECT_FALSE(m.start(other, c.threads, test::mining_attributes()));
      EXPECT_EQ(count_lines(log, c.message), 1u);
    }
    EXPECT_EQ(err_count(), errors + 1);
    EXPECT_EQ(m.is_mining(), was_mining);
    EXPECT_TRUE(test::same_address(m.get_mining_address(), first));
    EXPECT_EQ(m.get_threads_count(), 1u);
    EXPECT_EQ(handler.requests().size(), requests);

    if (was_mining) {  // the running thread still steps by 1
      // Three more blocks are awaited so that some of those checked were found after the refused
      // start.
      const size_t seen = handler.found().size();
      ASSERT_TRUE(test::wait_until([&] { return handler.found().size() >= seen + 3; }));
      const auto found = handler.found();
      // Had the refused start left its 3 threads behind as the step, later nonces would be 3
      // apart.
      for (size_t i = 1; i < found.size(); ++i) EXPECT_EQ(static_cast<uint32_t>(found[i].nonce - found[i - 1].nonce), 1u);
    }
    m.stop();
    // Once stopped, the miner accepts the same address with one thread, whatever the earlier
    // refusal was. Only the address off the curve is refused again.
    EXPECT_TRUE(m.start(other, 1, test::mining_attributes()) == c.curve_address);
    m.stop();
  }
}

TEST(miner, a_failed_thread_creation_stops_the_threads_already_started) {
  test::fake_miner_handler handler;
  std::atomic<uint64_t> calls{0};
  miner::hooks hooks = test::quick_hooks(calls);
  std::atomic<int> created{0};
  std::atomic<int> ended{0};
  // Wraps thread creation so that the second attempt fails, and counts a thread in ended only
  // after its body has returned. Both counters are declared before the miner and so outlive its
  // threads.
  hooks.start_thread = [&](const boost::thread_attributes& attrs, std::function<void()> body) {
    // True for one call only: attempts 3 and 4, made by the later start, go through.
    if (++created == 2) throw boost::thread_resource_error();
    return boost::thread(attrs, [&ended, body] {
      body();
      ++ended;
    });
  };
  miner m(&handler, hooks);
  const uint64_t errors = err_count();
  {
    test::log_capture log;
    // Three threads are asked for and the second fails. The one already running has to be stopped
    // and joined before start returns.
    EXPECT_FALSE(m.start(test::new_address(), 3, test::mining_attributes()));
    EXPECT_EQ(count_lines(log, "Failed to start mining thread 2 of 3"), 1u);
  }
  EXPECT_EQ(err_count(), errors + 1);
  EXPECT_FALSE(m.is_mining());
  EXPECT_EQ(ended.load(), 1) << "the thread started before the failure was joined";

  // Nothing is left over: the next start runs.
  ASSERT_TRUE(m.start(test::new_address(), 2, test::mining_attributes()));
  ASSERT_TRUE(test::wait_until([&] { return handler.found().size() >= 4; }));
  test::log_capture log;
  m.stop();
  EXPECT_EQ(count_lines(log, "Mining has been stopped, 2 finished"), 1u);
  // One thread from the failed start and two from the good one.
  EXPECT_EQ(ended.load(), 3);
}

// True when the miner tries no hash for a while (after one that may have been under way).
bool holds_still(const std::atomic<uint64_t>& calls) {
  // The first 100 ms let a hash already under way finish; the count must then stay the same for
  // 300 ms.
  std::this_thread::sleep_for(100ms);
  const uint64_t before = calls;
  std::this_thread::sleep_for(300ms);
  return calls == before;
}

bool moves(const std::atomic<uint64_t>& calls) {
  const uint64_t before = calls;
  // Asks for at least four more hashes, so the last hash that each of two threads had under way
  // cannot pass for real progress.
  return test::wait_until([&] { return calls > before + 3; }, 5s);
}

TEST(miner, pauses_nest_and_hold_back_threads_started_later) {
  test::fake_miner_handler handler;
  handler.difficulty = 2;  // nothing is found
  std::atomic<uint64_t> calls{0};
  miner m(&handler, test::quick_hooks(calls));
  test::log_capture log;
  keel::log_space::log_singletone::get_set_log_detalisation_level(true, 2);

  // The pause is counted although no thread exists yet, and threads created later start out held.
  m.pause();
  ASSERT_TRUE(m.start(test::new_address(), 2, test::mining_attributes()));
  m.pause();
  EXPECT_TRUE(holds_still(calls));
  EXPECT_EQ(calls.load(), 0u);
  // Two pauses are open, so this resume brings the count from 2 to 1 and the threads must stay
  // held. The next one reaches 0 and lets them go.
  m.resume();
  EXPECT_TRUE(holds_still(calls));
  m.resume();
  EXPECT_TRUE(moves(calls));
  EXPECT_EQ(count_lines(log, "MINING PAUSED"), 0u) << "the first pause came while stopped";
  // Only the resume that reaches 0 writes a line.
  EXPECT_EQ(count_lines(log, "MINING RESUMED"), 1u);

  m.pause();
  m.pause();
  EXPECT_TRUE(holds_still(calls));
  m.resume();
  EXPECT_TRUE(holds_still(calls));
  m.resume();
  EXPECT_TRUE(moves(calls));
  // The outer pause is logged and the nested one is not. The two resumed lines below include the
  // one from the first round.
  EXPECT_EQ(count_lines(log, "MINING PAUSED"), 1u);
  EXPECT_EQ(count_lines(log, "MINING RESUMED"), 2u);

  // A resume too many is reported and the count stays at 0: one pause holds the threads again.
  const uint64_t errors = err_count();
  m.resume();
  EXPECT_EQ(count_lines(log, "Unexpected miner::resume() called"), 1u);
  EXPECT_EQ(err_count(), errors);
  EXPECT_TRUE(moves(calls));
  // Had the extra resume taken the count to -1, this pause would only bring it back to 0 and the
  // threads would run on.
  m.pause();
  EXPECT_TRUE(holds_still(calls));
  m.resume();
  m.stop();
}

TEST(miner, threads_wait_for_a_first_template) {
  test::fake_miner_handler handler;
  handler.give_templates = false;
  handler.difficulty = 2;
  std::atomic<uint64_t> calls{0};
  miner m(&handler, test::quick_hooks(calls));
  test::log_capture log;
  keel::log_space::log_singletone::get_set_log_detalisation_level(true, 2);
  // The start succeeds without a template: the threads are created and wait for one.
  ASSERT_TRUE(m.start(test::new_address(), 2, test::mining_attributes()));
  EXPECT_EQ(count_lines(log, "Failed to get_block_template(), stopping mining"), 1u);
  EXPECT_TRUE(holds_still(calls));
  EXPECT_EQ(calls.load(), 0u);
  // At least one line from each of the two threads; a longer wait adds more, so the count has no
  // upper bound.
  EXPECT_GE(count_lines(log, "Block template not set yet"), 2u);

  // The handler still gives no templates, so this one, set directly, is what gets the threads
  // going.
  EXPECT_TRUE(m.set_block_template(test::template_block("x"), 2, 7));
  EXPECT_TRUE(moves(calls));
  m.stop();
}

TEST(miner, a_stop_does_not_wait_out_the_threads_poll) {
  test::fake_miner_handler handler;
  handler.give_templates = false;
  std::atomic<uint64_t> calls{0};
  miner m(&handler, test::quick_hooks(calls));
  ASSERT_TRUE(m.start(test::new_address(), 2, test::mining_attributes()));
  std::this_thread::sleep_for(100ms);  // both threads are in their one-second wait for a template
  const auto begin = std::chrono::steady_clock::now();
  m.stop();
  // Some 900 ms of the one-second wait are left when stop() is called, so a stop that waited it
  // out would exceed this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 300ms);
  EXPECT_EQ(calls.load(), 0u);
}

TEST(miner, stop_signal_ends_the_threads_but_start_waits_for_stop) {
  test::fake_miner_handler handler;
  std::atomic<uint64_t> calls{0};
  miner m(&handler, test::quick_hooks(calls));
  test::log_capture log;
  // A stop with nothing started is allowed and reports 0 threads.
  m.stop();
  EXPECT_EQ(count_lines(log, "Mining has been stopped, 0 finished"), 1u);

  ASSERT_TRUE(m.start(test::new_address(), 2, test::mining_attributes()));
  EXPECT_TRUE(m.is_mining());
  m.send_stop_signal();
  // The state changes with the signal itself, without waiting for the threads to end.
  EXPECT_FALSE(m.is_mining());
  EXPECT_TRUE(test::wait_until([&] { return count_lines(log, "Miner thread stopped [") == 2; }, 5s));
  EXPECT_TRUE(holds_still(calls));
  m.stop();
  // The threads have already ended by themselves, but they are still counted here because stop()
  // is what joins them. Only then does start work again.
  EXPECT_EQ(count_lines(log, "Mining has been stopped, 2 finished"), 1u);
  EXPECT_TRUE(m.start(test::new_address(), 1, test::mining_attributes()));
  m.stop();
}

TEST(miner, a_new_template_restarts_every_thread_on_it) {
  test::fake_miner_handler handler;
  std::atomic<uint64_t> calls{0};
  miner m(&handler, test::quick_hooks(calls));
  ASSERT_TRUE(m.start(test::new_address(), 2, test::mining_attributes()));
  // Blocks on the first template come first, so the switch happens while the threads are at work.
  ASSERT_TRUE(test::wait_until([&] { return handler.found().size() >= 4; }));
  m.set_block_template(test::template_block("second"), 1, 8);
  // A block on the new template from each of the two threads shows that neither stayed behind on
  // the old one.
  ASSERT_TRUE(test::wait_until([&] {
    std::set<std::thread::id> on_second;
    for (const auto& f : handler.found())
      if (f.extra == "second") on_second.insert(f.thread);
    return on_second.size() == 2;
  }));
  m.stop();
  // Once a thread has the new template it never goes back to the old one.
  std::map<std::thread::id, bool> switched;
  // The map starts each thread at false. From its first "second" block on, any other extra from
  // that thread fails the test.
  for (const auto& f : handler.found()) {
    if (f.extra == "second") switched[f.thread] = true;
    EXPECT_FALSE(switched[f.thread] && f.extra != "second");
  }
}

// Mines with 2 threads until the first hashes are in, then holds the threads, so that the
// counter and the clock of the next merge are known exactly.
TEST(miner, the_rate_is_the_hashes_per_second_between_merges) {
  test::fake_miner_handler handler;
  handler.difficulty = 2;
  std::atomic<uint64_t> calls{0};
  miner m(&handler, test::quick_hooks(calls, 2ms));
  ASSERT_TRUE(m.start(test::new_address(), 2, test::mining_attributes()));
  m.merge_hr();  // the first merge only starts the clock
  EXPECT_EQ(m.get_speed(), 0u);

  m.pause();
  ASSERT_TRUE(holds_still(calls));
  // Merging while the threads are held sets the counter and the clock back at a moment when
  // neither is disputed, so the next merge covers exactly the stretch measured here.
  m.merge_hr();
  const uint64_t first = calls;
  const auto begin = std::chrono::steady_clock::now();
  m.resume();
  std::this_thread::sleep_for(600ms);
  m.pause();
  ASSERT_TRUE(holds_still(calls));
  // The elapsed time includes the 400 ms spent in holds_still, because the clock runs on during a
  // pause. For example, 500 hashes in about 1000 ms make a rate of 500.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  m.merge_hr();
  const double expected = static_cast<double>(calls - first) * 1000.0 / static_cast<double>(elapsed.count());
  EXPECT_GT(calls - first, 50u);
  // The 5 percent cover the small gaps between this clock and the miner's, and the rounding to a
  // whole number.
  EXPECT_NEAR(static_cast<double>(m.get_speed()), expected, expected * 0.05);

  m.resume();
  m.stop();
  EXPECT_EQ(m.get_speed(), 0u);
}

std::vector<double> printed_means(const std::string& out) {
  std::vector<double> means;
  std::istringstream lines(out);
  const std::string head = "hashrate: ";
  // Other output may stand between the rates, so only lines that begin with the heading are read.
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, head.size(), head) == 0) means.push_back(std::stod(line.substr(head.size())));
  return means;
}

TEST(miner, the_printed_mean_covers_the_last_19_rates) {
  test::fake_miner_handler handler;
  handler.difficulty = 2;
  std::atomic<uint64_t> calls{0};
  miner m(&handler, test::quick_hooks(calls));
  m.do_print_hashrate(true);
  testing::internal::CaptureStdout();
  // Held from before the start, the thread has no hashes when the first merge starts the clock,
  // and that merge prints no rate.
  m.pause();
  ASSERT_TRUE(m.start(test::new_address(), 1, test::mining_attributes()));
  m.merge_hr();
  m.resume();
  ASSERT_TRUE(test::wait_until([&] { return calls >= 20; }));
  m.pause();
  ASSERT_TRUE(holds_still(calls));
  m.merge_hr();  // one rate above 0, then only rates of 0
  for (int i = 0; i < 19; ++i) m.merge_hr();
  m.stop();
  // Adds no line, which keeps the total at 1 + 19 = 20.
  m.merge_hr();  // no rate while stopped
  m.resume();
  const std::string out = testing::internal::GetCapturedStdout();

  const std::vector<double> means = printed_means(out);
  // With r as the only rate above 0, the means run r, r/2, and so on to r/19. The twentieth covers
  // 19 rates of 0, since r has dropped out.
  ASSERT_EQ(means.size(), 20u) << out;
  EXPECT_GT(means[0], 0.0);
  // The tolerance allows for the four decimals that are printed.
  EXPECT_NEAR(means[1], means[0] / 2, 0.001);
  EXPECT_NEAR(means[18], means[0] / 19, 0.001);
  EXPECT_EQ(means[19], 0.0) << "the first rate has left the history";
  EXPECT_NE(out.find("hashrate: 0.0000\n"), std::string::npos);
}

TEST(miner, the_first_idle_call_refreshes_and_merges_then_each_waits_its_interval) {
  test::fake_miner_handler handler;
  handler.difficulty = 2;
  std::atomic<uint64_t> calls{0};
  miner m(&handler, test::quick_hooks(calls));
  EXPECT_TRUE(m.on_idle());
  EXPECT_TRUE(handler.requests().empty()) << "no refresh while stopped";
  EXPECT_TRUE(m.on_block_chain_update());
  EXPECT_TRUE(handler.requests().empty());

  // A second miner is needed because the intervals of the first began with its idle call above.
  miner fresh(&handler, test::quick_hooks(calls));
  ASSERT_TRUE(fresh.start(test::new_address(), 1, test::mining_attributes()));
  EXPECT_EQ(handler.requests().size(), 1u);
  // Starts the clock, so that the merge inside the idle call below already yields a rate.
  fresh.merge_hr();
  ASSERT_TRUE(moves(calls));
  EXPECT_TRUE(fresh.on_idle());
  EXPECT_EQ(handler.requests().size(), 2u);
  EXPECT_GT(fresh.get_speed(), 0u) << "the idle call merged";
  const uint64_t speed = fresh.get_speed();
  ASSERT_TRUE(moves(calls));
  // Both intervals are still running, so this call neither asks for a template nor changes the
  // rate, although more hashes were made.
  EXPECT_TRUE(fresh.on_idle());
  EXPECT_EQ(handler.requests().size(), 2u);
  EXPECT_EQ(fresh.get_speed(), speed);
  // A change of the chain asks for a template at once, whatever is left of the idle interval.
  EXPECT_TRUE(fresh.on_block_chain_update());
  EXPECT_EQ(handler.requests().size(), 3u);
  fresh.stop();
}

TEST(miner, an_idle_job_that_throws_is_logged_and_keeps_its_interval) {
  test::fake_miner_handler handler;
  std::atomic<uint64_t> calls{0};
  miner m(&handler, test::quick_hooks(calls));
  ASSERT_TRUE(m.start(test::new_address(), 1, test::mining_attributes()));
  // Set only after the start, which needs a template of its own.
  handler.throw_on_template = true;
  const uint64_t errors = err_count();
  test::log_capture log;
  EXPECT_TRUE(m.on_idle());
  EXPECT_EQ(count_lines(log, "Exception at [miner::on_idle, template refresh], what=template source failed"), 1u);
  EXPECT_EQ(err_count(), errors + 1);
  // The interval counts from the failed attempt as well, so the handler is not asked again and no
  // second error appears.
  EXPECT_TRUE(m.on_idle());
  EXPECT_EQ(err_count(), errors + 1) << "not retried before its interval";
  EXPECT_TRUE(m.is_mining());
  // The threads carry on with the template they had before the failed refresh.
  EXPECT_TRUE(moves(calls));
  m.stop();
}

}  // namespace
