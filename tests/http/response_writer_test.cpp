/*
 * Exercises two things: how a response record becomes header text and sends, and how the file
 * server maps a request target to a file under a root folder. The header tests call
 * make_response_header directly and cut the text with lines_of, while the send test drives a whole
 * handler and looks at what its endpoint recorded. The file server tests build a file_tree on
 * disk, pass one raw request through serve, and compare the parsed answer or the captured log. The
 * tree must outlive the requests made against it, so it is the first local in those tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "foundation/log_capture.h"
#include "foundation/temp_dir.h"
#include "http_test_handler.h"

using http_test::answer;
using http_test::recording_endpoint;
using http_test::test_handler;
using keel::net_utils::http::http_handler_config;
using keel::net_utils::http::http_request_info;
using keel::net_utils::http::http_response_info;
namespace http = keel::net_utils::http;

namespace {

// Cuts at CR LF and drops the terminators, so the blank line that ends a header shows up as a last
// empty string: "A\r\n\r\n" gives "A" and "". After the loop pos stands just past the last CR LF
// found, and it equals the size only if no text follows it.
std::vector<std::string> lines_of(const std::string& header) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t end; (end = header.find("\r\n", pos)) != std::string::npos; pos = end + 2)
    out.push_back(header.substr(pos, end - pos));
  EXPECT_EQ(pos, header.size()) << "header text not ended by CR LF";
  return out;
}

}  // namespace

TEST(http_response_writer, header_lines_in_order) {
  http_response_info r;
  r.m_status_code = 200;
  r.m_status_text = "OK";
  r.m_body = "abc";
  r.m_mime_type = "text/plain";
  const std::vector<std::string> lines = lines_of(http::make_response_header(r, false));
  // Six header lines plus the empty one. The check is fatal because the lines below index up to 6.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "HTTP/1.1 200 OK");
  EXPECT_EQ(lines[1], "Server: Keel-based");
  EXPECT_EQ(lines[2], "Content-Length: 3");
  EXPECT_EQ(lines[3], "Content-Type: text/plain");
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("Last-Modified: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                                    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                    "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT")))
      << lines[4];
  EXPECT_EQ(lines[5], "Accept-Ranges: bytes");
  EXPECT_EQ(lines[6], "");
}

TEST(http_response_writer, the_date_is_the_time_of_the_answer_in_utc) {
  // The clock is read on both sides of the call because the second may change while the header is
  // made. A date for any second from before to after is accepted, usually one or two values.
  const time_t before = time(nullptr);
  const std::vector<std::string> lines = lines_of(http::make_response_header(http_response_info(), false));
  const time_t after = time(nullptr);
  std::vector<std::string> allowed;
  for (time_t t = before; t <= after; ++t) {
    // Formatting from gmtime_r keeps the expectation in UTC whatever time zone the machine is set
    // to.
    struct tm fields {};
    gmtime_r(&t, &fields);
    char text[64];
    strftime(text, sizeof(text), "Last-Modified: %a, %d %b %Y %H:%M:%S GMT", &fields);
    allowed.push_back(text);
  }
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), lines[4]), allowed.end()) << lines[4];
}

// Compares whole headers, so a line that is added, dropped or moved fails the case. The date line
// is checked on its own and then taken out.
TEST(http_response_writer, header_variants) {
  struct header_case {
    int32_t code;
    const char* text;
    const char* mime;
    std::string body;
    http::fields_list extra;
    bool close;
    std::vector<std::string> expected;  // every line but the date
  };
  // The last case fixes the order at the end: "Connection: close" comes before the extra fields.
  // Name and value are joined by a bare colon, so "1" gives "X-A:1" and only a value that brings
  // its own blank, " 2", gives "Y: 2". Empty texts leave their line in place, as in "Content-Type:
  // " with nothing after the blank.
  const header_case cases[] = {
      {404, "Not found", "", "", {}, false,
       {"HTTP/1.1 404 Not found", "Server: Keel-based", "Content-Length: 0", "Content-Type: ", "Accept-Ranges: bytes", ""}},
      {0, "", "", "", {}, false,
       {"HTTP/1.1 0 ", "Server: Keel-based", "Content-Length: 0", "Content-Type: ", "Accept-Ranges: bytes", ""}},
      {-7, "Odd", "a/b", std::string(1000, 'z'), {{"X-A", "1"}, {"Y", " 2"}}, true,
       {"HTTP/1.1 -7 Odd", "Server: Keel-based", "Content-Length: 1000", "Content-Type: a/b", "Accept-Ranges: bytes",
        "Connection: close", "X-A:1", "Y: 2", ""}},
  };
  for (const auto& c : cases) {
    http_response_info r;
    r.m_status_code = c.code;
    r.m_status_text = c.text;
    r.m_mime_type = c.mime;
    r.m_body = c.body;
    r.m_extra_fields = c.extra;
    std::vector<std::string> lines = lines_of(http::make_response_header(r, c.close));
    // Guards the index and the erase at position 4 below; erasing past the end would be undefined.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[4].compare(0, 15, "Last-Modified: "), 0);
    lines.erase(lines.begin() + 4);
    EXPECT_EQ(lines, c.expected) << c.code;
  }
}

// Header and body are separate sends, so "abc" gives two records. An empty body adds no send at
// all, which leaves the header as the only one.
TEST(http_response_writer, header_and_body_go_in_two_sends_and_an_empty_body_in_none) {
  struct send_case {
    std::string body;
    size_t sends;
  };
  const send_case cases[] = {{"abc", 2}, {"", 1}};
  for (const auto& c : cases) {
    http_handler_config config;
    test_handler h(config);
    // The lambda holds c by reference; that works because the cases array outlives the handler
    // made in this iteration.
    h.set_answer([&c](const http_request_info&, http_response_info& r) {
      r.m_status_code = 200;
      r.m_status_text = "OK";
      r.m_body = c.body;
      r.m_mime_type = "text/plain";
      return true;
    });
    EXPECT_TRUE(h.feed("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(h.endpoint().sends.size(), c.sends);
    EXPECT_EQ(h.endpoint().sends[0].find("HTTP/1.1 200 OK\r\n"), 0u);
    // The CR LF on both sides of the pattern makes it match a complete line, so a length of 3
    // cannot be satisfied by 30.
    EXPECT_NE(h.endpoint().sends[0].find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"),
              std::string::npos);
    if (c.sends == 2) {
      EXPECT_EQ(h.endpoint().sends[1], c.body);
    }
  }
}

TEST(http_response_writer, mime_types_by_extension) {
  // The text after the last dot decides, whatever its case: "/A.HtMl" is text/html, and
  // "/x.tar.gz" is looked up as gz. A name without a known extension gives an empty type, also
  // when the only dot is in a folder name, as in "/a.b/x". Note that jpg is known and jpeg is not.
  const std::pair<const char*, const char*> cases[] = {
      {"/a.gif", "image/gif"}, {"/a.jpg", "image/jpeg"}, {"/a.html", "text/html"}, {"/a.htm", "text/html"},
      {"/a.js", "application/x-javascript"}, {"/style.CSS", "text/css"}, {"/a.xml", "application/xml"},
      {"/a.svg", "image/svg+xml"}, {"/a.jpeg", ""}, {"/readme", ""}, {"/x.", ""}, {"/a.b/x", ""},
      {"/x.tar.gz", ""}, {"/A.HtMl", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::get_file_mime_tipe(c.first), c.second) << c.first;
}

namespace {

// A root folder with files, a file beside it and links that lead in and out.
struct file_tree {
  // The body may use dir although it is declared last, since members are built before the
  // constructor body runs. Folders are made before the files in them because an ofstream does not
  // create missing folders.
  file_tree() {
    namespace fs = boost::filesystem;
    fs::create_directories(dir.path / "root" / "sub");
    write("root/index.html", "<p>index</p>");
    write("root/style.CSS", "b{}");
    write("root/a.jpeg", "jpeg");
    write("root/readme", "read me");
    write("root/sub/page.htm", "page");
    // A real file with this name shows whether targets are percent-decoded: undecoded, it is
    // served; decoded, it would mean the parent folder.
    write("root/%2e%2e", "literal name");
    write("secret.txt", "TOPSECRET");
    // Its path begins with the same characters as the root's, so a plain string prefix comparison
    // would take it for a path inside the root.
    fs::create_directories(dir.path / "root-other");
    write("root-other/x.txt", "other");
    // A relative link is resolved from the folder that holds it, so this one leads from root to
    // secret.txt beside it. By the same rule "up" below is the parent of root.
    fs::create_symlink("../secret.txt", dir.path / "root" / "out_link");
    fs::create_symlink(dir.path / "secret.txt", dir.path / "root" / "abs_link");
    fs::create_symlink("index.html", dir.path / "root" / "in_link");
    fs::create_directory_symlink("..", dir.path / "root" / "up");
    fs::create_directory_symlink("sub", dir.path / "root" / "sub_link");
    fs::create_directory_symlink(dir.path / "root", dir.path / "root_link");
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // request can ask for it.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  temp_dir dir;
};

// The parsed answer, together with what handle_recv returned for the request.
struct served {
  answer a;
  bool result;
};

// Runs one request through a fresh handler and endpoint, handed over whole in a single handle_recv
// call. If no answer was recorded, the check fails and the answer stays default-made, so callers
// can still read it.
served serve(const std::string& root, const std::string& request) {
  http_handler_config config;
  config.m_root_folder = root;
  recording_endpoint endpoint;
  http::simple_http_connection_handler<keel::net_utils::connection_context_base> handler(&endpoint, config);
  served out;
  out.result = handler.handle_recv(request.data(), request.size());
  const std::vector<answer> answers = http_test::answers_of(endpoint);
  // Not a fatal check, because ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(answers.size(), 1u) << request;
  if (!answers.empty()) out.a = answers[0];
  return out;
}

}  // namespace

TEST(http_file_server, path_table) {
  file_tree tree;
  struct path_case {
    const char* target;
    int status;
    const char* body;  // for 200
    const char* mime;
  };
  // Links are judged by where they end: "/up/root/index.html" leaves the root and returns, so it
  // is served, while "/out_link" is not. A ".." segment is refused even where the result would lie
  // inside, as in "/sub/../index.html". The type follows the requested name and not the link's
  // target, so "/in_link" has none. Folders other than the root itself give 404.
  const path_case cases[] = {
      {"/", 200, "<p>index</p>", "text/html"},
      {"/index.html", 200, "<p>index</p>", "text/html"},
      {"/index.html?x=1#f", 200, "<p>index</p>", "text/html"},
      {"/style.CSS", 200, "b{}", "text/css"},
      {"/a.jpeg", 200, "jpeg", ""},
      {"/readme", 200, "read me", ""},
      {"/sub/page.htm", 200, "page", "text/html"},
      {"//sub//page.htm", 200, "page", "text/html"},
      {"/./sub/./page.htm", 200, "page", "text/html"},
      {"/in_link", 200, "<p>index</p>", ""},
      {"/sub_link/page.htm", 200, "page", "text/html"},
      {"/%2e%2e", 200, "literal name", ""},
      {"/missing", 404, "", "text/html"},
      {"/sub", 404, "", "text/html"},
      {"/sub/", 404, "", "text/html"},
      {"/../secret.txt", 404, "", "text/html"},
      {"/sub/../index.html", 404, "", "text/html"},
      {"/..", 404, "", "text/html"},
      {"/sub/..", 404, "", "text/html"},
      {"/out_link", 404, "", "text/html"},
      {"/abs_link", 404, "", "text/html"},
      {"/up/secret.txt", 404, "", "text/html"},
      {"/up/root/index.html", 200, "<p>index</p>", "text/html"},  // out and back in
      {"-other/x.txt", 404, "", "text/html"},
      {"index.html", 404, "", "text/html"},
      {"//etc/passwd", 404, "", "text/html"},
      {"/%2e%2e/secret.txt", 404, "", "text/html"},
      {"*", 404, "", "text/html"},
  };
  // The same table must hold for a plain root, a root reached through a link and one with a
  // trailing slash. With "root/" the target "index.html" would name a real file if simply
  // appended, so its 404 shows that a target needs its leading slash.
  for (const std::string& root : {tree.dir / "root", tree.dir / "root_link", tree.dir / "root/"}) {
    for (const auto& c : cases) {
      const served s = serve(root, std::string("GET ") + c.target + " HTTP/1.1\r\n\r\n");
      EXPECT_TRUE(s.result) << c.target;
      EXPECT_EQ(s.a.status, c.status) << root << " " << c.target;
      EXPECT_TRUE(s.a.has_line(std::string("Content-Type: ") + c.mime)) << c.target << "\n" << s.a.header;
      if (c.status == 200) {
        EXPECT_EQ(s.a.header.find("HTTP/1.1 200 OK\r\n"), 0u) << c.target;
        EXPECT_EQ(s.a.body, c.body) << c.target;
      } else {
        EXPECT_EQ(s.a.header.find("HTTP/1.1 404 Not found\r\n"), 0u) << c.target;
        EXPECT_EQ(s.a.body.find("TOPSECRET"), std::string::npos) << c.target;
      }
    }
  }
}

TEST(http_file_server, no_root_folder_serves_nothing) {
  file_tree tree;
  // Relative to the working folder, an empty root would have named files there.
  const boost::filesystem::path saved = boost::filesystem::current_path();
  // The working folder belongs to the whole process, so it is put back below, before tree is
  // destroyed. The checks in between are non-fatal and cannot return early past that step.
  boost::filesystem::current_path(tree.dir.path / "root");
  log_capture log(1);
  for (const char* target : {"/", "/index.html", "index.html", "/readme"}) {
    const served s = serve("", std::string("GET ") + target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(s.a.status, 404) << target;
  }
  boost::filesystem::current_path(saved);
  EXPECT_NE(log.text().find("No root folder for the file server"), std::string::npos) << log.text();
}

TEST(http_file_server, not_found_page) {
  file_tree tree;
  const served s = serve(tree.dir / "root", "GET /no/such HTTP/1.1\r\n\r\n");
  // The target runs straight into "was" with no blank between them; the text is compared byte for
  // byte.
  EXPECT_EQ(s.a.body,
            "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\r\n"
            "<html><head>\r\n"
            "<title>404 Not Found</title>\r\n"
            "</head><body>\r\n"
            "<h1>Not Found</h1>\r\n"
            "<p>The requested URL \r\n"
            "/no/suchwas not found on this server.</p>\r\n"
            "</body></html>\r\n");
  EXPECT_TRUE(s.a.has_line("Content-Length: " + std::to_string(s.a.body.size())));
}

TEST(http_file_server, the_404_page_escapes_the_target) {
  file_tree tree;
  struct escape_case {
    const char* target;
    const char* shown;
  };
  // Between them the two targets hold the five characters that are replaced: angle brackets, both
  // quotes and the ampersand. Ampersands of the new entities are not escaped a second time.
  const escape_case cases[] = {
      {"/<script>alert('x')</script>", "/&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"/a?b=\"c\"&d", "/a?b=&quot;c&quot;&amp;d"},
  };
  for (const auto& c : cases) {
    const served s = serve(tree.dir / "root", std::string("GET ") + c.target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(s.a.status, 404);
    EXPECT_NE(s.a.body.find(std::string("URL \r\n") + c.shown + "was not found"), std::string::npos) << s.a.body;
    EXPECT_EQ(s.a.body.find("<script>"), std::string::npos);
  }
}

TEST(http_file_server, log_lines) {
  file_tree tree;
  log_capture log(3);
  serve(tree.dir / "root", "GET /readme HTTP/1.1\r\n\r\n");
  // CR and LF of the request appear in the log as backslash text, while the line break before the
  // second marker is a real one.
  EXPECT_NE(log.text().find(" -->> GET /readme HTTP/1.1\\r\\n\r\n<<--OK"), std::string::npos) << log.text();
  log.clear();
  // The hex escape ends before the g, which is no hex digit, so the target holds one byte of value
  // 1. The log must show it as the four characters \x01, in the request line and in the file path.
  serve(tree.dir / "root", "GET /\x01gone HTTP/1.1\r\n\r\n");
  EXPECT_NE(log.text().find("URI \"GET /\\x01gone HTTP/1.1\" [" + (tree.dir / "root") + "/\\x01gone] Not Found (404 )"),
            std::string::npos)
      << log.text();
}

TEST(http_file_server, head_gets_the_length_of_the_file_only) {
  file_tree tree;
  const served s = serve(tree.dir / "root", "HEAD /readme HTTP/1.1\r\n\r\n");
  EXPECT_EQ(s.a.status, 200);
  // "read me" is 7 bytes; the header gives that length although no body follows.
  EXPECT_TRUE(s.a.has_line("Content-Length: 7"));
  EXPECT_EQ(s.a.body, "");
}
