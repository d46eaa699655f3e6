/*
 * Checks how a URI is cut into path, query and fragment, and how a query is cut into name and
 * value pairs. Both parsers fill a record the caller passes in, and they treat its old content
 * differently: parse_uri replaces the pairs, parse_uri_query appends to them. Nothing is
 * percent-decoded at either level.
 */
#include <gtest/gtest.h>

#include "net/uri_parser.h"

using keel::net_utils::http::fields_list;
using keel::net_utils::http::uri_content;

namespace {

struct uri_case {
  const char* uri;
  const char* path;
  const char* query;
  const char* fragment;
  fields_list params;
};

struct query_case {
  const char* query;
  fields_list params;
};

}  // namespace

TEST(uri_parser, splits_path_query_and_fragment) {
  // The first "#" starts the fragment, so a "?" after it belongs there; a second "?" stays in the
  // query. Scheme and host are not split off but remain in the path.
  const uri_case cases[] = {
      {"/getinfo", "/getinfo", "", "", {}},
      {"/", "/", "", "", {}},
      {"", "", "", "", {}},
      {"/a?x=1&y=2#top", "/a", "x=1&y=2", "top", {{"x", "1"}, {"y", "2"}}},
      {"/a?", "/a", "", "", {}},
      {"/a#f?g", "/a", "", "f?g", {}},
      {"/a?b?x", "/a", "b?x", "", {{"b?x", ""}}},
      {"/a?q#", "/a", "q", "", {{"q", ""}}},
      {"/a#x#y", "/a", "", "x#y", {}},
      {"/a%20b?n=%41+1", "/a%20b", "n=%41+1", "", {{"n", "%41+1"}}},
      {"?only=1", "", "only=1", "", {{"only", "1"}}},
      {"http://host:80/p?k=v", "http://host:80/p", "k=v", "", {{"k", "v"}}},
  };
  for (const auto& c : cases) {
    uri_content content;
    EXPECT_TRUE(keel::net_utils::parse_uri(c.uri, content));
    EXPECT_EQ(content.m_path, c.path) << c.uri;
    EXPECT_EQ(content.m_query, c.query) << c.uri;
    EXPECT_EQ(content.m_fragment, c.fragment) << c.uri;
    EXPECT_EQ(content.m_query_params, c.params) << c.uri;
  }
}

TEST(uri_parser, replaces_the_pairs_of_a_record_it_is_given) {
  uri_content content;
  content.m_query_params = {{"old", "1"}};
  keel::net_utils::parse_uri("/p", content);
  EXPECT_TRUE(content.m_query_params.empty());
  keel::net_utils::parse_uri("/p?n=2", content);
  EXPECT_EQ(content.m_query_params, (fields_list{{"n", "2"}}));
}

TEST(uri_parser, cuts_a_query_into_pairs) {
  // A name runs to the next "=", so an "&" met before it is part of the name: "a=1&&b=2" gives "a"
  // and "&b". A value runs to the next "&" and may hold "=". An empty name is kept when its value
  // is ended by "&", but a lone "=1" gives no pair.
  const query_case cases[] = {
      {"a", {{"a", ""}}},
      {"a=", {{"a", ""}}},
      {"=1", {}},
      {"=1&b=2", {{"", "1"}, {"b", "2"}}},
      {"a&b=2", {{"a&b", "2"}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"a=1&", {{"a", "1"}}},
      {"a=1&&b=2", {{"a", "1"}, {"&b", "2"}}},
      {"a=1&b", {{"a", "1"}, {"b", ""}}},
      {"k=1&k=2", {{"k", "1"}, {"k", "2"}}},
      {"", {}},
      {"&", {{"&", ""}}},
      {"x=%26&y=+", {{"x", "%26"}, {"y", "+"}}},
  };
  for (const auto& c : cases) {
    fields_list params;
    EXPECT_TRUE(keel::net_utils::parse_uri_query(c.query, params));
    EXPECT_EQ(params, c.params) << c.query;
  }
}

TEST(uri_parser, query_pairs_are_appended) {
  fields_list params = {{"first", "0"}};
  keel::net_utils::parse_uri_query("a=1", params);
  EXPECT_EQ(params, (fields_list{{"first", "0"}, {"a", "1"}}));
}
