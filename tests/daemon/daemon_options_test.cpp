// The node program's options: groups, the configuration file and the options that end start-up.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "daemon/daemon_options.h"
#include "file_io_utils.h"
#include "foundation/log_capture.h"
#include "foundation/temp_dir.h"

namespace {

using daemon_args::parse_result;

// One parse with everything it produced, so a test can check the result, the values and both
// output texts together.
struct parsed {
  parse_result result;
  boost::program_options::variables_map vm;
  std::string out;
  std::string err;
};

// Runs the real parser on a made-up command line. The first entry stands in for the program name,
// and the pointers borrow from args, which must stay alive during the call.
parsed parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"dravenholtd"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  daemon_args::option_groups groups;
  // The groups have to be filled before parsing, as they define which options the parser accepts.
  daemon_args::init_options(groups);
  parsed p;
  std::ostringstream out, err;
  p.result = daemon_args::parse_options(static_cast<int>(argv.size()), argv.data(), groups, p.vm, out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(daemon_options, the_command_line_and_its_errors) {
  struct row {
    const char* name;
    std::vector<std::string> args;
    parse_result result;
    // Text that err must contain; an empty string is found in any text, so those rows check the
    // result alone.
    const char* err_has;
  };
  const row rows[] = {
      {"nothing", {}, parse_result::run, ""},
      {"help", {"--help"}, parse_result::help, ""},
      {"unknown option", {"--no-such-option"}, parse_result::error, "Failed to parse arguments: "},
      {"log level not a number", {"--log-level=loud"}, parse_result::error, "Failed to parse arguments: "},
      {"a value for a switch", {"--no-console=yes"}, parse_result::error, "Failed to parse arguments: "},
      {"a single option twice", {"--log-level=1", "--log-level=2"}, parse_result::error, "Failed to parse arguments: "},
      {"a list option twice", {"--add-peer=1.2.3.4:5", "--add-peer=1.2.3.4:6"}, parse_result::run, ""},
  };
  for (const row& r : rows) {
    // A new empty folder for each row keeps a configuration file in the user's own data folder
    // from affecting the outcome.
    temp_dir dir;
    std::vector<std::string> args = r.args;
    args.push_back("--data-dir=" + dir.str());
    const parsed p = parse(args);
    EXPECT_EQ(r.result, p.result) << r.name;
    EXPECT_NE(std::string::npos, p.err.find(r.err_has)) << r.name;
    if (r.result == parse_result::error) {
      EXPECT_NE(std::string::npos, p.err.find("Allowed options")) << r.name << ": the option list follows";
    }
  }
  const parsed help = parse({"--help"});
  // Position 0 means that the help text begins with the version line and a blank line.
  EXPECT_EQ(0u, help.out.find(daemon_args::version_line() + "\n\n"));
  EXPECT_NE(std::string::npos, help.out.find("--data-dir"));
}

TEST(daemon_options, the_configuration_file_fills_what_the_command_line_left) {
  struct row {
    const char* name;
    std::string file;
    std::vector<std::string> args;
    parse_result result;
    // Compared only when parsing succeeds, so the 0 in the error rows is just a filler.
    int log_level;
  };
  const row rows[] = {
      {"sets a setting", "log-level=3\n", {}, parse_result::run, 3},
      {"the command line wins", "log-level=3\n", {"--log-level=2"}, parse_result::run, 2},
      {"a command-line-only option", "data-dir=/tmp\n", {}, parse_result::error, 0},
      {"an unknown option", "mystery=1\n", {}, parse_result::error, 0},
      {"not an option line", "just words\n", {}, parse_result::error, 0},
  };
  for (const row& r : rows) {
    temp_dir dir;
    // Written under the default name before parsing; no row passes --config-file, so the parser
    // has to find it through --data-dir.
    ASSERT_TRUE(keel::file_io_utils::save_string_to_file(dir / "dravenholt.conf", r.file));
    std::vector<std::string> args = r.args;
    args.push_back("--data-dir=" + dir.str());
    const parsed p = parse(args);
    EXPECT_EQ(r.result, p.result) << r.name;
    if (p.result == parse_result::run) {
      EXPECT_EQ(r.log_level, command_line::get_arg(p.vm, daemon_args::arg_log_level)) << r.name;
    }
  }
  // A bare name lives in the data folder; a path with a folder part is taken as it is; a missing
  // file is no error.
  temp_dir dir;
  ASSERT_TRUE(keel::file_io_utils::save_string_to_file(dir / "other.conf", "log-level=4\n"));
  EXPECT_EQ(4, command_line::get_arg(parse({"--data-dir=" + dir.str(), "--config-file=other.conf"}).vm,
                                     daemon_args::arg_log_level));
  // The data folder does not exist, so the 4 can come only from the path exactly as given.
  EXPECT_EQ(4, command_line::get_arg(parse({"--data-dir=/nonexistent", "--config-file=" + (dir / "other.conf")}).vm,
                                     daemon_args::arg_log_level));
  EXPECT_EQ(parse_result::run, parse({"--data-dir=" + dir.str(), "--config-file=missing.conf"}).result);
}

// Takes the parsed values one step further, into command_line_preprocessor, which returns true
// when the program should end after printing and false when start-up goes on.
TEST(daemon_options, version_and_os_version_end_start_up_and_log_level_is_applied) {
  struct row {
    std::vector<std::string> args;
    // The expected return value of command_line_preprocessor.
    bool ends;
    const char* out;
  };
  const row rows[] = {
      {{"--version"}, true, "dravenholt v0.8.9.65()\n"},
      {{"--os-version"}, true, "OS: "},
      {{"--version", "--os-version"}, true, "dravenholt v0.8.9.65()\nOS: "},
      {{}, false, ""},
  };
  for (const row& r : rows) {
    const parsed p = parse(r.args);
    ASSERT_EQ(parse_result::run, p.result);
    std::ostringstream out;
    EXPECT_EQ(r.ends, daemon_args::command_line_preprocessor(p.vm, out));
    // Only the beginning is compared, because the text after "OS: " depends on the machine. With
    // both switches the version comes first.
    EXPECT_EQ(0u, out.str().find(r.out));
  }
  // Capturing starts before the calls below, whose messages go to the log and not to out.
  log_capture log(0);
  // Both values are valid integers, so parsing accepts them, unlike "loud" in the table further
  // up. The preprocessor finds them out of range, logs that and still returns false, so a wrong
  // level does not end start-up.
  for (const char* bad : {"--log-level=5", "--log-level=-2"}) {
    std::ostringstream out;
    EXPECT_FALSE(daemon_args::command_line_preprocessor(parse({bad}).vm, out));
    EXPECT_NE(std::string::npos, log.text().find("Wrong log level value: ")) << bad;
  }
  std::ostringstream out;
  EXPECT_FALSE(daemon_args::command_line_preprocessor(parse({"--log-level=3"}).vm, out));
  EXPECT_NE(std::string::npos, log.text().find("LOG_LEVEL set to 3"));
  // Called without an argument, this reads the level back, showing that the option changed the
  // logger itself and not just the message.
  EXPECT_EQ(3, keel::log_space::log_singletone::get_set_log_detalisation_level());
}

}  // namespace
