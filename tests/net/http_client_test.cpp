// The HTTP client and its encoding helpers, against small loopback servers.
#include "net/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes/fault_proxy.hpp"
#include "support/gzip_bomb.hpp"
#include "support/hang_bound.hpp"

namespace parvello::net {
namespace {

// A loopback server for one test, stopped with the object.
class LoopbackServer {
 public:
  // Binding comes first so that the port is known before the thread starts. The wait for
  // is_running lets a request, or a stop, directly after construction meet a server that is
  // already listening.
  LoopbackServer() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop makes listen_after_bind return, which lets the join finish. Destroying a thread that is
  // still joinable would end the whole program.
  ~LoopbackServer() {
    server.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Public so that each test can add its routes, which it does before its first request.
  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

// Holds a server's answer until the test has seen what it waited for, however slow the
// machine: a "slow" server is one that has not answered yet. Opens itself when it ends,
// before the server it is declared after is stopped.
class Gate {
 public:
  // A handler still blocked in wait would keep the server's thread from ending, and the join in
  // ~LoopbackServer would hang. Locals are destroyed in reverse order, so the gate has to be
  // declared after the server.
  ~Gate() { open(); }
  void open() { open_ = true; }
  void wait() const {
    while (!open_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  // Atomic because the test's thread sets it while a handler on a server thread polls it.
  std::atomic<bool> open_{false};
};

// Blanks differ by use: form_encode writes "+", escape writes "%20". Other characters are escaped
// byte by byte in UTF-8, so "ä" gives %C3%A4. with_query joins with "?" or, where the URL already
// has a query, with "&".
TEST(HttpEncoding, FormEncodingEscapesReservedCharactersAndWritesBlanksAsPlus) {
  EXPECT_EQ(form_encode({{"scope", "a b"}, {"x", "ä&=/?+"}, {"safe", "A-z_0.9~"}}),
            "scope=a+b&x=%C3%A4%26%3D%2F%3F%2B&safe=A-z_0.9~");
  EXPECT_EQ(with_query("http://h/p", {{"a", "1"}}), "http://h/p?a=1");
  EXPECT_EQ(with_query("http://h/p?x=1", {{"a", "1"}}), "http://h/p?x=1&a=1");
  EXPECT_EQ(escape("12/34 56"), "12%2F34%2056");
}

// The input FF FE gives the six-bit groups 63, 63 and 56, hence "//4" and one "=" of padding. It
// tells the standard alphabet from the URL variant, which has "_" in place of "/".
TEST(HttpEncoding, Base64IsStandardAndPadded) {
  EXPECT_EQ(base64("mock:mock"), "bW9jazptb2Nr");
  EXPECT_EQ(base64("a"), "YQ==");
  EXPECT_EQ(base64("\xff\xfe"), "//4=");
}

// Codes without a wording of their own fall back to their class: 418 takes the general 4xx text
// and 599 the 5xx text. An unlisted success code such as 299 is called unexpected.
TEST(HttpEncoding, StatusTextCarriesTheReasonPhrase) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(401), "401 Nicht angemeldet");
  EXPECT_EQ(status_text(500), "500 Serverfehler");
  EXPECT_EQ(status_text(299), "299 Unerwartete Antwort");
  EXPECT_EQ(status_text(599), "599 Serverfehler");
  EXPECT_EQ(status_text(503), "503 Serverfehler");
  EXPECT_EQ(status_text(404), "404 Nicht gefunden");
  EXPECT_EQ(status_text(418), "418 Anfrage abgelehnt");
}

// The input is 2000 bytes long. A limit counted in bytes would keep half as many characters, and
// an odd one would cut through the last "ü".
TEST(HttpEncoding, BodyExcerptCountsCharactersAndNeverSplitsOne) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "ü";
  const std::string cut = body_excerpt(body);
  EXPECT_EQ(cut.size(), 600u);  // 300 two-byte characters
  EXPECT_EQ(body_excerpt("kurz"), "kurz");
}

// The string is never closed, so parsing fails right after the token has been read. An error that
// quoted the text read last would carry the token along.
TEST(HttpEncoding, JsonErrorsNameThePositionButNeverTheText) {
  auto r = parse_json_body(R"({"access_token": "SECRET-TOKEN-123)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("Byte"), std::string::npos) << r.error();
}

TEST(HttpEncoding, CredentialsTravelOnlyOverHttpsOrToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://relay.parvello.app", true}, {"https://relay.example.com:8443/x", true},
      {"http://127.0.0.1:9000", true},      {"http://127.1.2.3", true},
      {"http://localhost:8080", true},      {"http://[::1]:8080", true},
      {"http://relay.parvello.app", false}, {"http://127.0.0.1.evil.example", false},
      {"http://10.0.0.1", false},           {"ftp://127.0.0.1", false},
      {"relay.parvello.app", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allows_credentials(c.url), c.allowed) << c.url;
}

TEST(HttpClient, SendsHeadersBodyAndAuthorizationWithoutWaitingForContinue) {
  LoopbackServer s;
  // Filled on a server thread and read by the test after send has returned, when the handler is
  // done with them.
  httplib::Headers seen;
  std::string body;
  s.server.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    body = req.body;
    res.status = 201;
    res.set_content("fertig", "text/plain");
  });
  // The body is large because libcurl can add "Expect: 100-continue" to bigger posts and then hold
  // the body back until the server agrees. The last check shows that no such header went out.
  Request req = Request::post_json(s.base() + "/echo", std::string(4096, 'x'));
  req.authorization = "Bearer abc";
  req.headers.emplace_back("X-EBAY-C-MARKETPLACE-ID", "EBAY_DE");
  auto r = send(req, ebay_limits());
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "fertig");
  EXPECT_EQ(body.size(), 4096u);
  // A marker for a missing header keeps it apart from one that was sent empty.
  auto header = [&](const char* name) {
    auto it = seen.find(name);
    return it == seen.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("Authorization"), "Bearer abc");
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("X-EBAY-C-MARKETPLACE-ID"), "EBAY_DE");
  EXPECT_EQ(header("Expect"), "<none>");
}

