#include "regexp_lock.h"

namespace keel {

global_regexp_critical_section gregexplock;

}  // namespace keel
