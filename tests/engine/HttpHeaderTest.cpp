#include "engine/HttpHeader.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel::engine {
namespace {

constexpr auto npos = std::string::npos;

const std::string kRequest =
    "GET http://origin/a?b HTTP/1.1\r\n"
    "Host: origin\r\n"
    "user-agent:\t  curl\r\n"
    "Accept: */*\r\n"
    "\r\n";

TEST(GetHeaderValue, FindsNamesIgnoringCaseAndTrimsLeadingBlanks) {
  EXPECT_EQ(GetHeaderValue(kRequest, "Host"), "origin");
  EXPECT_EQ(GetHeaderValue(kRequest, "HOST"), "origin");
  EXPECT_EQ(GetHeaderValue(kRequest, "User-Agent"), "curl");
  EXPECT_EQ(GetHeaderValue(kRequest, "Accept"), "*/*");
  EXPECT_EQ(GetHeaderValue(kRequest, "Cookie"), "");
  EXPECT_EQ(GetHeaderValue(kRequest, "Hos"), "");  // the colon must follow the name
  // The request line is never a header line.
  EXPECT_EQ(GetHeaderValue("GET: x\r\n\r\n", "GET"), "");
}

TEST(GetHeaderValue, FirstOccurrenceAndEndOfText) {
  EXPECT_EQ(GetHeaderValue("GET / HTTP/1.0\r\nX: 1\r\nx: 2\r\n\r\n", "X"), "1");
  EXPECT_EQ(GetHeaderValue("GET / HTTP/1.0\r\nHost:   last", "Host"), "last");
  EXPECT_EQ(GetHeaderValue("GET / HTTP/1.0\r\nHost:\r\n\r\n", "Host"), "");
  EXPECT_EQ(GetHeaderValue("GET / HTTP/1.0\r\nHost:", "Host"), "");
}

TEST(GetHeaderValue, BodyBytesAreNotHeaderLines) {
  const std::string post =
      "POST /form HTTP/1.1\r\nContent-Length: 16\r\n\r\nx\r\nHost: evil\r\n\r\n";
  EXPECT_EQ(GetHeaderValue(post, "Host"), "");
  EXPECT_EQ(GetHeaderValue(post, "Content-Length"), "16");
}

TEST(SetHeaderValue, ReplacesValueKeepingTheClientsNameCase) {
  std::string h = "GET / HTTP/1.1\r\nhOsT:\t  old.example \r\nAccept: */*\r\n\r\n";
  SetHeaderValue(h, "Host", "new.example");
  EXPECT_EQ(h, "GET / HTTP/1.1\r\nhOsT: new.example\r\nAccept: */*\r\n\r\n");
  SetHeaderValue(h, "HOST", "");
  EXPECT_EQ(h, "GET / HTTP/1.1\r\nhOsT: \r\nAccept: */*\r\n\r\n");
}

TEST(SetHeaderValue, OnlyTheFirstOccurrenceChanges) {
  std::string h = "GET / HTTP/1.1\r\nX: 1\r\nX: 2\r\n\r\n";
  SetHeaderValue(h, "x", "9");
  EXPECT_EQ(h, "GET / HTTP/1.1\r\nX: 9\r\nX: 2\r\n\r\n");
}

TEST(SetHeaderValue, ValueRunningToTheEndOfTheText) {
  std::string h = "GET / HTTP/1.1\r\nHost: a";
  SetHeaderValue(h, "Host", "bbb");
  EXPECT_EQ(h, "GET / HTTP/1.1\r\nHost: bbb");
}

TEST(SetHeaderValue, MissingLineGoesInFrontOfTheTerminatorNotIntoTheBody) {
  std::string h = "GET / HTTP/1.0\r\nAccept: */*\r\n\r\nbody\r\nHost: no\r\n\r\n";
  SetHeaderValue(h, "Host", "origin");
  EXPECT_EQ(h, "GET / HTTP/1.0\r\nAccept: */*\r\nHost: origin\r\n\r\nbody\r\nHost: no\r\n\r\n");

  std::string bare = "GET / HTTP/1.0\r\n\r\n";
  SetHeaderValue(bare, "Host", "");
  EXPECT_EQ(bare, "GET / HTTP/1.0\r\nHost: \r\n\r\n");
}

TEST(RemoveHeaderLines, EveryOccurrenceInTheHeaderPartOnly) {
  struct Case {
    std::string in, out;
    size_t removed;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nA: 1\r\nX: a\r\nx:b\r\nB: 2\r\n\r\n",
       "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\n", 2},
      {"GET / HTTP/1.1\r\nX: last\r\n\r\nbody\r\nX: kept\r\n\r\n",
       "GET / HTTP/1.1\r\n\r\nbody\r\nX: kept\r\n\r\n", 1},
      {"GET / HTTP/1.1\r\nXY: 1\r\nX-Y: 2\r\n\r\n", "GET / HTTP/1.1\r\nXY: 1\r\nX-Y: 2\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nA: 1\r\nX: open", "GET / HTTP/1.1\r\nA: 1", 1},
      {"X: 1\r\n\r\n", "X: 1\r\n\r\n", 0},  // the request line is no header line
  };
  for (const Case& t : cases) {
    std::string h = t.in;
    EXPECT_EQ(RemoveHeaderLines(h, "X"), t.removed) << t.in;
    EXPECT_EQ(h, t.out) << t.in;
  }
}