// remote_port is the client's end of the connection. A new connection would normally come from
// another port, so three equal ports mean that one connection served all three calls.
TEST(HttpClient, AClientKeepsItsConnectionForTheNextCall) {
  LoopbackServer s;
  std::vector<int> ports;
  std::mutex m;
  s.server.Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    ports.push_back(req.remote_port);
    res.set_content("{}", "application/json");
  });
  Client client;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.send(Request::get(s.base() + "/page"), ebay_limits()));
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

TEST(HttpClient, AStalledServerIsGivenUpByTheLowSpeedLimit) {
  LoopbackServer s;
  Gate answer;
  s.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    answer.wait();
    res.set_content("spät", "text/plain");
  });
  // Less than one byte per second for one second ends the call. The connect timeout does not help
  // here, as the connection is accepted at once, and the gate stays shut until send has returned,
  // so no answer can end the call instead.
  Limits limits;
  limits.connect_timeout = std::chrono::seconds(2);
  limits.low_speed_bytes = 1;
  limits.low_speed_time = std::chrono::seconds(1);
  auto r = send(Request::get(s.base() + "/stall"), limits);
  EXPECT_FALSE(r);
}

// A call that has had no byte for its patience asks whether a new connection is answered:
// yes gives it up as superseded, no lets it wait for its other limits.
TEST(HttpClient, ACallPastItsPatienceIsGivenUpOnlyWhereANewConnectionIsAnswered) {
  LoopbackServer s;
  s.server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  // The proxy stands before the same server but passes nothing on in this mode, so calls through
  // hole get silence while calls to s.base() are answered.
  testing_support::FaultProxy hole(testing_support::FaultProxy::port_of(s.base()));
  hole.set_mode(testing_support::FaultProxy::Mode::black_hole);
  struct Case {
    const char* what;
    int answered_from;  // the first question answered yes; 0: never
    bool superseded;
  };
  const Case cases[] = {{"answered at the second question", 2, true}, {"never answered", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    Limits limits;
    // The total limit leaves room for many questions at intervals of 100 ms, so a first "no" has
    // to be followed by another question. Without a "yes" it is this limit that ends the call.
    limits.total_timeout = std::chrono::seconds(4);
    limits.patience = std::chrono::milliseconds(100);
    // asked is raised before the comparison and so starts at 1; an answered_from of 0 never
    // matches.
    limits.answered_elsewhere = [&] { return ++asked == c.answered_from; };
    auto r = send(Request::get(hole.base() + "/x"), limits);
    ASSERT_FALSE(r);
    // superseded comes on top of the usual result: both cases are also time-outs of kind NoAnswer,
    // so a caller that ignores the flag still treats them alike.
    EXPECT_EQ(r.error().superseded, c.superseded);
    EXPECT_TRUE(r.error().timed_out);
    EXPECT_EQ(r.error().kind, FailureKind::NoAnswer);
    if (c.superseded) {
      EXPECT_EQ(asked, 2);
    } else {
      EXPECT_GE(asked, 1);
    }
  }
  // The question itself: any answer of a new connection counts, a black hole's silence not.
  EXPECT_TRUE(answers(s.base() + "/", testing_support::kHangBound));
  // The silent case has to wait out its whole limit, so that limit is short. On port 1 the
  // connection is refused, which counts as no answer as well.
  EXPECT_FALSE(answers(hole.base() + "/", std::chrono::milliseconds(200)));
  EXPECT_FALSE(answers("http://127.0.0.1:1/", std::chrono::seconds(5)));
}

TEST(HttpClient, TransportErrorsNeverQuoteTheQuery) {
  // Port 1 on loopback refuses connections.
  auto r = send(Request::get("http://127.0.0.1:1/events?token=GEHEIM"), ebay_limits());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().description.empty());
  EXPECT_EQ(r.error().description.find("GEHEIM"), std::string::npos) << r.error().description;
}

