#include <gtest/gtest.h>

#include <boost/program_options.hpp>

#include "common/command_line.h"
#include "log_capture.h"

namespace po = boost::program_options;

namespace {

const command_line::arg_descriptor<std::string> arg_no_default = {"no-default", "text", "unused", true};
const command_line::arg_descriptor<std::string> arg_with_default = {"with-default", "text", "abc", false};
const command_line::arg_descriptor<unsigned int> arg_port = {"port", "number", 23080, false};
const command_line::arg_descriptor<int> arg_level = {"level", "number", -1, false};
const command_line::arg_descriptor<std::vector<std::string>> arg_peers = {"add-peer", "peers"};
const command_line::arg_descriptor<bool> arg_switch = {"switch", "a switch", true, true};

po::variables_map parse(const po::options_description& group, std::vector<std::string> args) {
  std::vector<const char*> argv = {"prog"};
  for (const auto& a : args) argv.push_back(a.c_str());
  po::variables_map vm;
  po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), group), vm);
  po::notify(vm);
  return vm;
}

po::options_description all_options() {
  po::options_description group("test");
  command_line::add_arg(group, arg_no_default);
  command_line::add_arg(group, arg_with_default);
  command_line::add_arg(group, arg_port);
  command_line::add_arg(group, arg_level);
  command_line::add_arg(group, arg_peers);
  command_line::add_arg(group, arg_switch);
  return group;
}

}  // namespace

TEST(command_line, shared_descriptors) {
  EXPECT_STREQ(command_line::arg_help.name, "help");
  EXPECT_STREQ(command_line::arg_help.description, "Produce help message");
  EXPECT_STREQ(command_line::arg_version.name, "version");
  EXPECT_STREQ(command_line::arg_version.description, "Output version information");
  EXPECT_STREQ(command_line::arg_data_dir.name, "data-dir");
  EXPECT_STREQ(command_line::arg_data_dir.description, "Specify data directory");
  EXPECT_EQ(command_line::arg_data_dir.default_value, "");
  EXPECT_FALSE(command_line::arg_data_dir.not_use_default);
}

TEST(command_line, duplicate_name_logs_once_and_keeps_the_first) {
  log_capture log(0);
  po::options_description group("test");
  command_line::add_arg(group, command_line::arg_data_dir, std::string("/first"));
  command_line::add_arg(group, command_line::arg_data_dir, std::string("/second"));
  ASSERT_EQ(group.options().size(), 1u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("ERROR src/common/command_line.h:"), std::string::npos) << log.text();
  EXPECT_NE(log.lines()[0].find(" Argument already exists: data-dir"), std::string::npos) << log.text();
  EXPECT_EQ(command_line::get_arg(parse(group, {}), command_line::arg_data_dir), "/first");

  log.clear();
  command_line::add_arg(group, command_line::arg_data_dir, false);  // not unique: silent
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(group.options().size(), 1u);
}

TEST(command_line, values_not_given) {
  const auto vm = parse(all_options(), {});
  EXPECT_FALSE(command_line::has_arg(vm, arg_no_default));
  EXPECT_THROW(command_line::get_arg(vm, arg_no_default), boost::bad_any_cast);
  EXPECT_TRUE(command_line::has_arg(vm, arg_with_default));
  EXPECT_EQ(command_line::get_arg(vm, arg_with_default), "abc");
  EXPECT_EQ(command_line::get_arg(vm, arg_port), 23080u);
  EXPECT_EQ(command_line::get_arg(vm, arg_level), -1);
  EXPECT_TRUE(command_line::has_arg(vm, arg_peers));
  EXPECT_TRUE(command_line::get_arg(vm, arg_peers).empty());
  EXPECT_FALSE(command_line::get_arg(vm, arg_switch));  // a switch ignores its descriptor default
}

TEST(command_line, values_given) {
  const auto vm = parse(all_options(), {"--no-default=x", "--with-default", "y", "--port=1", "--level=3",
                                        "--add-peer=1.2.3.4:5", "--add-peer", "5.6.7.8:9", "--switch"});
  EXPECT_TRUE(command_line::has_arg(vm, arg_no_default));
  EXPECT_EQ(command_line::get_arg(vm, arg_no_default), "x");
  EXPECT_EQ(command_line::get_arg(vm, arg_with_default), "y");
  EXPECT_EQ(command_line::get_arg(vm, arg_port), 1u);
  EXPECT_EQ(command_line::get_arg(vm, arg_level), 3);
  EXPECT_EQ(command_line::get_arg(vm, arg_peers), (std::vector<std::string>{"1.2.3.4:5", "5.6.7.8:9"}));
  EXPECT_TRUE(command_line::get_arg(vm, arg_switch));
}

TEST(command_line, a_switch_takes_no_value) {
  EXPECT_THROW(parse(all_options(), {"--switch=1"}), po::error);
}

TEST(command_line, list_default_shows_no_value_in_help) {
  po::options_description group("test");
  command_line::add_arg(group, arg_peers);
  command_line::add_arg(group, arg_port);
  std::ostringstream help;
  help << group;
  EXPECT_NE(help.str().find("--add-peer arg "), std::string::npos) << help.str();
  EXPECT_EQ(help.str().find("--add-peer arg (="), std::string::npos) << help.str();
  EXPECT_NE(help.str().find("--port arg (=23080)"), std::string::npos) << help.str();
}
