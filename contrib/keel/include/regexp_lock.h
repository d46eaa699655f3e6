// The lock under which function-local static regular expressions are built on first use.
#pragma once

#include <mutex>

namespace keel {

typedef std::recursive_mutex global_regexp_critical_section;
extern global_regexp_critical_section gregexplock;

}  // namespace keel
