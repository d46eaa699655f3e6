#include "net/uri_parser.h"

#include <boost/regex.hpp>
#include <mutex>

#include "regexp_lock.h"

namespace keel {
namespace net_utils {

namespace {

const boost::regex& rexp_match_uri() {
  static const boost::regex pattern = [] {
    std::lock_guard<global_regexp_critical_section> guard(gregexplock);
    return boost::regex("^([^?#]*)(\\?([^#]*))?(#(.*))?", boost::regex::perl | boost::regex::icase);
  }();
  return pattern;
}

}  // namespace

bool parse_uri(std::string uri, http::uri_content& content) {
  content.m_query_params.clear();
  boost::smatch result;
  // The pattern matches every text from its start, so this search cannot fail.
  if (!boost::regex_search(uri, result, rexp_match_uri(), boost::match_default)) return true;
  if (result[1].matched) content.m_path = result[1];
  if (result[3].matched) content.m_query = result[3];
  if (result[5].matched) content.m_fragment = result[5];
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
      name = query.substr(start, i - start);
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
