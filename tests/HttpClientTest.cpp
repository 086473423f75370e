// SPDX-License-Identifier: Apache-2.0
// The HTTP client against scripted loopback servers: the exact request, the
// status rules, framing, cut-offs, charsets and bounds.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "net/EIdHTTPProtocolException.h"
#include "net/EIdSocketError.h"
#include "net/TIdHTTP.h"
#include "support/AbortiveClose.h"
#include "support/ScriptedHttpServer.h"
#include "sys/TcpListener.h"
#include "sys/TcpSocket.h"

namespace {

using Step = ServerStep;

// Configured as the check configures its client.
std::unique_ptr<TIdHTTP> checkClient() {
  auto http = std::make_unique<TIdHTTP>();
  // No user name or password is set, yet this makes the client send an Authorization header with
  // its first request, as SendsTheExactRequestHeadOnce shows.
  http->Request.BasicAuthentication = true;
  http->HTTPOptions = {THTTPOption::hoInProcessAuth, THTTPOption::hoForceEncodeParams};
  http->Request.UserAgent = "Quorvel";
  return http;
}

// Bound stands for whatever EIdException is left once the other kinds are sorted out. Besides
// exceeded limits that includes replies whose framing makes no sense, such as a bad chunk size or
// differing Content-Length values.
enum class Failure { None, Protocol, ClosedGracefully, Socket, Bound };

// One scripted reply and everything the client must show afterwards. The defaults describe a plain
// 200 success, so a row names only what departs from it.
struct ReplyCase {
  const char* name;
  std::vector<Step> script;
  Failure failure = Failure::None;
  std::string text;  // returned text, or the failure's message
  // Compared with ResponseCode and, for a Protocol failure, with the exception's ErrorCode too. It
  // is -1 when no status line was read in full, or when the line holds no number.
  int code = 200;
  std::string statusLine = "HTTP/1.1 200 OK";
  // Left empty, the row makes no claim about the connection after a success or a Protocol failure.
  std::optional<bool> staysConnected;
};

// Ends the status line but not the header block, so each script still has to add its headers and
// the blank line.
const std::string kOk = "HTTP/1.1 200 OK\r\n";

// How a body ends decides much here. Rows with awaitClientClose leave the connection open, so the
// client must find the end from the framing or the status code; waiting for a close would hang. A
// body shorter than its Content-Length is returned as it is, whereas a chunked body cut off in a
// 2xx reply fails as closed gracefully. In a 404 reply the same cut does not hide the status: the
// failure remains Protocol.
std::vector<ReplyCase> replyCases() {
  // Texts come back in a single-byte code page where 0x80 is the euro sign, and characters it
  // lacks turn into "?". Hence UTF-8 E2 82 AC becomes 0x80 and the snowman becomes "?". Under
  // text/html without a charset, byte 0x80 is a control character and also gives "?", but with no
  // content type or an unknown charset it passes unchanged. In the endless chunked row, 2000 is
  // hexadecimal for 8192, so 2048 chunks fill the 16777216 bytes exactly and the next one breaks
  // the bound.
  return {
      {.name = "content-length body with line breaks",
       .script = {Step::send(kOk + "Content-Length: 12\r\n\r\nline1\r\nline2")},
       .text = "line1\r\nline2",
       .staysConnected = true},
      {.name = "content-length zero",
       .script = {Step::send(kOk + "Content-Length: 0\r\n\r\n"), Step::awaitClientClose()},
       .text = "",
       .staysConnected = true},
      {.name = "connection close header closes",
       .script = {Step::send(kOk + "Content-Length: 2\r\nConnection: CLOSE\r\n\r\nhi"),
                  Step::awaitClientClose()},
       .text = "hi",
       .staysConnected = false},
      {.name = "body up to the close",
       .script = {Step::send(kOk + "\r\nall of it"), Step::close()},
       .text = "all of it",
       .staysConnected = false},
      {.name = "content-length longer than what arrives",
       .script = {Step::send(kOk + "Content-Length: 100\r\n\r\nshort"), Step::close()},
       .text = "short"},
      {.name = "chunked with extension and trailer",
       .script = {Step::send(kOk + "Transfer-Encoding: Chunked\r\n\r\n4;x=y\r\nWiki\r\n"
                                   "5\r\npedia\r\n0\r\nTrailer: t\r\n\r\n"),
                  Step::awaitClientClose()},
       .text = "Wikipedia",
       .staysConnected = true},
      {.name = "several transfer-encoding lines are one list",
       .script = {Step::send(kOk + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "4\r\nWiki\r\n0\r\n\r\n")},
       .text = "Wiki"},
      {.name = "folded header line is joined with a blank",
       .script = {Step::send(kOk + "Content-Type: text/plain;\r\n\t charset=utf-8\r\n"
                                   "Content-Length: 2\r\n\r\n\xC3\xA9")},
       .text = "\xE9"},
      {.name = "equal content-length values agree",
       .script = {Step::send(kOk + "Content-Length: 2\r\nContent-Length: 2, 2\r\n\r\nhi")},
       .text = "hi"},
      {.name = "differing content-length lines fail",
       .script = {Step::send(kOk + "Content-Length: 2\r\nContent-Length: 5\r\n\r\nhello")},
       .failure = Failure::Bound,
       .text = "Reply has differing Content-Length values: 2, 5."},
      {.name = "differing content-length list fails",
       .script = {Step::send(kOk + "Content-Length: 5, 2\r\n\r\nhello")},
       .failure = Failure::Bound,
       .text = "Reply has differing Content-Length values: 5, 2."},
      {.name = "chunked cut off in a 2xx reply",
       .script = {Step::send(kOk + "Transfer-Encoding: chunked\r\n\r\n4\r\nWi"), Step::close()},
       .failure = Failure::ClosedGracefully,
       .text = "Connection Closed Gracefully."},
      {.name = "chunked cut off in a 404 reply keeps what arrived",
       .script = {Step::send("HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi"),
                  Step::close()},
       .failure = Failure::Protocol,
       .text = "HTTP/1.1 404 Not Found",
       .code = 404,
       .statusLine = "HTTP/1.1 404 Not Found"},
      {.name = "bad chunk size",
       .script = {Step::send(kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\n")},
       .failure = Failure::Bound,
       .text = "Invalid chunk size in reply body."},
      {.name = "204 returns an empty text without reading on",
       .script = {Step::send("HTTP/1.1 204 No Content\r\n\r\n"), Step::awaitClientClose()},
       .text = "",
       .code = 204,
       .statusLine = "HTTP/1.1 204 No Content",
       .staysConnected = true},
      {.name = "informational replies are skipped",
       .script = {Step::send(
           "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n" + kOk +
           "Content-Length: 2\r\n\r\nok")},
       .text = "ok"},
      {.name = "302 with location is not followed",
       .script = {Step::send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\n"
                             "Content-Length: 0\r\n\r\n")},
       .failure = Failure::Protocol,
       .text = "HTTP/1.1 302 Found",
       .code = 302,
       .statusLine = "HTTP/1.1 302 Found"},
      {.name = "401 challenge is not answered",
       .script = {Step::send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                             "Content-Length: 4\r\n\r\nnope")},
       .failure = Failure::Protocol,
       .text = "HTTP/1.1 401 Unauthorized",
       .code = 401,
       .statusLine = "HTTP/1.1 401 Unauthorized"},
      {.name = "304 has no body",
       .script = {Step::send("HTTP/1.1 304 Not Modified\r\n\r\n"), Step::awaitClientClose()},
       .failure = Failure::Protocol,
       .text = "HTTP/1.1 304 Not Modified",
       .code = 304,
       .statusLine = "HTTP/1.1 304 Not Modified"},
      {.name = "status line without a number",
       .script = {Step::send("HELLO WORLD\r\n\r\n"), Step::close()},
       .failure = Failure::Protocol,
       .text = "HELLO WORLD",
       .code = -1,
       .statusLine = "HELLO WORLD"},
      {.name = "status code cut at the dot",
       .script = {Step::send("HTTP/1.1   201.5 Created\r\nContent-Length: 1\r\n\r\nx")},
       .text = "x",
       .code = 201,
       .statusLine = "HTTP/1.1   201.5 Created"},
      {.name = "status line alone, bare LF, 8-bit bytes",
       .script = {Step::send("HTTP/1.1 200 \xC4rger\n"), Step::close()},
       .text = "",
       .statusLine = "HTTP/1.1 200 ?rger"},
      {.name = "close before a status line",
       .script = {Step::close()},
       .failure = Failure::ClosedGracefully,
       .text = "Connection Closed Gracefully.",
       .code = -1,
       .statusLine = ""},
      {.name = "close inside the status line",
       .script = {Step::send("HTTP/1.1 200"), Step::close()},
       .failure = Failure::ClosedGracefully,
       .text = "Connection Closed Gracefully.",
       .code = -1,
       .statusLine = ""},
      {.name = "charset utf-8 into the code page",
       .script = {Step::send(kOk +
                             "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
                             "Content-Length: 12\r\n\r\n\xC3\xA9\xE2\x82\xAC\xE2\x98\x83\xFF!!"),
                  Step::close()},
       .text = "\xE9\x80?"
               "?!!"},
      {.name = "text without charset is ISO-8859-1",
       .script = {Step::send(kOk + "Content-Type: text/html\r\n\r\n\xE9\x80"), Step::close()},
       .text = "\xE9?"},
      {.name = "no content type keeps every byte",
       .script = {Step::send(kOk + "\r\n\xE9\x80\x81"), Step::close()},
       .text = "\xE9\x80\x81"},
      {.name = "unknown charset keeps every byte",
       .script = {Step::send(kOk + "Content-Type: text/plain; charset=x-klingon\r\n\r\n\x80"),
                  Step::close()},
       .text = "\x80"},
      {.name = "windows-1251 through the system's converter",
       .script = {Step::send(kOk + "Content-Type: text/plain; charset=windows-1251\r\n\r\n"
                                   "\xC0\xE9z"),
                  Step::close()},
       .text = "??z"},
      {.name = "koi8-r: Cyrillic is lacking, ASCII passes",
       .script = {Step::send(kOk + "Content-Type: text/plain; charset=KOI8-R\r\n\r\nA\xE1"),
                  Step::close()},
       .text = "A?"},
      {.name = "latin-9 euro sign into the code page",
       .script = {Step::send(kOk + "Content-Type: text/plain; charset=iso-8859-15\r\n\r\n\xA4"),
                  Step::close()},
       .text = "\x80"},
      {.name = "utf-16 little endian with a byte-order mark",
       .script = {Step::send(kOk + "Content-Type: text/plain; charset=utf-16\r\n\r\n" +
                             std::string("\xFF\xFEo\0k\0\xAC\x20", 8)),
                  Step::close()},
       .text = "ok\x80"},
      {.name = "conversion flags in a charset name are no charset",
       .script = {Step::send(kOk + "Content-Type: text/plain; charset=utf-8//IGNORE\r\n\r\n"
                                   "\xFF"),
                  Step::close()},
       .text = "\xFF"},
      {.name = "line longer than the bound",
       .script = {Step::sendForever("HTTP/1.1 200 OK AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")},
       .failure = Failure::Bound,
       .text = "Reply line longer than 65536 bytes.",
       .code = -1,
       .statusLine = ""},
      {.name = "endless header lines",
       .script = {Step::send(kOk), Step::sendForever("X-Filler: 1\r\n")},
       .failure = Failure::Bound,
       .text = "Reply has more than 1000 header lines."},
      {.name = "endless body",
       .script = {Step::send(kOk + "\r\n"), Step::sendForever(std::string(8192, 'x'))},
       .failure = Failure::Bound,
       .text = "Reply body larger than 16777216 bytes."},
      {.name = "endless chunked body",
       .script = {Step::send(kOk + "Transfer-Encoding: chunked\r\n\r\n"),
                  Step::sendForever("2000\r\n" + std::string(8192, 'x') + "\r\n")},
       .failure = Failure::Bound,
       .text = "Reply body larger than 16777216 bytes."},
      {.name = "huge chunk size",
       .script = {Step::send(kOk + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFFF\r\n")},
       .failure = Failure::Bound,
       .text = "Reply body larger than 16777216 bytes."},
  };
}

// Runs each row against its own server and client, reduces the outcome to a kind and a text, and
// then compares the client's state. That state is checked after failures as well, because callers
// can still read the code and status line then.
TEST(HttpClient, ReplyCases) {
  for (const auto& row : replyCases()) {
    SCOPED_TRACE(row.name);
    // Declared before the client, so the client is destroyed first. Its closing connection is what
    // a script ending in awaitClientClose is waiting for.
    ScriptedHttpServer server(row.script);
    auto http = checkClient();
    Failure failure = Failure::None;
    std::string text;
    try {
      text = http->Get(server.url());
    } catch (const EIdHTTPProtocolException& e) {
      failure = Failure::Protocol;
      text = e.Message();
      // The exception and the client must report the same code, so both are compared with the one
      // value in the row.
      EXPECT_EQ(e.ErrorCode(), row.code);
    } catch (const EIdConnClosedGracefully& e) {
      failure = Failure::ClosedGracefully;
      text = e.Message();
    } catch (const EIdSocketError& e) {
      failure = Failure::Socket;
      text = e.Message();
    } catch (const EIdException& e) {
      // Last in the chain, so it receives only what the more specific handlers above did not take.
      failure = Failure::Bound;
      text = e.Message();
    }
    EXPECT_EQ(failure, row.failure);
    EXPECT_EQ(text, row.text);
    // A failure after the status line keeps what was read: endless header lines still leave 200
    // and its line, while an overlong status line leaves -1 and an empty text.
    EXPECT_EQ(http->ResponseCode(), row.code);
    EXPECT_EQ(http->ResponseText(), row.statusLine);
    // Tests whether a value is present, not whether it is true, so rows that expect false are
    // compared too.
    if (row.staysConnected) {
      EXPECT_EQ(http->Connected(), *row.staysConnected);
    }
    // After these failures the rest of the reply cannot be told apart from a next one, so the
    // connection must be dropped. A Protocol failure is exempt: there the reply may have been read
    // to its end.
    if (row.failure != Failure::None && row.failure != Failure::Protocol) {
      EXPECT_FALSE(http->Connected());
    }
  }
}

TEST(HttpClient, ResetBeforeAStatusLine) {
  // Wine cannot reset a connection (it closes gracefully): a skip there.
  if (!abortiveCloseWorks()) GTEST_SKIP() << "this system cannot reset a connection";
  // A reset is a socket error with a number, in contrast to the orderly close before a status line
  // in ReplyCases, which raises EIdConnClosedGracefully.
  ScriptedHttpServer server({Step::reset()});
  auto http = checkClient();
  try {
    http->Get(server.url());
    FAIL() << "no failure";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.Message(), "Socket Error # 10054\r\nConnection reset by peer.");
  }
  // Nothing of a reply was read, so the code is -1 and the status line empty.
  EXPECT_EQ(http->ResponseCode(), -1);
  EXPECT_EQ(http->ResponseText(), "");
  EXPECT_FALSE(http->Connected());
}

// The whole head is compared as one string, so a missing, added, reordered or differently spelt
// header fails the test. The Host line carries no port, and the Authorization line goes out
// without a 401 having asked for it.
TEST(HttpClient, SendsTheExactRequestHeadOnce) {
  ScriptedHttpServer server({Step::send(kOk + "Content-Length: 0\r\n\r\n")});
  auto http = checkClient();
  http->Get(server.url());
  EXPECT_EQ(server.received(),
            "GET /cgi-bin/brennix.cgi?u=sendudp=8014 HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "User-Agent: Quorvel\r\n"
            "Authorization: Basic Og==\r\n"
            "\r\n");
  // A second connection would mean that the request had been repeated.
  EXPECT_EQ(server.connectionsAccepted(), 1);
}

// The reply has no Connection: close header, so the connection outlives the request and it is the
// client's destruction that has to end it. The inner block sets that moment.
TEST(HttpClient, ReleaseClosesTheConnection) {
  ScriptedHttpServer server(
      {Step::send(kOk + "Content-Length: 0\r\n\r\n"), Step::awaitClientClose()});
  {
    auto http = checkClient();
    http->Get(server.url());
    EXPECT_TRUE(http->Connected());
    // The reply keeps the connection: the server still waits while the client lives.
    EXPECT_FALSE(server.waitUntilScriptEnds(std::chrono::milliseconds(200)));
  }
  // The script can end only once the client's close has arrived. Five seconds is just an upper
  // limit, and the assertion stops the test here because clientClosed says little while the script
  // is still running.
  ASSERT_TRUE(server.waitUntilScriptEnds(std::chrono::seconds(5)));
  EXPECT_TRUE(server.clientClosed());
}

// A line break inside a value would end its header line and let the rest pass as a header of its
// own. CR LF, LF alone and CR alone are each tried, since a check for the pair only would miss the
// other two.
TEST(HttpClient, RefusesLineBreaksInFields) {
  // A server that would answer: only the guard can make the request fail.
  const char* fields[] = {"Quorvel\r\nX-Evil: 1", "Quorvel\nX-Evil: 1", "Quorvel\rX-Evil: 1"};
  for (const char* userAgent : fields) {
    SCOPED_TRACE(userAgent);
    ScriptedHttpServer server({Step::send(kOk + "Content-Length: 2\r\n\r\nok")});
    auto http = checkClient();
    // Overwrites the valid value from checkClient, so this field is the only thing wrong with the
    // request.
    http->Request.UserAgent = userAgent;
    try {
      http->Get(server.url());
      ADD_FAILURE() << "the request was sent";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), "Request field contains a line break.");
    }
    EXPECT_EQ(server.connectionsAccepted(), 0);  // refused before connecting
  }
}

