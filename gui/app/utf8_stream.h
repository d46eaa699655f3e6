// Turns a byte stream that arrives in pieces into valid UTF-8 text, piece by piece.
#pragma once

#include <cstddef>
#include <string>

namespace gui {

class utf8_stream {
public:
  // The valid text of the bytes so far. A multi-byte character cut off at the end of the piece
  // is kept back and completed by the next piece; a byte that cannot start or continue a valid
  // character (overlong forms, surrogates, values above U+10FFFF included) becomes U+FFFD.
  std::string feed(const char* data, size_t size);

  // The end of the stream: what is still kept back becomes one U+FFFD.
  std::string finish();

private:
  std::string m_pending;  // at most 3 bytes: the start of a character
};

}  // namespace gui
