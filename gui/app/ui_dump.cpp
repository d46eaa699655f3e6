/*
 * Writes window states as JSON and parses one-line test commands. The JSON is put together by
 * hand: ui_state_json nests control_json, and their strings go through json_quote. The parser
 * splits off the first word and accepts a command only if the rest suits that word.
 */
#include "app/ui_dump.h"

#include <cstdio>

namespace gui {

std::string json_quote(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up are not mistaken for control characters, so UTF-8
  // sequences pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

namespace {

const char* boolean(bool b) { return b ? "true" : "false"; }

std::string control_json(const control_state& c) {
  std::string out = "{\"name\":" + json_quote(c.name) + ",\"kind\":" + json_quote(c.kind) +
                    ",\"text\":" + json_quote(c.text) + ",\"tag\":" + std::to_string(c.tag) +
                    ",\"enabled\":" + boolean(c.enabled) + ",\"hidden\":" + boolean(c.hidden) + ",\"items\":[";
  // The separator goes before every item but the first, so an empty list gives [] and no comma
  // trails.
  for (size_t i = 0; i < c.items.size(); ++i) out += (i ? "," : "") + json_quote(c.items[i]);
  return out + "]}";
}

}  // namespace

std::string ui_state_json(const std::vector<window_state>& windows) {
  std::string out = "{\"windows\":[";
  for (size_t w = 0; w < windows.size(); ++w) {
    const auto& win = windows[w];
    out += (w ? ",\n" : "\n");
    out += "{\"name\":" + json_quote(win.name) + ",\"title\":" + json_quote(win.title) +
           ",\"visible\":" + boolean(win.visible) + ",\"key\":" + boolean(win.key) + ",\"controls\":[";
    for (size_t i = 0; i < win.controls.size(); ++i) out += (i ? ",\n " : "\n ") + control_json(win.controls[i]);
    out += "]}";
  }
  return out + "]}\n";
}

std::optional<test_command> parse_test_command(const std::string& line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t blank = text.find(' ');
  const std::string word = text.substr(0, blank);
  // Only the first blank separates, so paths and texts may hold further blanks. A word without a
  // blank, or with nothing after it, leaves rest empty.
  const std::string rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);
  if (word == "dump" && !rest.empty()) return test_command{test_command::verb::dump, rest, {}};
  // An empty line is allowed here, unlike the empty argument of dump or press.
  if (word == "stderr") return test_command{test_command::verb::write_stderr, rest, {}};
  if (word == "press" && !rest.empty()) return test_command{test_command::verb::press, rest, {}};
  if (word == "close" && !rest.empty()) return test_command{test_command::verb::close, rest, {}};
  if (word == "show" && !rest.empty()) return test_command{test_command::verb::show, rest, {}};
  if (word == "quit" && rest.empty()) return test_command{test_command::verb::quit, {}, {}};
  if (word == "answer" && (rest == "default" || rest == "alternate")) return test_command{test_command::verb::answer, rest, {}};
  if (word == "choose" && !rest.empty()) return test_command{test_command::verb::choose, rest, {}};
  if (word == "cancel" && rest.empty()) return test_command{test_command::verb::cancel, {}, {}};
  if (word == "set" && !rest.empty()) {
    const size_t gap = rest.find(' ');
    // A second blank right after "set" would make the outlet name empty.
    if (gap == 0) return std::nullopt;
    // "set amount 1 2" gives the outlet "amount" and the text "1 2"; "set amount" alone gives an
    // empty text.
    return test_command{test_command::verb::set_text, rest.substr(0, gap),
                        gap == std::string::npos ? std::string() : rest.substr(gap + 1)};
  }
  return std::nullopt;
}

}  // namespace gui
