// A text dump of the windows' state, and the commands that a test can hand the running
// application. Both exist for tests: the application reads commands only when the hook
// variable names a folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gui {

struct control_state {
  std::string name;  // the outlet's name
  std::string kind;  // "button", "field", "checkbox", "segments", "table", "text"
  std::string text;  // title, text or contents
  long tag = 0;      // the tag, or for segments the selected segment
  bool enabled = true;
  bool hidden = false;
  std::vector<std::string> items;  // table column identifiers, or segment labels
};

struct window_state {
  std::string name;
  std::string title;
  bool visible = false;
  bool key = false;
  std::vector<control_state> controls;
};

// The state as one JSON object: {"windows":[{"name":..,"title":..,"visible":..,"key":..,
// "controls":[{..},..]}, ..]}.
std::string ui_state_json(const std::vector<window_state>& windows);

// The text as a JSON string with its quotes.
std::string json_quote(const std::string& text);

// The folder through which a test talks to the application.
constexpr const char* test_hook_variable = "KESTRELVANE_TEST_HOOK";
// The file in that folder that holds the next command; the application removes it when the
// command has run.
constexpr const char* test_command_file = "command";

struct test_command {
  enum class verb { dump, write_stderr, press, close, show, quit, set_text, answer, choose, cancel };
  verb what;
  // dump: the file to write; write_stderr: the line; press: the button's outlet; close and
  // show: the window's outlet ("window" or "minerWindow"); set_text: the field's outlet;
  // answer: the alert's button ("default" or "alternate"); choose: the path the open or save
  // panel takes
  std::string argument;
  // set_text: the field's new text
  std::string text;
};

// "dump <path>", "stderr <text>", "press <outlet>", "close <window>", "show <window>", "quit",
// "set <outlet> <text>", "answer default|alternate", "choose <path>", "cancel" (the panel);
// none for anything else.
std::optional<test_command> parse_test_command(const std::string& line);

}  // namespace gui
