// SPDX-License-Identifier: Apache-2.0
// The whole check on loopback: the window module on the in-memory backend,
// against the bundled test service and scripted servers. These tests bind
// UDP port 8014 and so never run in parallel with each other.

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <thread>

#include "app/ForwardingCheck.h"
#include "app/Utility.h"
#include "app/frmQuorvel.h"
#include "support/HeadlessApp.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServiceProcess.h"
#include "support/UdpSender.h"

namespace {

using namespace std::chrono_literals;
using Step = ServerStep;

const std::string kDatagramRow = "<datagram row>";
const std::regex kDatagramPattern(R"(\(127\.0\.0\.1:\d+\)  UDP message received)");

class Check : public ::testing::Test {
 protected:
  void SetUp() override { form = std::make_unique<TForm1>(*h.app); }

  void press() {
    h.backend->Post([this] { form->Button1->Click(); });
    h.app->ProcessMessages();
  }
  void expectRows(const std::vector<std::string>& expected) {
    const auto& rows = form->ListBox1->Items();
    ASSERT_EQ(rows.size(), expected.size()) << ::testing::PrintToString(rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (expected[i] == kDatagramRow)
        EXPECT_TRUE(std::regex_match(rows[i], kDatagramPattern)) << rows[i];
      else
        EXPECT_EQ(rows[i], expected[i]) << "row " << i;
    }
  }
  std::string status() const { return form->lbInfo->Caption(); }
  // Points the window at `address`, else at a server playing `script`, else
  // at the bundled service.
  void askService(const std::string& address, const std::vector<ServerStep>& script,
                  const ServiceProcess& service, std::optional<ScriptedHttpServer>& scripted) {
    if (!address.empty()) {
      form->ServiceAddress = address;
    } else if (script.empty()) {
      form->ServiceAddress = "127.0.0.1:" + std::to_string(service.port());
    } else {
      scripted.emplace(script);
      form->ServiceAddress = "127.0.0.1:" + std::to_string(scripted->port());
    }
  }

