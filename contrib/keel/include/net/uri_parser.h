// Splitting a request target into path, query and fragment, and a query into name/value pairs.
// The text is kept as written: no percent-decoding, no "+" to blank, no path normalisation.
#pragma once

#include <string>

#include "net/http_base.h"

namespace keel {
namespace net_utils {

// Fills path, query and fragment of content from the uri and replaces its query pairs. The
// path is the text before the first "?" or "#"; a "?" behind the first "#" is in the fragment.
// Fields absent from the uri are left as they were: pass a default record. Always true.
bool parse_uri(const std::string& uri, http::uri_content& content);

// Appends the pairs of a query to params: a pair ends at the first "&" behind its "=", so a "&"
// before the "=" belongs to the name and a later "=" to the value. A trailing text without "="
// becomes a name with an empty value; a trailing value without a name is dropped. Always true.
bool parse_uri_query(const std::string& query, http::fields_list& params);

}  // namespace net_utils
}  // namespace keel
