#include "app/utf8_stream.h"

namespace gui {

namespace {

const char replacement[] = "\xEF\xBF\xBD";

// The length of the valid character at s[i..n), 0 when the bytes cannot form one, or -1 when
// they are a valid start that the end of the input cuts off.
int char_length(const unsigned char* s, size_t i, size_t n) {
  const unsigned char b = s[i];
  if (b < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    if (i + k >= n) return -1;
    const unsigned char c = s[i + k];
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
  }
  return len;
}

}  // namespace

std::string utf8_stream::feed(const char* data, size_t size) {
  std::string bytes = std::move(m_pending);
  m_pending.clear();
  bytes.append(data, size);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const int len = char_length(s, i, n);
    if (len < 0) {
      m_pending.assign(bytes, i, std::string::npos);
      break;
    }
    if (len == 0) {
      out += replacement;
      ++i;
      continue;
    }
    out.append(bytes, i, static_cast<size_t>(len));
    i += static_cast<size_t>(len);
  }
  return out;
}

std::string utf8_stream::finish() {
  if (m_pending.empty()) return {};
  m_pending.clear();
  return replacement;
}

}  // namespace gui