  HeadlessApp h;
  std::unique_ptr<TForm1> form;
};

const std::string kServiceBody = "UDP datagram sent to 127.0.0.1:8014";

TEST_F(Check, StartsWithTheHintAndAnEmptyStatusLine) {
  EXPECT_EQ(status(), "");
  EXPECT_EQ(form->lbHinweise->Caption(),
            "Checks if UDP Port 8014 data from \r\nthe internet is forwarded to this PC");
  EXPECT_EQ(form->lbHinweise->Caption().size(), 72u);
  EXPECT_FALSE(form->IdUDP->Active());
  EXPECT_EQ(form->IdUDP->DefaultPort, 8014);
  EXPECT_EQ(Form1, form.get());
}

TEST_F(Check, Scenarios) {
  ServiceProcess service({"--listen", "127.0.0.1:0", "--rate", "100000", "--burst", "1000"});
  struct Row {
    const char* name;
    std::vector<Step> script;  // empty: the bundled service
    std::string address;       // overrides both
    std::vector<std::string> rows;
    std::string status;
  } rows[] = {
      {"200 and a datagram", {}, "", {kServiceBody, kDatagramRow}, "All is configured properly"},
      {"200 without a datagram, body with line breaks",
       {Step::send("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhello\r\nworld")},
       "",
       {"hello\r\nworld"},
       "Error: no UDP data received"},
      {"200 with an empty body",
       {Step::send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")},
       "",
       {""},
       "Error: no UDP data received"},
      {"another code that returns normally",
       {Step::send("HTTP/1.1 204 No Content\r\n\r\n")},
       "",
       {"HTTP/1.1 204 No Content"},
       "Error: no UDP data received"},
      // The window goes by the number in the failure's text, whatever the
      // failure; the result's outcome goes by the code (see below).
      {"a reply whose status line holds the firewall's number",
       {Step::send("HTTP/1.1 503 Busy, retry in 10013 ms\r\nContent-Length: 4\r\n\r\nbusy")},
       "",
       {"Website: HTTP/1.1 503 Busy, retry in 10013 ms", "HTTP/1.1 503 Busy, retry in 10013 ms"},
       "Your firewall blocks this App !"},
      {"a reply turned into a failure",
       {Step::send("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnop")},
       "",
       {"Website: HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found"},
       "Error: no UDP data received"},
      {"a 200 reply cut off in its chunked body",
       {Step::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"), Step::close()},
       "",
       {"Website: Connection Closed Gracefully.", ""},
       "Error: no UDP data received"},
      {"closed without an answer",
       {Step::close()},
       "",
       {"Website: Connection Closed Gracefully.", ""},
       "Error: no UDP data received"},
      {"refused connection",
       {},
       "127.0.0.1:1",
       {"Website: Socket Error # 10061", "Connection refused.", ""},
       "Error: no UDP data received"},
  };
  // One window for all rows: every check starts from an empty report.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<ScriptedHttpServer> scripted;
    askService(row.address, row.script, service, scripted);
    press();
    expectRows(row.rows);
    EXPECT_EQ(status(), row.status);
    EXPECT_EQ(form->lbHinweise->Caption(), "");
    EXPECT_FALSE(form->IdUDP->Active());
    EXPECT_TRUE(h.backend->ErrorBoxes.empty());
  }
}

// What each check hands over is made from the exchange and the datagrams
// themselves, never from the rows or the status line.
TEST_F(Check, ResultHandedOverByEachCheck) {
  using check::CheckOutcome;
  using check::FailureKind;
  ServiceProcess service({"--listen", "127.0.0.1:0", "--rate", "100000", "--burst", "1000"});
  struct Row {
    const char* name;
    std::vector<Step> script;  // empty: the bundled service
    std::string address;       // overrides both
    int httpStatus;
    std::optional<FailureKind> failure;
    int socketError;
    std::string body;
    std::size_t datagrams;
    CheckOutcome outcome;
  } rows[] = {
      {"the bundled service", {}, "", 200, {}, 0, kServiceBody, 1, CheckOutcome::Reachable},
      {"200 without a datagram",
       {Step::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
       "",
       200,
       {},
       0,
       "ok",
       0,
       CheckOutcome::NoData},
      // The window shows the firewall text for it; the outcome is no firewall's.
      {"503 whose status line holds 10013",
       {Step::send("HTTP/1.1 503 Busy, retry in 10013 ms\r\nContent-Length: 4\r\n\r\nbusy")},
       "",
       503,
       FailureKind::HttpStatus,
       0,
       "busy",
       0,
       CheckOutcome::ServiceNotAsked},
      {"204 returns normally but is no answer",
       {Step::send("HTTP/1.1 204 No Content\r\n\r\n")},
       "",
       204,
       {},
       0,
       "",
       0,
       CheckOutcome::ServiceNotAsked},
      {"a 200 cut off in its chunked body",
       {Step::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"), Step::close()},
       "",
       200,
       FailureKind::ClosedEarly,
       0,
       "",
       0,
       CheckOutcome::ServiceNotAsked},
      {"refused connection",
       {},
       "127.0.0.1:1",
       -1,
       FailureKind::Socket,
       10061,
       "",
       0,
       CheckOutcome::ServiceNotAsked},
  };
  std::vector<check::CheckResult> handedOver;
  form->OnCheckEnded = [&](const check::CheckResult& result) { handedOver.push_back(result); };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<ScriptedHttpServer> scripted;
    askService(row.address, row.script, service, scripted);
    handedOver.clear();
    press();
    ASSERT_EQ(handedOver.size(), 1u);
    const check::CheckResult& result = handedOver.front();
    EXPECT_EQ(result.httpStatus, row.httpStatus);
    ASSERT_EQ(result.failure.has_value(), row.failure.has_value());
    if (row.failure) {
      EXPECT_EQ(result.failure->kind, *row.failure);
      EXPECT_EQ(result.failure->socketError, row.socketError);
    }
    EXPECT_EQ(result.body, row.body);
    ASSERT_EQ(result.datagrams.size(), row.datagrams);
    for (const auto& datagram : result.datagrams) {
      EXPECT_EQ(datagram.address, "127.0.0.1");
      EXPECT_NE(datagram.port, 0);
      EXPECT_TRUE(datagram.counted);
    }
    EXPECT_EQ(result.outcome, row.outcome);
    EXPECT_FALSE(result.lateDatagram);
  }
}

TEST_F(Check, PortHeldGoesToTheErrorDisplayAndSendsNoRequest) {
  ScriptedHttpServer server({Step::send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
  form->ServiceAddress = "127.0.0.1:" + std::to_string(server.port());
  {
    sys::UdpSocket holder;
    holder.open(sys::AddressFamily::IPv4);
    ASSERT_EQ(holder.bindAny(8014), sys::kNoError);
    press();
    EXPECT_EQ(status(), "");
    EXPECT_EQ(form->lbHinweise->Caption(), "");
    EXPECT_TRUE(form->ListBox1->Items().empty());
    ASSERT_EQ(h.backend->ErrorBoxes.size(), 1u);
    EXPECT_EQ(h.backend->ErrorBoxes[0].caption, "Quorvel");
    EXPECT_EQ(h.backend->ErrorBoxes[0].text,
              "Could not bind socket. Address and port are already in use.");
    EXPECT_EQ(server.connectionsAccepted(), 0);
    EXPECT_FALSE(form->IdUDP->Active());
  }
  press();  // the port is free again: a later press switches on
  expectRows({""});
  EXPECT_EQ(status(), "Error: no UDP data received");
}

TEST_F(Check, DatagramAtTheFirstPumpingThenAFailingRequest) {
  form->ServiceAddress = "127.0.0.1:1";
  std::optional<check::CheckResult> handedOver;
  form->OnCheckEnded = [&](const check::CheckResult& result) { handedOver = result; };
  h.backend->Post([this] { form->Button1->Click(); });
  // Runs in the check's first pumping; its read event follows in the same one.
  h.backend->Post([this] {
    UdpSender sender;
    sender.send("early", 8014);
    h.waitForHandOff();
  });
  h.app->ProcessMessages();
  // The failure replaced the datagram's row; the flag and status stayed.
  expectRows({"Website: Socket Error # 10061", "Connection refused.", ""});
  EXPECT_TRUE(UdpDataReceived);
  EXPECT_EQ(status(), "All is configured properly");
  // The row is gone from the window; the datagram is still the check's.
  ASSERT_TRUE(handedOver);
  EXPECT_EQ(handedOver->datagrams.size(), 1u);
  EXPECT_EQ(handedOver->outcome, check::CheckOutcome::Reachable);
}

TEST_F(Check, ReadEventInsideTheSwitchOffOverridesTheOutcome) {
  // The end of a check, step by step: a datagram handed over after the last
  // pumping is delivered by the switch-off, after the outcome was written.
  form->IdUDP->SetActive(true);
  UdpSender sender;
  sender.send("late", 8014);
  ASSERT_TRUE(h.waitForHandOff());
  form->lbInfo->SetCaption("Error: no UDP data received");
  form->IdUDP->SetActive(false);
  expectRows({kDatagramRow});
  EXPECT_EQ(status(), "All is configured properly");
}

TEST_F(Check, ReadEventInsideTheCheckSwitchOffCountsForItsResult) {
  // The datagram is handed over after the wait and delivered only by the
  // switch-off, after the view's end of the wait.
  ScriptedHttpServer server({Step::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  struct HandOverBeforeTheSwitchOff : CheckView {
    HeadlessApp& app;
    explicit HandOverBeforeTheSwitchOff(HeadlessApp& headless) : app(headless) {}
    void waitEnded() override {
      UdpSender sender;
      sender.send("late", 8014);
      ASSERT_TRUE(app.waitForHandOff());
    }
  } view{h};
  TIdUDPServer listener(h.app->HandOffs());
  ForwardingCheck forwarding(listener,
                             {.serviceAddress = "127.0.0.1:" + std::to_string(server.port())});
  listener.OnUDPRead = [&](TIdUDPListenerThread&, const TIdBytes&, TIdSocketHandle& binding) {
    forwarding.datagramArrived(binding);
  };
  check::CheckResult result = forwarding.run(view);
  EXPECT_EQ(result.datagrams.size(), 1u);
  EXPECT_EQ(result.outcome, check::CheckOutcome::Reachable);
}

// A datagram that the caller does not count (the IPv6 check counts only
// those from beyond the router) is kept with its sender, and proves nothing.
TEST_F(Check, DatagramsNotCountedAreKeptAndProveNothing) {
  ServiceProcess service({"--listen", "127.0.0.1:0", "--rate", "100000", "--burst", "1000"});
  TIdUDPServer listener(h.app->HandOffs());
  ForwardingCheck forwarding(listener,
                             {.serviceAddress = "127.0.0.1:" + std::to_string(service.port()),
                              .counts = [](const TIdSocketHandle&) { return false; }});
  listener.OnUDPRead = [&](TIdUDPListenerThread&, const TIdBytes&, TIdSocketHandle& binding) {
    forwarding.datagramArrived(binding);
  };
  CheckView unseen;
  check::CheckResult result = forwarding.run(unseen);
  ASSERT_EQ(result.datagrams.size(), 1u);
  EXPECT_EQ(result.datagrams[0].address, "127.0.0.1");
  EXPECT_EQ(result.datagrams[0].family, check::IpFamily::IPv4);
  EXPECT_FALSE(result.datagrams[0].counted);
  EXPECT_EQ(result.outcome, check::CheckOutcome::NoData);
}

// Delay with a clock the test drives.
struct FakeClock {
  static inline std::uint32_t now = 0, step = 0;
  static inline int reads = 0, sleeps = 0;
  static std::uint32_t tick() {
    ++reads;
    std::uint32_t value = now;
    now += step;
    return value;
  }
  static void sleep(std::uint32_t) { ++sleeps; }
  static void reset(std::uint32_t start, std::uint32_t advance) {
    now = start;
    step = advance;
    reads = sleeps = 0;
  }
};

TEST(Delay, PassesSleepsAndTheCountersWrap) {
  HeadlessApp h;
  struct Row {
    const char* name;
    std::uint32_t start, step, ms;
    int passes, sleeps;
  } rows[] = {
      {"Delay(0) pumps once", 1000, 0, 0, 1, 0},
      {"Delay(5) never sleeps", 1000, 1, 5, 5, 0},
      {"Delay(6) sleeps each pass", 1000, 1, 6, 6, 6},
      {"deadline past 2^32", 0xFFFFFFFFu - 50, 1, 100, 100, 100},
      {"counter wraps mid-wait", 0xFFFFFFF0u, 10, 100, 10, 10},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClock::reset(row.start, row.step);
    utility_detail::DelayWith(row.ms, FakeClock::tick, FakeClock::sleep);
    // One clock read for the start, then one at the end of every pass.
    EXPECT_EQ(FakeClock::reads - 1, row.passes);
    EXPECT_EQ(FakeClock::sleeps, row.sleeps);
  }
}

TEST(Delay, TerminatedFlagStillLetsOnePassRun) {
  HeadlessApp h;
  h.app->Terminate();
  bool pumped = false;
  h.backend->Post([&] { pumped = true; });
  FakeClock::reset(0, 0);
  utility_detail::DelayWith(100, FakeClock::tick, FakeClock::sleep);
  EXPECT_TRUE(pumped);
  EXPECT_TRUE(h.app->Terminated());
  EXPECT_EQ(FakeClock::sleeps, 1);
  EXPECT_EQ(FakeClock::reads, 1);  // the deadline, and no clock test after the flag
}

}  // namespace