TEST(SetHeaderValue, WithoutTerminatorTheLineIsAppended) {
  std::string a = "GET / HTTP/1.0";
  SetHeaderValue(a, "Host", "h");
  EXPECT_EQ(a, "GET / HTTP/1.0\r\nHost: h");
  std::string b = "GET / HTTP/1.0\r\n";
  SetHeaderValue(b, "Host", "h");
  EXPECT_EQ(b, "GET / HTTP/1.0\r\nHost: h");
  EXPECT_EQ(GetHeaderValue(b, "Host"), "h");
}

TEST(FindHeaderEnd, FromOffsetAndEdges) {
  EXPECT_EQ(FindHeaderEnd("a\r\n\r\n"), 1u);
  EXPECT_EQ(FindHeaderEnd("\r\n\r\n"), 0u);
  EXPECT_EQ(FindHeaderEnd("a\r\n\r"), npos);
  EXPECT_EQ(FindHeaderEnd(""), npos);
  EXPECT_EQ(FindHeaderEnd("a\r\n\r\nb\r\n\r\n", 2), 6u);
  EXPECT_EQ(FindHeaderEnd("a\r\n\r\n", 99), npos);
  EXPECT_EQ(FindHeaderEnd("\r\r\n\r\n"), 1u);
}

// The caller appends chunks and scans only the new bytes plus three, so the
// terminator must be found however the header is cut.
TEST(FindHeaderEnd, HeaderSplitAtEveryOffset) {
  const std::string request = kRequest + "BODY";
  const std::size_t expected = kRequest.size() - 4;
  for (std::size_t cut1 = 0; cut1 <= request.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= request.size(); cut2 += 7) {
      std::string buffer;
      std::size_t found = npos;
      for (const auto& [from, to] : {std::pair{std::size_t{0}, cut1}, std::pair{cut1, cut2},
                                     std::pair{cut2, request.size()}}) {
        const std::size_t old = buffer.size();
        buffer.append(request, from, to - from);
        if (found == npos) found = FindHeaderEnd(buffer, old >= 3 ? old - 3 : 0);
      }
      ASSERT_EQ(found, expected) << "cuts at " << cut1 << " and " << cut2;
    }
  }
}

