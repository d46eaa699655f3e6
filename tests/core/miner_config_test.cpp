/*
 * Drives the miner's command-line options and its rotation of extra messages through real files in
 * temporary folders. parse turns argument strings into the map that init reads; init then loads
 * the messages and the stored index, and each template request passes the current message to a
 * fake handler that records it. Found blocks advance the index, which is written to
 * "miner_conf.json" in the data folder and read back here with stored_index. Captured log lines
 * and the error count show what the miner's own methods do not reveal.
 */
#include <gtest/gtest.h>

#include <boost/program_options/parsers.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "dravenholt_core/account_address.h"
#include "file_io_utils.h"
#include "foundation/temp_dir.h"
#include "miner_test_support.h"
#include "storages/portable_storage.h"
#include "test_support.h"

namespace {

using dravenholt::miner;
namespace po = boost::program_options;

po::options_description miner_options() {
  po::options_description desc;
  miner::init_options(desc);
  // The data folder is not among the options that the miner registers here, so it is added
  // separately; otherwise parse would throw on "--data-dir".
  command_line::add_arg(desc, command_line::arg_data_dir);
  return desc;
}

po::variables_map parse(const std::vector<std::string>& args) {
  po::variables_map vm;
  // An option that the description does not know throws here, so a mistyped argument fails the
  // test and is not ignored.
  po::store(po::command_line_parser(args).options(miner_options()).run(), vm);
  po::notify(vm);
  return vm;
}

void write_file(const std::string& path, const std::string& content) {
  // Binary mode writes line breaks unchanged, which the carriage return case depends on.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Matches a part of the line, so whatever the logger puts before or after the text does not
// matter. A line counts once even if the text occurs twice in it.
size_t count_lines(const test::log_capture& log, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : log.lines())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

// The index stored in the folder's "miner_conf.json"; -1 when there is none.
int64_t stored_index(const std::string& folder) {
  std::string json;
  if (!keel::file_io_utils::load_file_to_string(folder + "/miner_conf.json", json)) return -1;
  keel::serialization::portable_storage storage;
  miner::miner_config config;
  // -2 stands for a file that exists but yields no index, which keeps it apart from the -1 of an
  // absent file.
  if (!storage.load_from_json(json) || !config.load(storage)) return -2;
  return static_cast<int64_t>(config.current_extra_message_index);
}

// The extra nonce of the next template.
dravenholt::blobdata next_extra(miner& m, test::fake_miner_handler& handler) {
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. The request
  // just made is the last one recorded, so its nonce is the message now in turn.
  EXPECT_TRUE(m.request_block_template());
  return handler.requests().back().extra_nonce;
}

TEST(miner_config, options_have_their_descriptions_and_no_defaults) {
  const po::options_description desc = miner_options();
  const struct {
    const char* name;
    const char* description;
  } rows[] = {
      {"extra-messages-file", "Specify file for extra messages to include into coinbase transactions"},
      {"start-mining", "Specify wallet address to mining for"},
      {"mining-threads", "Specify mining threads count"},
  };
  const po::variables_map vm = parse({});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Passing false turns off matching by prefix, so the option must exist under its full name.
    const po::option_description* option = desc.find_nothrow(row.name, false);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->description(), row.description);
    // A default value would be stored even with no arguments and give a count of 1.
    EXPECT_EQ(vm.count(row.name), 0u);
  }
}

struct messages_case {
  const char* name;
  std::string file;
  int64_t stored_index;  // -1: no "miner_conf.json"
  // The number of messages expected in the log line, including lines that decode to nothing.
  size_t messages;
  // The decoded message that the first template request has to carry.
  dravenholt::blobdata extra;
};

