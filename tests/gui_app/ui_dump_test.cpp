/*
 * Checks the text interface that lets a test drive and inspect the windows, and the choice of the
 * data folder. Commands arrive as one line each and parse to a verb with its argument, or to
 * nothing when malformed; window state leaves as JSON. The folder test changes a process-wide
 * environment variable and clears it again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/data_folder.h"
#include "app/ui_dump.h"
#include "test_support.h"

namespace {

TEST(ui_dump, json_quote_escapes_what_json_requires) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\t\r", "\"l1\\nl2\\t\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(gui::json_quote(text), json);
}

TEST(ui_dump, state_lists_windows_and_controls) {
  // The fields key and enabled are not set here, so the expected JSON also fixes their defaults:
  // false and true.
  gui::window_state w;
  w.name = "window";
  w.title = "T";
  w.visible = true;
  gui::control_state c;
  c.name = "b";
  c.kind = "button";
  c.text = "Go";
  c.tag = 3;
  c.hidden = true;
  c.items = {"x", "y"};
  w.controls.push_back(c);
  // The comparison is exact, so line breaks, field order and the final newline are part of the
  // format.
  EXPECT_EQ(gui::ui_state_json({w}),
            "{\"windows\":[\n{\"name\":\"window\",\"title\":\"T\",\"visible\":true,\"key\":false,\"controls\":[\n "
            "{\"name\":\"b\",\"kind\":\"button\",\"text\":\"Go\",\"tag\":3,\"enabled\":true,\"hidden\":true,"
            "\"items\":[\"x\",\"y\"]}]}]}\n");
}

TEST(ui_dump, test_commands) {
  using verb = gui::test_command::verb;
  // The argument runs to the end of the line, inner spaces included, but without the newline.
  const auto dump = gui::parse_test_command("dump /tmp/a b\n");
  ASSERT_TRUE(dump);
  EXPECT_EQ(dump->what, verb::dump);
  EXPECT_EQ(dump->argument, "/tmp/a b");
  const auto line = gui::parse_test_command("stderr hello there");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->what, verb::write_stderr);
  EXPECT_EQ(line->argument, "hello there");
  EXPECT_EQ(gui::parse_test_command("press startButton")->argument, "startButton");
  EXPECT_EQ(gui::parse_test_command("quit")->what, verb::quit);
  EXPECT_EQ(gui::parse_test_command("close minerWindow")->what, verb::close);
  EXPECT_EQ(gui::parse_test_command("show window")->argument, "window");
  // Here the first space after the control's name ends the argument, and the rest, with its own
  // spaces, is the text.
  const auto set = gui::parse_test_command("set passwordTextField two words");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->what, verb::set_text);
  EXPECT_EQ(set->argument, "passwordTextField");
  EXPECT_EQ(set->text, "two words");
  // A name without text is valid and sets an empty text, whereas "set" without a name is refused
  // below.
  EXPECT_EQ(gui::parse_test_command("set transferPayoutId")->text, "");
  EXPECT_EQ(gui::parse_test_command("answer alternate")->argument, "alternate");
  EXPECT_EQ(gui::parse_test_command("choose /tmp/a b.keys")->argument, "/tmp/a b.keys");
  EXPECT_EQ(gui::parse_test_command("cancel")->what, verb::cancel);
  // In "set  x" the second space leaves the name empty, so the line is refused; verbs without an
  // argument refuse trailing words.
  for (const char* bad : {"", "dump", "press", "close", "show", "quit now", "jump x", "set", "set  x", "answer",
                          "answer maybe", "choose", "cancel now"}) EXPECT_FALSE(gui::parse_test_command(bad)) << bad;
}

TEST(data_folder, variable_replaces_the_default_and_missing_folders_are_made) {
  ::unsetenv(gui::data_folder_variable);
  EXPECT_EQ(gui::data_folder("/home/u/Library/Application Support", "Kestrelvane"),
            "/home/u/Library/Application Support/Kestrelvane");
  gui_tests::temp_dir dir;
  ::setenv(gui::data_folder_variable, dir.file("x").c_str(), 1);
  // The variable's value is the whole path: neither the base folder nor the application name is
  // added.
  EXPECT_EQ(gui::data_folder("/ignored", "Kestrelvane"), dir.file("x"));
  ::unsetenv(gui::data_folder_variable);
  EXPECT_TRUE(gui::ensure_folder(dir.file("a/b/c")));
  // Repeating the call on an existing folder must succeed too.
  EXPECT_TRUE(gui::ensure_folder(dir.file("a/b/c")));
  // A regular file already at the path makes the call fail.
  gui_tests::write_file(dir.file("file"), "");
  EXPECT_FALSE(gui::ensure_folder(dir.file("file")));
}

}  // namespace
