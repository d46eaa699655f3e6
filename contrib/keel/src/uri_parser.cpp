#include "net/uri_parser.h"

namespace keel {
namespace net_utils {

// Path up to the first '?' or '#'; a query behind a '?' up to the first '#'; a fragment behind
// that '#' to the end. A part that is not there leaves its field as it was.
bool parse_uri(const std::string& uri, http::uri_content& content) {
  content.m_query_params.clear();
  // By hand: find_first_of tests each byte against the set with a call of its own.
  size_t path_end = 0;
  while (path_end < uri.size() && uri[path_end] != '?' && uri[path_end] != '#') ++path_end;
  if (path_end == uri.size()) path_end = std::string::npos;
  // Cleared and appended: fewer instructions than assign for the kept record of a connection.
  content.m_path.clear();
  content.m_path.append(uri, 0, path_end);
  if (path_end != std::string::npos) {
    size_t fragment_mark = path_end;
    if (uri[path_end] == '?') {
      fragment_mark = uri.find('#', path_end + 1);
      content.m_query.assign(uri, path_end + 1, fragment_mark == std::string::npos ? std::string::npos
                                                                                   : fragment_mark - path_end - 1);
    }
    if (fragment_mark != std::string::npos) content.m_fragment.assign(uri, fragment_mark + 1, std::string::npos);
  }
  if (!content.m_query.empty()) parse_uri_query(content.m_query, content.m_query_params);
  return true;
}

bool parse_uri_query(const std::string& query, http::fields_list& params) {
  enum { state_name, state_value } state = state_name;
  size_t start = 0;
  std::string name;
  for (size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (state == state_name && c == '=') {
      name.assign(query, start, i - start);
      start = i + 1;
      state = state_value;
    } else if (state == state_value && c == '&') {
      params.emplace_back(name, query.substr(start, i - start));
      name.clear();
      start = i + 1;
      state = state_name;
    }
  }
  if (state == state_name) {
    if (start < query.size()) params.emplace_back(query.substr(start), std::string());
  } else if (!name.empty()) {
    // A value cut off at the end may be empty ("a=" gives ("a", "")).
    params.emplace_back(name, query.substr(start));
  }
  return true;
}

}  // namespace net_utils
}  // namespace keel