TEST(miner_config, each_line_of_the_messages_file_is_one_message) {
  const std::string two_lines = "aGVsbG8=\nd29ybGQ=\n";  // "hello", "world", then an empty last line
  // "MA==" decodes to "0", which counts as empty, while "MDA=" decodes to "00" and is kept. In
  // "aGVs*bG8=" the four characters before the star give the three bytes "hel", and decoding ends
  // there. An index of 3 with three messages is past the end and gives an empty nonce.
  const messages_case cases[] = {
      {"first message", two_lines, -1, 3, "hello"},
      {"second message by the stored index", two_lines, 1, 3, "world"},
      {"the empty line after the last break", two_lines, 2, 3, ""},
      {"an index past the last message", two_lines, 3, 3, ""},
      {"carriage returns are trimmed", "aGVsbG8=\r\nd29ybGQ=\r\n", 1, 3, "world"},
      {"a lone zero is no message", "MA==\nMDA=", 0, 2, ""},
      {"two zeros are a message", "MA==\nMDA=", 1, 2, "00"},
      {"a blank line", " \t\nd29ybGQ=", 0, 2, ""},
      {"white space around a line", " \td29ybGQ=  ", 0, 1, "world"},
      {"decoding stops at a foreign character", "aGVs*bG8=", 0, 1, "hel"},
      {"no line break at all", "d29ybGQ=", 0, 1, "world"},
  };
  for (const messages_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir data;
    // The messages file lies outside the data folder, so a stored index can only take effect if it
    // is read from the data folder.
    temp_dir elsewhere;
    write_file(elsewhere / "messages.txt", c.file);
    if (c.stored_index >= 0)
      write_file(data / "miner_conf.json", "{\"current_extra_message_index\": " + std::to_string(c.stored_index) + "}");
    test::fake_miner_handler handler;
    miner m(&handler);
    test::log_capture log;
    ASSERT_TRUE(m.init(parse({"--extra-messages-file=" + (elsewhere / "messages.txt"), "--data-dir=" + data.str()})));
    // With no stored file the expected index is max(-1, 0) = 0. An index past the end is logged as
    // it was stored, not reduced to the range.
    EXPECT_EQ(count_lines(log, "Loaded " + std::to_string(c.messages) + " extra messages, current index " +
                                   std::to_string(std::max<int64_t>(c.stored_index, 0))),
              1u);
    EXPECT_EQ(next_extra(m, handler), c.extra);
  }
}

TEST(miner_config, an_unreadable_messages_file_stops_the_init) {
  temp_dir dir;
  test::fake_miner_handler handler;
  miner m(&handler);
  // The error count belongs to the whole process, so only its growth says anything about this
  // init.
  const uint64_t errors = keel::log_space::log_singletone::get_set_err_count();
  test::log_capture log;
  EXPECT_FALSE(m.init(parse({"--extra-messages-file=" + (dir / "absent.txt"), "--data-dir=" + dir.str()})));
  EXPECT_EQ(count_lines(log, "Failed to load file with extra messages: " + (dir / "absent.txt")), 1u);
  EXPECT_EQ(keel::log_space::log_singletone::get_set_err_count(), errors + 1);
}

