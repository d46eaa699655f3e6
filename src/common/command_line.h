// Typed option descriptors over Boost.Program_options.
//
// Every option is declared once as a static arg_descriptor by the subsystem that reads it;
// add_arg registers it in an option group, get_arg and has_arg read the parsed map.
#pragma once

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "misc_log.h"

namespace command_line {

template <typename T>
struct arg_descriptor {
  typedef T value_type;
  const char* name;
  const char* description;
  T default_value;
  bool not_use_default;
};

// A list option: one value per occurrence, an empty list by default.
template <typename T>
struct arg_descriptor<std::vector<T>> {
  typedef std::vector<T> value_type;
  const char* name;
  const char* description;
};

template <typename T>
boost::program_options::typed_value<T, char>* make_semantic(const arg_descriptor<T>& arg) {
  auto* semantic = boost::program_options::value<T>();
  if (!arg.not_use_default) semantic->default_value(arg.default_value);
  return semantic;
}

template <typename T>
boost::program_options::typed_value<T, char>* make_semantic(const arg_descriptor<T>& arg,
                                                              const T& def) {
  auto* semantic = boost::program_options::value<T>();
  if (!arg.not_use_default) semantic->default_value(def);
  return semantic;
}

inline boost::program_options::typed_value<bool, char>* make_semantic(const arg_descriptor<bool>&) {
  return boost::program_options::bool_switch();
}

template <typename T>
boost::program_options::typed_value<std::vector<T>, char>* make_semantic(
    const arg_descriptor<std::vector<T>>&) {
  auto* semantic = boost::program_options::value<std::vector<T>>();
  semantic->default_value(std::vector<T>(), "");
  return semantic;
}

namespace detail {
// True when the group already has the name; logs the duplicate when unique is asked for.
inline bool already_registered(const boost::program_options::options_description& group,
                               const char* name, bool unique) {
  if (!group.find_nothrow(name, false)) return false;
  if (unique) LOG_ERROR("Argument already exists: " << name);
  return true;
}
}  // namespace detail

// Registers the option unless the group already holds its name (the first one stays).
template <typename T>
void add_arg(boost::program_options::options_description& group, const arg_descriptor<T>& arg,
             bool unique = true) {
  if (detail::already_registered(group, arg.name, unique)) return;
  group.add_options()(arg.name, make_semantic(arg), arg.description);
}

// The same, with a default that replaces the descriptor's.
template <typename T>
void add_arg(boost::program_options::options_description& group, const arg_descriptor<T>& arg,
             const T& def, bool unique = true) {
  if (detail::already_registered(group, arg.name, unique)) return;
  group.add_options()(arg.name, make_semantic(arg, def), arg.description);
}

// True when the map holds a value for the option, given or defaulted.
template <typename T>
bool has_arg(const boost::program_options::variables_map& vm, const arg_descriptor<T>& arg) {
  auto it = vm.find(arg.name);
  return it != vm.end() && !it->second.empty();
}

// The option's value, given or defaulted. Throws boost::bad_any_cast when the map has no value
// of that type under the name.
template <typename T>
typename arg_descriptor<T>::value_type get_arg(const boost::program_options::variables_map& vm,
                                               const arg_descriptor<T>& arg) {
  return vm[arg.name].template as<typename arg_descriptor<T>::value_type>();
}

extern const arg_descriptor<bool> arg_help;
extern const arg_descriptor<bool> arg_version;
extern const arg_descriptor<std::string> arg_data_dir;

}  // namespace command_line