TEST(HttpClient, RefusedConnection) {
  // Port 1 on loopback has no listener here.
  auto http = checkClient();
  try {
    http->Get("http://127.0.0.1:1/cgi-bin/brennix.cgi?u=sendudp=8014");
    FAIL() << "no failure";
  } catch (const EIdSocketError& e) {
    // LastError gives the bare number, while the message is built from it: the number, a line
    // break and then the text.
    EXPECT_EQ(e.LastError(), 10061);
    EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
  // As with a reset, a connection that never came about leaves no code and no status line behind.
  EXPECT_EQ(http->ResponseCode(), -1);
  EXPECT_EQ(http->ResponseText(), "");
}

// The client's own limits, shortened: the same failure the OS gives when it
// gives up itself.
TEST(HttpClient, TimeLimits) {
  // Reading and connecting share this one message, so the text does not tell which of the two
  // limits ran out.
  const std::string timedOut = "Socket Error # 10060\r\nConnection timed out.";
  {
    SCOPED_TRACE("a service that accepts and never answers");
    // The server takes the connection and then only waits for the client to leave, so nothing but
    // ReadTimeout can end this Get.
    ScriptedHttpServer server({Step::awaitClientClose()});
    auto http = checkClient();
    http->ReadTimeout = 300;
    try {
      http->Get(server.url());
      FAIL() << "no failure";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.Message(), timedOut);
    }
    EXPECT_EQ(http->ResponseCode(), -1);
    EXPECT_FALSE(http->Connected());
  }
  {
    SCOPED_TRACE("a reply that stops arriving in the body");
    // Three of ten bytes arrive and the connection stays open. Had the server closed it, the
    // client would have returned the short text; a stall is an error instead.
    ScriptedHttpServer server(
        {Step::send(kOk + "Content-Length: 10\r\n\r\nabc"), Step::awaitClientClose()});
    auto http = checkClient();
    http->ReadTimeout = 300;
    EXPECT_THROW(http->Get(server.url()), EIdSocketError);
    // The status line had arrived before the stall, so its code remains readable after the
    // exception.
    EXPECT_EQ(http->ResponseCode(), 200);
  }
  {
    SCOPED_TRACE("a service that trickles is read to its end");
    // The three pauses add up to 1200 ms, more than the limit of 1000 ms, yet each is only 400 ms.
    // The request succeeds because the limit applies to each wait for data and not to the reply as
    // a whole.
    ScriptedHttpServer server({Step::send("HTTP/1.1 200 OK\r\n"), Step::pause(400),
                               Step::send("Content-Length: 2\r\n\r\n"), Step::pause(400),
                               Step::send("o"), Step::pause(400), Step::send("k")});
    auto http = checkClient();
    http->ReadTimeout = 1000;
    EXPECT_EQ(http->Get(server.url()), "ok");
  }
  {
    SCOPED_TRACE("a connection attempt nobody takes up");
    // A listener that never accepts, with its queue full: the system drops
    // further connection attempts, so they neither succeed nor fail.
    sys::TcpListener listener;
    // With port 0 the system picks a free port, which localPort reports for the next line.
    ASSERT_EQ(listener.listenLoopback(sys::AddressFamily::IPv4, 0, 0), sys::kNoError);
    sys::Endpoint peer{sys::IpAddress::loopback(sys::AddressFamily::IPv4), listener.localPort()};
    // The sockets are kept until the end of the block, because closing them could make room in the
    // queue and let the client's attempt through.
    std::vector<std::unique_ptr<sys::TcpSocket>> queued;
    // How many connections fit in the queue depends on the system, so several are tried. Some may
    // succeed and others run into their 200 ms limit; the results are ignored, and the loop takes
    // at most about 0.8 seconds.
    for (int i = 0; i < 4; ++i) {
      queued.push_back(std::make_unique<sys::TcpSocket>());
      queued.back()->setConnectTimeout(200);
      (void)queued.back()->connect(peer);
    }
    auto http = checkClient();
    // ReadTimeout would not help here, since no connection is ever made to read from.
    http->ConnectTimeout = 300;
    try {
      http->Get("http://127.0.0.1:" + std::to_string(peer.port) + "/");
      FAIL() << "no failure";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.Message(), timedOut);
    }
  }
}