TEST(miner_config, a_stored_file_that_does_not_give_an_index_starts_from_0) {
  const struct {
    const char* name;
    std::string json;
    // True where the key is present but its value cannot become an index. Without JSON or without
    // the key, the miner falls back to 0 with no such line.
    bool error_line;
  } rows[] = {
      {"not JSON", "current_extra_message_index = 2", false},
      {"another key", "{\"next\": 2}", false},
      {"a text for the index", "{\"current_extra_message_index\": \"two\"}", true},
      {"a negative index", "{\"current_extra_message_index\": -1}", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    temp_dir data;
    write_file(data / "messages.txt", "aGVsbG8=\nd29ybGQ=");
    write_file(data / "miner_conf.json", row.json);
    test::fake_miner_handler handler;
    miner m(&handler);
    test::log_capture log;
    ASSERT_TRUE(m.init(parse({"--extra-messages-file=" + (data / "messages.txt"), "--data-dir=" + data.str()})));
    EXPECT_EQ(count_lines(log, "Loaded 2 extra messages, current index 0"), 1u);
    EXPECT_EQ(count_lines(log, "Exception on unserializing: "), row.error_line ? 1u : 0u);
    EXPECT_EQ(next_extra(m, handler), "hello");
  }
}

// Mines with a quick hash on difficulty-1 templates; the handler refreshes the template inside
// every found block, as the node does, and stops the miner after `blocks` of them.
void mine_blocks(miner& m, test::fake_miner_handler& handler, size_t blocks) {
  handler.attached = &m;
  handler.stop_after = blocks;
  // A failed ASSERT leaves only this helper, and the calling test runs on.
  ASSERT_TRUE(m.start(test::new_address(), 1, test::mining_attributes()));
  ASSERT_TRUE(test::wait_until([&] { return !m.is_mining(); }));
  // is_mining() can turn false while a thread is still on its way out. stop() joins the threads,
  // so the number of found blocks is final when it is compared.
  m.stop();
  ASSERT_EQ(handler.found().size(), blocks);
}

TEST(miner_config, the_index_of_the_next_message_survives_a_restart_in_the_data_folder) {
  temp_dir data;
  temp_dir elsewhere;
  write_file(elsewhere / "messages.txt", "b25l\ndHdv\ndGhyZWU=\nZm91cg==");  // one, two, three, four
  const po::variables_map vm =
      parse({"--extra-messages-file=" + (elsewhere / "messages.txt"), "--data-dir=" + data.str()});
  {
    // The first miner lives in its own scope and is destroyed before the second one reads the
    // folder, as in a real restart.
    test::fake_miner_handler handler;
    std::atomic<uint64_t> calls{0};
    miner m(&handler, test::quick_hooks(calls));
    ASSERT_TRUE(m.init(vm));
    mine_blocks(m, handler, 2);
    std::vector<dravenholt::blobdata> extras;
    for (const auto& r : handler.requests()) extras.push_back(r.extra_nonce);
    // Two blocks lead to three requests: the start asks with "one", the refresh in the first block
    // with "two" and the refresh in the second with "three".
    EXPECT_EQ(extras, (std::vector<dravenholt::blobdata>{"one", "two", "three"}));
    EXPECT_EQ(handler.found()[0].extra, "one");
    EXPECT_EQ(handler.found()[1].extra, "two");
  }
  // The index follows found blocks, not requests: it went from 0 to 2, so "three", handed out but
  // never mined, is still next.
  EXPECT_EQ(stored_index(data.str()), 2);
  EXPECT_EQ(data.entry_count(), 1u) << "no temporary file is left";
  EXPECT_EQ(elsewhere.entry_count(), 1u) << "nothing is written beside the messages file";

  test::fake_miner_handler handler;
  miner m(&handler);
  test::log_capture log;
  ASSERT_TRUE(m.init(vm));
  EXPECT_EQ(count_lines(log, "Loaded 4 extra messages, current index 2"), 1u);
  EXPECT_EQ(next_extra(m, handler), "three");
}

TEST(miner_config, a_refused_block_gives_its_message_back) {
  temp_dir data;
  write_file(data / "messages.txt", "b25l\ndHdv");
  test::fake_miner_handler handler;
  // The handler refuses the block. The index has moved from 0 to 1 by the time of the refresh
  // inside it, and the refusal takes it back to 0, so the next request carries "one" again.
  // Nothing is stored for a refused block.
  handler.accept_blocks = false;
  std::atomic<uint64_t> calls{0};
  miner m(&handler, test::quick_hooks(calls));
  ASSERT_TRUE(m.init(parse({"--extra-messages-file=" + (data / "messages.txt"), "--data-dir=" + data.str()})));
  mine_blocks(m, handler, 1);
  EXPECT_EQ(handler.requests().back().extra_nonce, "two") << "the refresh inside the block already moved on";
  EXPECT_EQ(next_extra(m, handler), "one");
  EXPECT_EQ(stored_index(data.str()), -1);
}

TEST(miner_config, without_a_data_folder_the_file_is_neither_read_nor_written) {
  // There are two ways to have no data folder: the option is not registered at all, or it is given
  // with an empty value.
  const std::vector<std::vector<std::string>> extra_args = {{}, {"--data-dir", ""}};
  for (const auto& args : extra_args) {
    SCOPED_TRACE(args.size());
    temp_dir elsewhere;
    write_file(elsewhere / "messages.txt", "b25l\ndHdv");
    // An index of 1 lies beside the messages. Had it been read, the log line below would show 1
    // and not 0.
    write_file(elsewhere / "miner_conf.json", "{\"current_extra_message_index\": 1}");
    std::vector<std::string> all = args;
    all.push_back("--extra-messages-file=" + (elsewhere / "messages.txt"));
    const po::variables_map vm = [&] {
      po::options_description desc;
      miner::init_options(desc);
      // In the first round the option stays unregistered, so the map has no entry for it. The
      // shared parse helper always registers it, hence the separate parsing here.
      if (!args.empty()) command_line::add_arg(desc, command_line::arg_data_dir);
      po::variables_map parsed;
      po::store(po::command_line_parser(all).options(desc).run(), parsed);
      return parsed;
    }();
    test::fake_miner_handler handler;
    std::atomic<uint64_t> calls{0};
    miner m(&handler, test::quick_hooks(calls));
    test::log_capture log;
    ASSERT_TRUE(m.init(vm));
    EXPECT_EQ(count_lines(log, "Loaded 2 extra messages, current index 0"), 1u);
    EXPECT_EQ(count_lines(log, "No data folder given: miner_conf.json is not read"), 1u);
    mine_blocks(m, handler, 1);
    EXPECT_EQ(count_lines(log, "No data folder given: miner_conf.json is not written"), 1u);
    EXPECT_EQ(stored_index(elsewhere.str()), 1) << "the file beside the messages is left alone";
    EXPECT_EQ(elsewhere.entry_count(), 2u);
  }
}

TEST(miner_config, a_failed_store_is_an_error_line_and_mining_goes_on) {
  temp_dir dir;
  test::fake_miner_handler handler;
  std::atomic<uint64_t> calls{0};
  miner m(&handler, test::quick_hooks(calls));
  // The folder does not exist, yet init succeeds, since a missing stored file is no error.
  ASSERT_TRUE(m.init(parse({"--data-dir=" + (dir / "missing")})));
  // Taken after init, so the two errors counted below come from the two blocks, one failed store
  // for each.
  const uint64_t errors = keel::log_space::log_singletone::get_set_err_count();
  test::log_capture log;
  mine_blocks(m, handler, 2);
  EXPECT_EQ(count_lines(log, "Failed to store miner state to " + (dir / "missing") + "/miner_conf.json"), 2u);
  EXPECT_EQ(keel::log_space::log_singletone::get_set_err_count(), errors + 2);
  // A failed store must not create the missing folder either.
  EXPECT_EQ(dir.entry_count(), 0u);
}

TEST(miner_config, start_mining_sets_what_mining_after_synchronisation_uses) {
  const dravenholt::account_public_address address = test::new_address();
  const std::string text = dravenholt::get_account_address_as_str(address);
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool init_ok;
    // The thread count right after init, before anything has been started.
    uint32_t threads;
    bool mines_on_sync;
  } rows[] = {
      {"threads alone do nothing", {"--mining-threads=3"}, true, 0, false},
      {"an address alone mines with one thread", {"--start-mining=" + text}, true, 1, true},
      {"an address and threads", {"--start-mining=" + text, "--mining-threads=2"}, true, 2, true},
      {"zero threads are refused at the start", {"--start-mining=" + text, "--mining-threads=0"}, true, 0, false},
      {"an address that does not parse", {"--start-mining=" + text.substr(1), "--mining-threads=2"}, false, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::fake_miner_handler handler;
    // At difficulty 2 the quick hash finds no block, so the threads just keep running until
    // stop().
    handler.difficulty = 2;
    std::atomic<uint64_t> calls{0};
    miner m(&handler, test::quick_hooks(calls));
    test::log_capture log;
    EXPECT_EQ(m.init(parse(row.args)), row.init_ok);
    EXPECT_EQ(count_lines(log, "Target account address " + text.substr(1) +
                                   " has wrong format, starting daemon canceled"),
              row.init_ok ? 0u : 1u);
    EXPECT_EQ(m.get_threads_count(), row.threads);
    EXPECT_FALSE(m.is_mining()) << "nothing starts before synchronisation";
    m.on_synchronized();
    EXPECT_EQ(m.is_mining(), row.mines_on_sync);
    if (row.mines_on_sync) {
      EXPECT_TRUE(test::same_address(m.get_mining_address(), address));
      // No messages file was given, so the nonce of the first template is empty.
      EXPECT_EQ(handler.requests().at(0).extra_nonce, "");
      EXPECT_TRUE(test::same_address(handler.requests().at(0).address, address));
    }
    m.stop();
  }
}

}  // namespace
