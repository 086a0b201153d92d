// What the proxy sends on: the request rewritten byte for byte for a direct
// connection or for the next hop, and the texts it answers with itself.

#include "tests/engine/proxy_harness.h"

namespace vantrel::engine::proxytest {
namespace {

bool HasHeader(Peer& p) {
  return p.In().find("\r\n\r\n") != std::string::npos;
}

class ProxyRewrite : public ProxyTest {
 protected:
  // Sends one request and returns what the first connection to `server`
  // received up to the end of its header.
  std::string Forwarded(const std::string& request, PeerServer& server) {
    client = NewClient();
    client->Send(request);
    EXPECT_TRUE(WaitFor([&] { return server.Count() == 1 && HasHeader(server.At(0)); }));
    return server.Count() ? server.At(0).In() : std::string();
  }

  // Sends one request and returns what the client got before the end of the stream.
  std::string Answered(const std::string& request) {
    client = NewClient();
    client->Send(request);
    EXPECT_TRUE(WaitFor([&] { return client->Eof(); }));
    return client->In();
  }

  // Sends the header to a named origin on the test origin's port.
  void RouteNameTo(const std::string& name) { dns.SetAddresses(name, {"127.0.0.1"}); }

  PeerServer origin;
  PeerServer hop;
  std::unique_ptr<Peer> client;
};

TEST_F(ProxyRewrite, DirectRequestGetsOriginFormAndTheHandlersHost) {
  RouteNameTo("origin.test");
  onHeader = [&](TKwGenericProxy*, TKwProxyClient*, const std::string&, std::string&, std::string&,
                 std::string&, std::string&, std::string&, std::string& port, std::string&,
                 std::string& hdrHost, bool&, std::string&) {
    port = origin.PortText();  // the URL names port 80
    hdrHost = "rewritten.example";
  };
  const std::string got = Forwarded(
      "GET http://origin.test/a?b HTTP/1.1\r\nHost: origin.test\r\nAccept: */*\r\n\r\n", origin);
  EXPECT_EQ(got, "GET /a?b HTTP/1.1\r\nHost: rewritten.example\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(seen.url, "http://origin.test/a?b");
  EXPECT_EQ(seen.host, "origin.test");
  EXPECT_EQ(seen.port, "80");
  EXPECT_EQ(seen.path, "/a?b");
  EXPECT_EQ(seen.hdrHost, "origin.test");
  EXPECT_FALSE(Session()->ViaNextHop);
}

TEST_F(ProxyRewrite, NextHopGetsTheAbsoluteUrlAndCredentialsAsLastLine) {
  proxy.NextHopHTTP().SetAddress("127.0.0.1");
  proxy.NextHopHTTP().SetPort(hop.Port());
  proxy.NextHopHTTP().SetUsername("user");
  proxy.NextHopHTTP().SetPassword("pass");
  const std::string got = Forwarded(
      "GET http://origin.test/a?b HTTP/1.1\r\nHost: origin.test\r\nAccept: */*\r\n\r\n", hop);
  // Port 80 is left out of the URL; the name is never looked up by us.
  EXPECT_EQ(got,
            "GET http://origin.test/a?b HTTP/1.1\r\nHost: origin.test\r\nAccept: */*\r\n"
            "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
  EXPECT_EQ(dns.TotalQueries(), 0);
  EXPECT_TRUE(Session()->ViaNextHop);
}

TEST_F(ProxyRewrite, NextHopKeepsAPortOtherThan80AndSendsNoCredentialsWithoutAUser) {
  proxy.NextHopHTTP().SetAddress("127.0.0.1");
  proxy.NextHopHTTP().SetPort(hop.Port());
  proxy.NextHopHTTP().SetPassword("ignored");
  const std::string got =
      Forwarded("GET http://origin.test:8080/x HTTP/1.0\r\nHost: origin.test:8080\r\n\r\n", hop);
  EXPECT_EQ(got, "GET http://origin.test:8080/x HTTP/1.0\r\nHost: origin.test:8080\r\n\r\n");
}

TEST_F(ProxyRewrite, NextHopIsSetPerRequestInsideTheHeaderEvent) {
  onHeader = [&](TKwGenericProxy* sender, TKwProxyClient*, const std::string&, std::string&,
                 std::string&, std::string&, std::string&, std::string&, std::string&, std::string&,
                 std::string&, bool&, std::string&) {
    auto* p = static_cast<TKwHttpProxy*>(sender);
    p->NextHopHTTP().SetAddress("127.0.0.1");
    p->NextHopHTTP().SetPort(hop.Port());
  };
  const std::string got = Forwarded("GET http://o.test/ HTTP/1.1\r\nHost: o.test\r\n\r\n", hop);
  EXPECT_EQ(got, "GET http://o.test/ HTTP/1.1\r\nHost: o.test\r\n\r\n");
}

TEST_F(ProxyRewrite, IgnoreNextHopProxyGoesDirect) {
  proxy.NextHopHTTP().SetAddress("127.0.0.1");
  proxy.NextHopHTTP().SetPort(hop.Port());
  onHeader = [&](TKwGenericProxy*, TKwProxyClient*, const std::string&, std::string&, std::string&,
                 std::string&, std::string&, std::string&, std::string&, std::string&, std::string&,
                 bool& ignoreNextHopProxy, std::string&) { ignoreNextHopProxy = true; };
  const std::string got = Forwarded(
      "GET http://127.0.0.1:" + origin.PortText() + "/d HTTP/1.1\r\nHost: h\r\n\r\n", origin);
  EXPECT_EQ(got, "GET /d HTTP/1.1\r\nHost: 127.0.0.1:" + origin.PortText() + "\r\n\r\n");
  EXPECT_EQ(hop.Count(), 0u);
}

TEST_F(ProxyRewrite, CredentialsInTheUrlBecomeAnAuthorizationLine) {
  RouteNameTo("host.test");
  struct Case {
    std::string userInfo, user, pass;
    std::string clientLines;  // the client's own lines after Host
    std::string added;        // the line the origin gets after them
  };
  const std::vector<Case> cases = {
      {"user:pass@", "user", "pass", "", "Authorization: Basic dXNlcjpwYXNz\r\n"},
      {"user@", "user", "", "", "Authorization: Basic dXNlcjo=\r\n"},  // "user:"
      {":pass@", "", "pass", "", ""},  // no user name: no credentials
      // The URL's credentials take the place of the client's own line.
      {"user:pass@", "user", "pass", "Authorization: Basic b2xkOm9sZA==\r\n",
       "Authorization: Basic dXNlcjpwYXNz\r\n"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.userInfo + " " + t.clientLines);
    PeerServer server;
    onHeader = [&](TKwGenericProxy*, TKwProxyClient*, const std::string&, std::string&,
                   std::string&, std::string& user, std::string& pass, std::string&,
                   std::string& port, std::string&, std::string&, bool&, std::string&) {
      EXPECT_EQ(user, t.user);
      EXPECT_EQ(pass, t.pass);
      EXPECT_EQ(port, "81");
      port = server.PortText();
    };
    const std::string got =
        Forwarded("GET http://" + t.userInfo + "host.test:81/x HTTP/1.0\r\nHost: host.test:81\r\n" +
                      t.clientLines + "\r\n",
                  server);
    EXPECT_EQ(got, "GET /x HTTP/1.0\r\nHost: host.test:81\r\n" + t.added + "\r\n");
  }
}

// The client's Proxy-Authorization and Proxy-Connection lines are meant for
// us: an origin never sees them. A next hop with credentials of ours gets
// ours in place of the client's; one without gets the client's line as is.
TEST_F(ProxyRewrite, ClientsProxyLinesNeverReachAnOriginAndOurCredentialsReplaceTheirs) {
  const std::string clientLines =
      "Proxy-Authorization: Basic Y2xpZW50OnNlY3JldA==\r\nAccept: */*\r\n"
      "proxy-connection: keep-alive\r\nPROXY-AUTHORIZATION: Basic c2Vjb25kOmxpbmU=\r\n";
  struct Case {
    const char* name;
    bool tunnel;
    const char* hopUser;  // null: direct
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"direct", false, nullptr, "GET /x HTTP/1.1\r\nHost: o.test\r\nAccept: */*\r\n\r\n"},
      {"hop with credentials", false, "user",
       "GET http://o.test/x HTTP/1.1\r\nHost: o.test\r\nAccept: */*\r\n"
       "proxy-connection: keep-alive\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n"},
      {"hop without credentials", false, "",
       "GET http://o.test/x HTTP/1.1\r\nHost: o.test\r\n" + clientLines + "\r\n"},
      {"tunnel, hop with credentials", true, "user",
       "CONNECT o.test:443 HTTP/1.1\r\nHost: o.test\r\nAccept: */*\r\n"
       "proxy-connection: keep-alive\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n"},
      {"tunnel, hop without credentials", true, "",
       "CONNECT o.test:443 HTTP/1.1\r\nHost: o.test\r\n" + clientLines + "\r\n"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    PeerServer server;
    TKwProxyData& hop = t.tunnel ? proxy.NextHopTCPTunnel() : proxy.NextHopHTTP();
    hop.SetAddress(t.hopUser ? "127.0.0.1" : "");
    hop.SetPort(server.Port());
    hop.SetUsername(t.hopUser ? t.hopUser : "");
    hop.SetPassword("pass");
    onHeader = [&](TKwGenericProxy*, TKwProxyClient*, const std::string&, std::string&,
                   std::string&, std::string&, std::string&, std::string& host, std::string& port,
                   std::string&, std::string&, bool&, std::string&) {
      if (t.hopUser) return;
      host = "127.0.0.1";
      port = server.PortText();
    };
    const std::string request =
        t.tunnel ? "CONNECT o.test:443 HTTP/1.1\r\n" : "GET http://o.test/x HTTP/1.1\r\n";
    EXPECT_EQ(Forwarded(request + "Host: o.test\r\n" + clientLines + "\r\n", server), t.expected);
  }
}

TEST_F(ProxyRewrite, OptionsGoesDirectAsAsteriskButAnAsteriskFromTheClientIsRefused) {
  const std::string got = Forwarded(
      "OPTIONS http://127.0.0.1:" + origin.PortText() + "/x HTTP/1.1\r\nHost: h\r\n\r\n", origin);
  EXPECT_EQ(got, "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1:" + origin.PortText() + "\r\n\r\n");

  // Even a handler's own answer does not rescue it.
  onHeader = [&](TKwGenericProxy*, TKwProxyClient*, const std::string&, std::string&, std::string&,
                 std::string&, std::string&, std::string&, std::string&, std::string&, std::string&,
                 bool&, std::string& returnContent) { returnContent = "mine"; };
  EXPECT_EQ(Answered("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n"), Canned(proxy, kHTTPBadRequest));
}

TEST_F(ProxyRewrite, MissingHostLineIsAddedAsTheLastLine) {
  const std::string got = Forwarded(
      "GET http://127.0.0.1:" + origin.PortText() + "/x HTTP/1.1\r\nAccept: */*\r\n\r\n", origin);
  const std::string authority = "127.0.0.1:" + origin.PortText();
  EXPECT_EQ(got, "GET /x HTTP/1.1\r\nAccept: */*\r\nHost: " + authority + "\r\n\r\n");
  EXPECT_EQ(seen.hdrHost, authority);
}

TEST_F(ProxyRewrite, UrlWithoutPathAsksForTheRoot) {
  const std::string base = "http://127.0.0.1:" + origin.PortText();
  EXPECT_EQ(Forwarded("GET " + base + " HTTP/1.1\r\nHost: h\r\n\r\n", origin),
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + origin.PortText() + "\r\n\r\n");
  PeerServer second;
  EXPECT_EQ(
      Forwarded("GET http://127.0.0.1:" + second.PortText() + "?q=1 HTTP/1.1\r\nHost: h\r\n\r\n",
                second),
      "GET /?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + second.PortText() + "\r\n\r\n");
}

TEST_F(ProxyRewrite, ExtraBlanksBeforeTheUrlAndOtherLinesStayAsWritten) {
  const std::string got = Forwarded(
      "GET   http://127.0.0.1:" + origin.PortText() + "/p HTTP/1.1\r\nHost: h\r\nX-A: b c\r\n\r\n",
      origin);
  EXPECT_EQ(got,
            "GET   /p HTTP/1.1\r\nHost: 127.0.0.1:" + origin.PortText() + "\r\nX-A: b c\r\n\r\n");
}

TEST_F(ProxyRewrite, ReturnContentIsTheWholeAnswerAndNoRemoteIsOpened) {
  onHeader = [&](TKwGenericProxy*, TKwProxyClient*, const std::string&, std::string&, std::string&,
                 std::string&, std::string&, std::string&, std::string&, std::string&, std::string&,
                 bool&, std::string& returnContent) {
    returnContent = "HTTP/1.0 200 OK\r\n\r\nlocal answer";
  };
  const std::string got =
      Answered("GET http://127.0.0.1:" + origin.PortText() + "/x HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(got, "HTTP/1.0 200 OK\r\n\r\nlocal answer");
  EXPECT_EQ(Session()->RemoteSocket(), nullptr);
  EXPECT_FALSE(Has("RemoteSocketPrepared"));
  EXPECT_TRUE(LoopGoesIdle());
  EXPECT_EQ(origin.Count(), 0u);
}

// Every text of its own, so that a refusal answering with another entry's
// text shows (some defaults are equal).
void UseOwnTexts(TKwHttpProxy& proxy) {
  for (int i = 1; i <= 9; ++i)
    proxy.Response().Strings(i).Assign(
        std::vector<std::string>{"HTTP/1.0 403 Text" + std::to_string(i), ""});
}

TEST_F(ProxyRewrite, DisabledTypesAnswerWithTheClosedTexts) {
  EXPECT_EQ(Canned(proxy, kHTTPClosed).size(), 178u);
  UseOwnTexts(proxy);
  proxy.EnabledTypes = TKwProxyTypes{};
  EXPECT_EQ(Answered("GET http://127.0.0.1:" + origin.PortText() + "/ HTTP/1.1\r\n\r\n"),
            Canned(proxy, kHTTPClosed));
  EXPECT_EQ(Answered("CONNECT 127.0.0.1:" + origin.PortText() + " HTTP/1.1\r\n\r\n"),
            Canned(proxy, kTCPTunnelClosed));
  EXPECT_FALSE(Has("ClientHeader"));
  EXPECT_FALSE(Has("TunnelRequest"));
  EXPECT_EQ(origin.Count(), 0u);
}

TEST_F(ProxyRewrite, RefusedClientGetsTheForbiddenTextsAndNoEvent) {
  UseOwnTexts(proxy);
  proxy.SetAllowedIP({"10.1.2.3"});
  ASSERT_EQ(proxy.AllowedIP().Count(), 1u);
  EXPECT_EQ(Answered("GET http://127.0.0.1:" + origin.PortText() + "/ HTTP/1.1\r\n\r\n"),
            Canned(proxy, kHTTPIPForbidden));
  EXPECT_EQ(Answered("CONNECT 127.0.0.1:" + origin.PortText() + " HTTP/1.1\r\n\r\n"),
            Canned(proxy, kTCPTunnelIPForbidden));
  EXPECT_FALSE(Has("ClientHeader"));
  EXPECT_FALSE(Has("TunnelRequest"));
  EXPECT_EQ(origin.Count(), 0u);

  // The loopback address itself on the list lets the client through.
  proxy.SetAllowedIP({"127.0.0.1"});
  EXPECT_EQ(Forwarded("GET http://127.0.0.1:" + origin.PortText() + "/ok HTTP/1.1\r\n\r\n", origin),
            "GET /ok HTTP/1.1\r\nHost: 127.0.0.1:" + origin.PortText() + "\r\n\r\n");
}

TEST_F(ProxyRewrite, MalformedConnectLinesGetTheTunnelBadRequestText) {
  const std::string bad = Canned(proxy, kTCPTunnelBadRequest);
  EXPECT_EQ(Answered("CONNECT host.test HTTP/1.0\r\n\r\n"), bad);
  EXPECT_EQ(Answered("CONNECT a:b:443 HTTP/1.0\r\n\r\n"), bad);
  EXPECT_EQ(Answered("CONNECT host.test:443\r\n\r\n"), bad);
  EXPECT_EQ(Count("TunnelRequest"), 0);
  EXPECT_EQ(Count("RemoteSocketPrepared"), 0);
}

}  // namespace
}  // namespace vantrel::engine::proxytest
