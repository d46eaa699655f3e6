// Conversion of a stored value into the type of the field that reads it.
//
// The same type is copied; an integer into an integer is range-tested; every other pair is
// refused. The rule for a pair is chosen at compile time. A refusal or a failed range test
// writes an error line and throws std::runtime_error with the same text; the target keeps its
// value. Nothing here catches.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "misc_log.h"
#include "storages/portable_storage_base.h"

namespace keel {
namespace serialization {

template <class t_type>
constexpr bool is_convertible_integer_v = std::is_integral_v<t_type> && !std::is_same_v<t_type, bool>;

// A signed stored value into an unsigned target.
template <class from_type, class to_type>
void convert_int_to_uint(const from_type& from, to_type& to) {
  static_assert(std::is_signed_v<from_type> && std::is_unsigned_v<to_type>, "signed into unsigned");
  CHECK_AND_ASSERT_THROW_MES(
      from >= 0, "unexpected int value with signed storage value less than 0, and unsigned receiver value");
  if constexpr (static_cast<uint64_t>(std::numeric_limits<from_type>::max()) >
                static_cast<uint64_t>(std::numeric_limits<to_type>::max())) {
    CHECK_AND_ASSERT_THROW_MES(
        static_cast<uint64_t>(from) <= static_cast<uint64_t>(std::numeric_limits<to_type>::max()),
        "int value overhead: try to set value " << static_cast<int64_t>(from) << " to type "
                                                << type_name<to_type>() << " with max possible value = "
                                                << static_cast<uint64_t>(std::numeric_limits<to_type>::max()));
  }
  to = static_cast<to_type>(from);
}

// A signed stored value into a signed target: both ends of the target's range are tested.
template <class from_type, class to_type>
void convert_int_to_int(const from_type& from, to_type& to) {
  static_assert(std::is_signed_v<from_type> && std::is_signed_v<to_type>, "signed into signed");
  if constexpr (sizeof(from_type) > sizeof(to_type)) {
    CHECK_AND_ASSERT_THROW_MES(from <= static_cast<from_type>(std::numeric_limits<to_type>::max()),
                               "int value overhead: try to set value "
                                   << static_cast<int64_t>(from) << " to type " << type_name<to_type>()
                                   << " with max possible value = "
                                   << static_cast<int64_t>(std::numeric_limits<to_type>::max()));
    CHECK_AND_ASSERT_THROW_MES(from >= static_cast<from_type>(std::numeric_limits<to_type>::min()),
                               "int value overhead: try to set value "
                                   << static_cast<int64_t>(from) << " to type " << type_name<to_type>()
                                   << " with min possible value = "
                                   << static_cast<int64_t>(std::numeric_limits<to_type>::min()));
  }
  to = static_cast<to_type>(from);
}

// An unsigned stored value into any integer target.
template <class from_type, class to_type>
void convert_uint_to_any_int(const from_type& from, to_type& to) {
  static_assert(std::is_unsigned_v<from_type>, "unsigned source");
  if constexpr (static_cast<uint64_t>(std::numeric_limits<from_type>::max()) >
                static_cast<uint64_t>(std::numeric_limits<to_type>::max())) {
    CHECK_AND_ASSERT_THROW_MES(
        static_cast<uint64_t>(from) <= static_cast<uint64_t>(std::numeric_limits<to_type>::max()),
        "uint value overhead: try to set value " << static_cast<uint64_t>(from) << " to type "
                                                 << type_name<to_type>() << " with max possible value = "
                                                 << static_cast<uint64_t>(std::numeric_limits<to_type>::max()));
  }
  to = static_cast<to_type>(from);
}

template <class from_type, class to_type, bool both_integers>
struct convert_to_integral;

template <class from_type, class to_type>
struct convert_to_integral<from_type, to_type, true> {
  static void convert(const from_type& from, to_type& to) {
    if constexpr (std::is_unsigned_v<from_type>) {
      convert_uint_to_any_int(from, to);
    } else if constexpr (std::is_unsigned_v<to_type>) {
      convert_int_to_uint(from, to);
    } else {
      convert_int_to_int(from, to);
    }
  }
};

template <class from_type, class to_type>
struct convert_to_integral<from_type, to_type, false> {
  static void convert(const from_type&, to_type&) {
    CHECK_AND_ASSERT_THROW_MES(false, "WRONG DATA CONVERSION: from type=" << type_name<from_type>()
                                                                         << " to type " << type_name<to_type>());
  }
};

template <class from_type, class to_type, bool same_type>
struct convert_to_same;

template <class from_type, class to_type>
struct convert_to_same<from_type, to_type, true> {
  static void convert(const from_type& from, to_type& to) { to = from; }
};

template <class from_type, class to_type>
struct convert_to_same<from_type, to_type, false> {
  static void convert(const from_type& from, to_type& to) {
    convert_to_integral<from_type, to_type,
                        is_convertible_integer_v<from_type> && is_convertible_integer_v<to_type>>::convert(from, to);
  }
};

template <class from_type, class to_type>
void convert_t(const from_type& from, to_type& to) {
  convert_to_same<from_type, to_type, std::is_same_v<from_type, to_type>>::convert(from, to);
}

// Applied to a stored entry: converts the value, in its own kind, into the target.
template <class to_type>
struct get_value_visitor {
  explicit get_value_visitor(to_type& target) : m_target(target) {}

  template <class from_type>
  void operator()(const from_type& from) const {
    convert_t(from, m_target);
  }
  void operator()(const boost::recursive_wrapper<section>& from) const { convert_t(from.get(), m_target); }
  void operator()(const boost::recursive_wrapper<array_entry>& from) const { convert_t(from.get(), m_target); }

  to_type& m_target;
};

}  // namespace serialization
}  // namespace keel
