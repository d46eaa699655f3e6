// A guard that runs an action when the last holder lets it go, on every way out of a scope.
#pragma once

#include <boost/shared_ptr.hpp>
#include <utility>

namespace keel {
namespace misc_utils {

struct call_befor_die_base {
  virtual ~call_befor_die_base() = default;
};

typedef boost::shared_ptr<call_befor_die_base> auto_scope_leave_caller;

template <class F>
struct call_befor_die : public call_befor_die_base {
  explicit call_befor_die(F f) : m_func(std::move(f)) {}
  // The action must not throw: it may run while an exception unwinds.
  ~call_befor_die() override { m_func(); }

private:
  F m_func;
};

template <class F>
auto_scope_leave_caller create_scope_leave_handler(F f) {
  return auto_scope_leave_caller(new call_befor_die<F>(std::move(f)));
}

}  // namespace misc_utils
}  // namespace keel