struct Parts {
  std::string proto, user, pass, host, port, path;
  bool operator==(const Parts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Parts& p) {
  return os << "{" << p.proto << "|" << p.user << "|" << p.pass << "|" << p.host << "|" << p.port
            << "|" << p.path << "}";
}

Parts Split(std::string_view url) {
  Parts p{"x", "x", "x", "x", "x", "x"};  // outputs must be overwritten
  SplitURL(url, p.proto, p.user, p.pass, p.host, p.port, p.path);
  return p;
}

TEST(SplitURL, AbsoluteForms) {
  EXPECT_EQ(Split("http://origin/a?b"), (Parts{"http", "", "", "origin", "", "/a?b"}));
  EXPECT_EQ(Split("http://user:pass@host:81/x"),
            (Parts{"http", "user", "pass", "host", "81", "/x"}));
  EXPECT_EQ(Split("http://host"), (Parts{"http", "", "", "host", "", ""}));
  EXPECT_EQ(Split("http://host?q=1"), (Parts{"http", "", "", "host", "", "?q=1"}));
  EXPECT_EQ(Split("ftp://u@h/f"), (Parts{"ftp", "u", "", "h", "", "/f"}));
  EXPECT_EQ(Split("http://a:b:c@d@h:8/p"), (Parts{"http", "a", "b:c@d", "h", "8", "/p"}));
  EXPECT_EQ(Split("http://u@h:"), (Parts{"http", "u", "", "h", "", ""}));
  EXPECT_EQ(Split("http://[::1]:8080/x"), (Parts{"http", "", "", "[::1]", "8080", "/x"}));
  EXPECT_EQ(Split("http://[::1]/x"), (Parts{"http", "", "", "[::1]", "", "/x"}));
  EXPECT_EQ(Split("http://h/r?to=https://other:1/"),
            (Parts{"http", "", "", "h", "", "/r?to=https://other:1/"}));
}

TEST(SplitURL, OriginAuthorityAndAsterisk) {
  EXPECT_EQ(Split("/x"), (Parts{"http", "", "", "", "", "/x"}));
  EXPECT_EQ(Split("/r?u=http://evil:1/"), (Parts{"http", "", "", "", "", "/r?u=http://evil:1/"}));
  EXPECT_EQ(Split("*"), (Parts{"", "", "", "*", "", ""}));
  EXPECT_EQ(Split("host:443"), (Parts{"", "", "", "host", "443", ""}));
  EXPECT_EQ(Split("host/p"), (Parts{"", "", "", "host", "", "/p"}));
  EXPECT_EQ(Split(""), (Parts{"", "", "", "", "", ""}));
}

TEST(SplitURL, RarerForms) {
  EXPECT_EQ(Split("//host:81/p"), (Parts{"http", "", "", "host", "81", "/p"}));
  EXPECT_EQ(Split("./x"), (Parts{"http", "", "", "", "", "./x"}));
  EXPECT_EQ(Split("../x"), (Parts{"http", "", "", "", "", "../x"}));
  EXPECT_EQ(Split("mailto:a@b.example"), (Parts{"mailto", "", "", "", "", "a@b.example"}));
  EXPECT_EQ(Split("HTTP:host:81/p"), (Parts{"HTTP", "", "", "host", "81", "/p"}));
  EXPECT_EQ(Split("http:/p"), (Parts{"http", "", "", "", "", "/p"}));
  EXPECT_EQ(Split("https:h"), (Parts{"https", "", "", "h", "", ""}));
}

TEST(BuildURL, SchemeSeparatorAndPort) {
  EXPECT_EQ(BuildURL("http", "", "", "origin", "80", "/a?b"), "http://origin/a?b");
  EXPECT_EQ(BuildURL("http", "", "", "origin", "8080", "/a"), "http://origin:8080/a");
  EXPECT_EQ(BuildURL("http", "", "", "origin", "", ""), "http://origin");
  EXPECT_EQ(BuildURL("http:", "", "", "h", "", "/"), "http://h/");
  EXPECT_EQ(BuildURL("http:/", "", "", "h", "", "/"), "http:/h/");
  EXPECT_EQ(BuildURL("http", "u", "", "h", "", "/"), "http://u@h/");
  EXPECT_EQ(BuildURL("http", "u", "p", "h", "81", "/x"), "http://u:p@h:81/x");
  EXPECT_EQ(BuildURL("", "", "", "h", "", ""), "://h");
}

TEST(BuildURL, RoundTripOfAbsoluteUrls) {
  for (const char* url : {"http://origin/a?b", "http://user:pass@host:81/x", "http://h:8080/",
                          "https://h", "http://u@h/p"}) {
    const Parts p = Split(url);
    EXPECT_EQ(BuildURL(p.proto, p.user, p.pass, p.host, p.port, p.path), url);
  }
  // Port 80 is implied and dropped.
  const Parts p = Split("http://h:80/x");
  EXPECT_EQ(BuildURL(p.proto, p.user, p.pass, p.host, p.port, p.path), "http://h/x");
}

}  // namespace
}  // namespace vantrel::engine