// sent tells a caller whether repeating the request could make it take effect twice. After a
// time-out the server may already have handled it; after a refused connection nothing has left the
// client.
TEST(HttpClient, ATimeOutIsFlaggedAndTellsThatTheRequestWentOut) {
  LoopbackServer s;
  Gate answer;
  s.server.Post("/slow", [&](const httplib::Request&, httplib::Response& res) {
    answer.wait();
    res.set_content("{}", "application/json");
  });
  Limits limits;
  limits.total_timeout = std::chrono::milliseconds(300);
  auto slow = send(Request::post_json(s.base() + "/slow", "{}"), limits);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().timed_out);
  EXPECT_TRUE(slow.error().sent) << "the peer may have acted on it";

  auto refused = send(Request::post_json("http://127.0.0.1:1/x", "{}"), limits);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().timed_out);
  EXPECT_FALSE(refused.error().sent);
}

TEST(HttpClient, EachKindOfFailureHasOneGermanWordingForEveryService) {
  LoopbackServer s;
  Gate answer;
  s.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    answer.wait();
    res.set_content("{}", "application/json");
  });
  // The answer announces more than it sends and the connection closes.
  s.server.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        1000, "text/plain",
        [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // The first call, at offset 0, sends 3 of the 1000 announced bytes. The next one comes
          // with offset 3 and returns false, which makes the server drop the connection.
          if (offset > 0) return false;
          sink.write("abc", 3);
          return true;
        },
        nullptr);
  });
  Limits limits;
  limits.total_timeout = std::chrono::milliseconds(300);
  // The kind selects the sentence and the service supplies its name in the right grammatical form:
  // "zum Relay" but "zu eBay".
  struct Case {
    std::string url;
    FailureKind kind;
    const char* relay;
    const char* ebay;
  } cases[] = {
      {"http://127.0.0.1:1/x", FailureKind::Unreachable, "Relay ist nicht erreichbar", "eBay ist nicht erreichbar"},
      {s.base() + "/slow", FailureKind::NoAnswer, "Relay antwortet nicht", "eBay antwortet nicht"},
      {s.base() + "/cut", FailureKind::Interrupted, "Verbindung zum Relay unterbrochen",
       "Verbindung zu eBay unterbrochen"},
  };
  for (const auto& c : cases) {
    auto r = send(Request::get(c.url), limits);
    ASSERT_FALSE(r) << c.url;
    // detail keeps the technical text for diagnosis, while description is the part meant for the
    // user.
    EXPECT_EQ(r.error().kind, c.kind) << c.url << ": " << r.error().detail;
    EXPECT_EQ(failure_text(kRelay, r.error()), c.relay);
    EXPECT_EQ(failure_text(kEbay, r.error()), c.ebay);
    // libcurl's English stays out of what the seller reads.
    EXPECT_FALSE(r.error().detail.empty());
    EXPECT_EQ(r.error().description.find("server"), std::string::npos) << r.error().description;
  }
  // These errors are built by hand, so the wording for the other services is checked without a
  // request.
  EXPECT_EQ(failure_text(kSendcloud, {"nicht erreichbar", FailureKind::Unreachable}), "Sendcloud ist nicht erreichbar");
  EXPECT_EQ(failure_text(kUpdateServer, {"antwortet nicht", FailureKind::NoAnswer}), "Update-Server antwortet nicht");
}

