// The tag of each variant alternative: one byte in the binary form, a key in the printed form.
#pragma once

namespace serialization {

// Specialised for every type that appears as a variant alternative, by VARIANT_TAG.
template <class T>
struct variant_tag;

}  // namespace serialization

// Declares type's binary tag byte and printed key; use at global scope.
#define VARIANT_TAG(type, binary_tag, json_tag)                  \
  namespace serialization {                                      \
  template <>                                                    \
  struct variant_tag<type> {                                     \
    static constexpr unsigned char binary = binary_tag;          \
    static constexpr const char* json = json_tag;                \
  };                                                             \
  }
