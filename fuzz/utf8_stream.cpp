// Bytes from the standard-error pipe, cut into pieces at points the input chooses: the text
// handed on is always valid UTF-8, and valid input arrives unchanged whatever the cuts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/utf8_stream.h"

namespace {

bool valid_utf8(const std::string& s) {
  gui::utf8_stream check;
  return check.feed(s.data(), s.size()) == s && check.finish().empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece length; the rest is the stream.
  const size_t piece = data[0] % 7 + 1;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  gui::utf8_stream stream;
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const std::string text = stream.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    if (!valid_utf8(text)) std::abort();
    out += text;
  }
  out += stream.finish();
  gui::utf8_stream whole;
  const std::string at_once = whole.feed(bytes.data(), bytes.size()) + whole.finish();
  if (out != at_once || !valid_utf8(out)) std::abort();
  if (valid_utf8(bytes) && out != bytes) std::abort();
  return 0;
}