TEST(HttpClient, UnknownHost) {
  // A label of 64 octets cannot be put into a DNS query, so the resolver
  // answers "no such name" itself, with or without a name server to ask;
  // ".invalid" keeps it from ever existing.
  const std::string impossibleName = std::string(64, 'x') + ".invalid";
  auto http = checkClient();
  try {
    http->Get("http://" + impossibleName + "/cgi-bin/brennix.cgi?u=sendudp=8014");
    FAIL() << "no failure";
  } catch (const EIdSocketError& e) {
    // A name that cannot be resolved is reported as a socket error as well, with the resolver's
    // number 11001 in the place where a refused connection has 10061.
    EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
  }
  EXPECT_EQ(http->ResponseCode(), -1);
}

// Builds the exceptions straight from their numbers, without any network. The texts must match to
// the last character: the one for 10013 ends with a full stop and the one for 10066 does not.
TEST(HttpClient, SocketErrorMessages) {
  EXPECT_EQ(EIdSocketError(10013).Message(), "Socket Error # 10013\r\nAccess denied.");
  EXPECT_EQ(EIdSocketError(10066).Message(), "Socket Error # 10066\r\nDirectory not empty");
  // A resolver code without a text ends with the line break.
  EXPECT_EQ(EIdSocketError(11004).Message(), "Socket Error # 11004\r\n");
}

}  // namespace
