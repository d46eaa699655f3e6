// The body decoder between the HTTP client's response reading and the receiver of the body.
// The only decoder passes every piece on unchanged.
#pragma once

#include <string>

namespace keel {
namespace net_utils {

// Receives the decoded body, piece by piece, in order. It may empty the piece it is given.
struct i_target_handler {
  virtual ~i_target_handler() = default;
  virtual bool on_body_piece(std::string& piece) = 0;
};

// Decodes one body piece by piece and hands the result to its target.
struct i_sub_handler {
  virtual ~i_sub_handler() = default;
  virtual bool process_piece(std::string& piece) = 0;
  virtual void finish(std::string& remains) = 0;
  // The last piece: decodes it, then flushes what the decoder still holds into the same text.
  virtual bool process_last_piece(std::string& piece, bool& changed) {
    changed = true;
    const bool ok = process_piece(piece);
    if (ok) finish(piece);
    return ok;
  }
};

// Hands each piece unchanged to its target, which it does not own and which must outlive it.
class do_nothing_sub_handler : public i_sub_handler {
public:
  explicit do_nothing_sub_handler(i_target_handler* target) : m_target(target) {}
  bool process_piece(std::string& piece) override { return m_target->on_body_piece(piece); }
  void finish(std::string&) override {}

private:
  i_target_handler* m_target;
};

}  // namespace net_utils
}  // namespace keel