TEST(HttpClient, AnAnswerAboveTheCapIsRefusedWithOrWithoutLength) {
  LoopbackServer s;
  // One byte above the 2 MiB cap. "/sized" announces its length in advance, while "/chunked" does
  // not, so there the client has to count what arrives.
  const std::string big(2 * 1024 * 1024 + 1, 'x');
  s.server.Get("/sized", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
  s.server.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      if (offset >= big.size()) {
        sink.done();
        return true;
      }
      // The server calls the provider again with a growing offset until done is called. Here that
      // makes 32 pieces of 64 KiB and a last one of a single byte.
      sink.write(big.data() + offset, std::min<std::size_t>(64 * 1024, big.size() - offset));
      return true;
    });
  });
  Limits limits;
  limits.max_body_bytes = 2 * 1024 * 1024;
  for (const char* path : {"/sized", "/chunked"}) {
    auto r = send(Request::get(s.base() + path), limits);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().description, "Antwort größer als 2 MiB") << path;
  }
  // The cap is inclusive: a body of exactly that size is accepted.
  limits.max_body_bytes = big.size();
  auto fits = send(Request::get(s.base() + "/chunked"), limits);
  ASSERT_TRUE(fits) << fits.error().description;
  EXPECT_EQ(fits->body.size(), big.size());
}

TEST(HttpClient, StreamDeliversPiecesWithTheStatusAndStopsWhenAsked) {
  LoopbackServer s;
  s.server.Get("/events", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 100; ++i) {
        const std::string block = "data: " + std::to_string(i) + "\n\n";
        // write fails once the client has closed the connection, which ends the handler early.
        if (!sink.write(block.data(), block.size())) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      sink.done();
      return true;
    });
  });
  std::string got;
  long seen_status = 0;
  auto r = stream(Request::get(s.base() + "/events"), Limits{}, [&](long status, std::string_view piece) {
    seen_status = status;
    got.append(piece);
    // Returning false ends the stream, and stream still reports success with the status. The
    // search covers all text so far because a piece may end anywhere, even within a block.
    return got.find("data: 3\n\n") == std::string::npos;
  });
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(*r, 200);
  EXPECT_EQ(seen_status, 200);
  EXPECT_NE(got.find("data: 3\n\n"), std::string::npos);
  // All 100 blocks would take at least 200 ms, so a late block in the text would mean that the
  // stream had run on after the stop.
  EXPECT_EQ(got.find("data: 90"), std::string::npos);
}

TEST(HttpClient, ATricklingAnswerIsEndedByTheOverallLimit) {
  LoopbackServer s;
  // A few bytes a second: above any low-speed limit, yet it would never end.
  s.server.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 100; ++i) {
        if (!sink.write(" ", 1)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      sink.done();
      return true;
    });
  });
  Limits limits = ebay_limits();
  EXPECT_EQ(limits.total_timeout, kEbayCallLimit);
  // Shortened from the normal limit to keep the test quick; the server would go on for about 20 s.
  limits.total_timeout = std::chrono::milliseconds(700);
  auto r = send(Request::get(s.base() + "/trickle"), limits);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timed_out) << r.error().description;
}

