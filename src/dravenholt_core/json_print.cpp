/*
 * Turns a transaction or a block into indented JSON text by running its serialisation code against
 * an archive that writes to a string stream.
 */
#include "dravenholt_core/json_print.h"

#include <sstream>

#include "misc_log.h"

namespace dravenholt {

namespace {

template <class T>
std::string print(const T& value) {
  std::ostringstream stream;
  json_archive<true> ar(stream, true);
  // The cast is sound only while a writing archive leaves the value unchanged.
  const bool ok = do_serialize(ar, const_cast<T&>(value));
  CHECK_AND_ASSERT_MES(ok && stream.good(), std::string(),
                       "obj_to_json_str failed: serialization::serialize returned false");
  return stream.str();
}

}  // namespace

std::string obj_to_json_str(const transaction& tx) { return print(tx); }

std::string obj_to_json_str(const block& b) { return print(b); }

}  // namespace dravenholt
