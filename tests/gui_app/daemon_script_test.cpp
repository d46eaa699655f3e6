/*
 * Checks the shell script that starts the node: its quoting, its exact text, its permissions and
 * how it replaces an earlier script. One test goes the whole way, from start_node through the
 * recorded launch request to a real run of the script, with a small shell program in the node's
 * place that writes down its arguments.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/daemon_script.h"
#include "test_support.h"

namespace {

TEST(daemon_script, quoting_keeps_every_text_one_word) {
  // A single quote cannot stand inside single quotes, so it's becomes 'it', an escaped quote, then
  // 's'. The empty text needs '' or the word would vanish from the command line.
  const std::pair<const char*, const char*> cases[] = {
      {"", "''"},
      {"/plain/path", "'/plain/path'"},
      {"/with space", "'/with space'"},
      {"it's", "'it'\\''s'"},
      {"$(rm -rf /)`x`\"", "'$(rm -rf /)`x`\"'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(gui::shell_quote(text), quoted) << text;
}

TEST(daemon_script, text_names_an_interpreter_and_execs_the_node) {
  EXPECT_EQ(gui::daemon_script_text("/app/dravenholtd", "/data", "/data/daemon.log"),
            "#!/bin/sh\nexec '/app/dravenholtd' --data-dir '/data' --log-file '/data/daemon.log'\n");
}

// The script must start the node with exactly these three paths, whatever they hold.
TEST(daemon_script, written_script_runs_the_node_with_paths_of_any_kind) {
  gui_tests::temp_dir dir;
  const std::string data = dir.file("data dir 'quoted' $HOME \"x\"");
  boost::filesystem::create_directories(data);
  const std::string node = dir.file("node program's");
  // Writes each argument on its own line to a file named after the program with ".args" added, so
  // a path split at a space would show as extra lines.
  gui_tests::write_file(node, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
  ::chmod(node.c_str(), 0700);
  // An earlier script with other permissions must not affect the mode checked below.
  gui_tests::write_file(data + "/daemon.sh", "old");

  gui_tests::recording_launcher launcher;
  ASSERT_TRUE(gui::start_node(data, node, launcher));

  struct stat st {};
  ASSERT_EQ(::stat((data + "/daemon.sh").c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permission, setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(launcher.requests[0].working_dir, data);
  EXPECT_EQ(launcher.requests[0].args.back(), gui::this_platform() == gui::platform::macos ? "daemon.sh" : "./daemon.sh");

  // Run it as the terminal would.
  gui::process_launcher runner;
  ASSERT_TRUE(runner.launch({"./daemon.sh", {}, data}));
  ASSERT_TRUE(gui_tests::eventually([&] { return gui_tests::exists(node + ".args"); }));
  // The shell creates the output file before the loop has written to it, so its existence is not
  // enough and the content is polled too.
  ASSERT_TRUE(gui_tests::eventually([&] {
    return gui_tests::read_file(node + ".args") ==
           "--data-dir\n" + data + "\n--log-file\n" + data + "/daemon.log\n";
  }));
}

// The shell reads a script as it runs it: a terminal still running the old "daemon.sh" must
// go on reading the old text, so the new one replaces the file instead of writing into it.
TEST(daemon_script, a_new_script_replaces_the_old_file_and_never_writes_into_it) {
  gui_tests::temp_dir dir;
  const std::string path = dir.file("daemon.sh");
  const std::string old_text = "#!/bin/sh\nexec '/old/dravenholtd' --data-dir '/old'\n";
  gui_tests::write_file(path, old_text);
  // A second hard link keeps the old file reachable by name after the replacement; writing in
  // place would change the text seen through both names.
  const std::string other = dir.file("other link");
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  // Opened before the replacement and read after it, as a shell in the middle of the old script
  // would do.
  std::ifstream running(path, std::ios::binary);
  ASSERT_TRUE(running.good());

  const std::string text = gui::daemon_script_text("/app/dravenholtd", dir.path(), dir.file("daemon.log"));
  ASSERT_TRUE(gui::write_daemon_script(dir.path(), text));
  EXPECT_EQ(gui_tests::read_file(path), text);
  std::stringstream seen;
  seen << running.rdbuf();
  EXPECT_EQ(seen.str(), old_text);
  EXPECT_EQ(gui_tests::read_file(other), old_text);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The old file had two links, so a count of one shows that the path now names a new file.
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST(daemon_script, a_folder_that_cannot_be_written_is_reported) {
  gui_tests::recording_launcher launcher;
  EXPECT_FALSE(gui::start_node("/nonexistent/folder", "/bin/true", launcher));
  // The failure must come before the launch, so no terminal opens on a missing script.
  EXPECT_TRUE(launcher.requests.empty());
}

}  // namespace