TEST(HttpClient, AStreamIsBrokenAfterItsIdleLimitButNotWhileBytesKeepComing) {
  // The idle watch reads a clock the test moves: each keep-alive comes 1.9 s (on that
  // clock) after the one before, fifteen of them, far longer than the 2 s limit in all;
  // then the clock moves past the limit with the stream open and silent.
  using Steady = std::chrono::steady_clock;
  // Everything the handler captures is declared before the server, so it is destroyed after the
  // server's thread has been joined.
  std::mutex m;
  std::condition_variable cv;
  // Number of keep-alives the handler may have sent so far. Like finished, it is guarded by m.
  int released = 0;
  bool finished = false;
  // Atomic because the driver thread moves it while the client reads it through limits.clock.
  std::atomic<Steady::time_point> now{Steady::time_point{} + std::chrono::hours(1)};
  LoopbackServer s;
  s.server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      for (int sent = 0;; ++sent) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return released > sent || finished; });
        if (finished) return false;
        lock.unlock();
        if (!sink.write(":\n\n", 3)) return false;
      }
    });
  });
  Limits limits;
  limits.idle_timeout = std::chrono::milliseconds(2000);
  limits.clock = [&] { return now.load(); };
  std::atomic<std::size_t> got{0};
  std::thread driver([&] {
    // Waits until the client has received the bytes before the clock moves again. Two steps
    // without a byte between them would add up to 3.8 s and break the stream too early.
    auto wait_for = [&](std::size_t bytes) {
      while (got < bytes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (int i = 1; i <= 15; ++i) {
      now = now.load() + std::chrono::milliseconds(1900);
      {
        std::lock_guard lock(m);
        released = i;
      }
      cv.notify_all();
      // Each keep-alive is 3 bytes, so round i ends at 3 * i bytes and the last at 45.
      wait_for(3u * i);
    }
    now = now.load() + std::chrono::milliseconds(2100);
  });
  auto r = stream(Request::get(s.base() + "/events"), limits, [&](long, std::string_view piece) {
    got += piece.size();
    return true;
  });
  driver.join();
  {
    std::lock_guard lock(m);
    // The handler is still waiting for a sixteenth release. Without this it would never return,
    // and stopping the server would hang.
    finished = true;
  }
  cv.notify_all();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timed_out);
  EXPECT_EQ(r.error().description, "seit 2 s kein Byte empfangen");
  EXPECT_EQ(got, 45u);  // every keep-alive arrived before the stream was given up
}

// 5000 bytes exceed a cap of 2048, which the message gives as 2 KiB; with the cap raised to
// exactly 5000 the same answer passes.
TEST(HttpClient, AnAnswerBeyondItsSizeLimitIsRefused) {
  LoopbackServer s;
  s.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(5000, 'x'), "text/plain");
  });
  Limits limits;
  limits.max_body_bytes = 2048;
  auto r = send(Request::get(s.base() + "/big"), limits);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().too_large);
  EXPECT_EQ(r.error().description, "Antwort größer als 2 KiB");
  limits.max_body_bytes = 5000;
  EXPECT_TRUE(send(Request::get(s.base() + "/big"), limits));
}

// On Linux ru_maxrss is in KiB. It is a peak that does not fall when memory is freed, so a
// difference of two readings shows how far the peak has risen.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(HttpClient, EveryAnswerIsCappedAfterDecodingSoAGzipBombStopsEarly) {
  // 512 MiB of JSON behind half a MiB of gzip.
  const std::string bomb = testing_support::gzip_bomb("{\"orders\": [", 512u << 20, "]}");
  // The compressed answer is itself below the smallest cap, so a check of the bytes on the wire
  // would let it through. It has to be refused by its decoded size.
  ASSERT_LT(bomb.size(), 1u << 20);
  LoopbackServer s;
  s.server.Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
    // Not a type the server would compress itself: the bytes go out as they are.
    res.set_header("Content-Encoding", "gzip");
    res.set_content(bomb, "application/octet-stream");
  });
  // Read after the bomb has been built, so the memory that took is already part of the peak.
  const long before = peak_rss_kib();
  // A cap of 0 does not mean unlimited: it ends at 1 MiB, just as the default does.
  struct Case {
    std::size_t cap;
    std::string description;
  } cases[] = {{0, "Antwort größer als 1 MiB"},
               {Limits{}.max_body_bytes, "Antwort größer als 1 MiB"},
               {64u << 20, "Antwort größer als 64 MiB"}};
  for (const auto& c : cases) {
    Limits limits;
    limits.max_body_bytes = c.cap;
    auto r = send(Request::get(s.base() + "/bomb"), limits);
    ASSERT_FALSE(r) << c.cap;
    EXPECT_TRUE(r.error().too_large) << c.cap;
    EXPECT_EQ(r.error().description, c.description);
  }
  // The 64 MiB answer is the most that was ever held; nothing near the 512 MiB.
  EXPECT_LT(peak_rss_kib() - before, 200 * 1024) << "KiB";
}

}  // namespace
}  // namespace parvello::net
