// SPDX-License-Identifier: Apache-2.0
// The order of --map and every way it cleans up, against scripted gateways
// that log what they are asked: a router must be left as it was found.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnose/Diagnosis.h"

namespace {

using diagnose::ChangeOutcome;
using diagnose::MappingChange;
using diagnose::MappingState;
using diagnose::RouterView;

// One log is shared by the gateways and the host's callbacks, so calls to different objects end up
// in a single order that a test can compare. The mutex is needed because a stop test blocks inside
// its check until the program's end is reported, which calls for a second thread that logs as
// well.
struct CallLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  // Hands out a copy made under the lock, so a caller can take iterators into it or compare it
  // without holding the mutex, even if another thread adds a call meanwhile.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// A router whose answers are fixed when it is built. Nothing it is asked changes its state: after
// a granted add, discover() still returns the view from before, so what a test sees follows from
// the script and from the order of calls alone. The tests hand gateways over to diagnose() and
// keep only the log, which is why the log is held by shared_ptr.
class ScriptedGateway : public diagnose::RouterGateway {
 public:
  ScriptedGateway(std::shared_ptr<CallLog> log, diagnose::RouterProtocol protocol, std::string name,
                  RouterView view, MappingChange addAnswer)
      : log_(std::move(log)),
        protocol_(protocol),
        name_(std::move(name)),
        view_(std::move(view)),
        addAnswer_(std::move(addAnswer)) {
    // homeRouter() leaves the protocol unset, so it is filled in here; otherwise the view could
    // name another protocol than protocol() does.
    view_.protocol = protocol_;
  }
  diagnose::RouterProtocol protocol() const override { return protocol_; }
  // Discovery is not logged, because it changes nothing on a router. The expected lists therefore
  // hold only changes and checks.
  RouterView discover(std::chrono::milliseconds) override { return view_; }
  // The arguments are dropped and only the name is logged. The port a router grants comes from the
  // scripted answer, not from what was asked for.
  MappingChange addMapping(std::uint32_t, std::chrono::milliseconds) override {
    log_->add("add " + name_);
    return addAnswer_;
  }
  // Removal succeeds whenever it is asked for, so a result that says nothing was removed means the
  // diagnosis chose to leave the mapping.
  MappingChange removeMapping(std::chrono::milliseconds) override {
    log_->add("remove " + name_);
    return {.outcome = ChangeOutcome::Done, .detail = "removed"};
  }
  // Logs the address instead of the gateway's name, so a test can check that the pinhole is opened
  // to the address the IPv6 check reported.
  MappingChange addPinhole(const std::string& address, std::uint32_t,
                           std::chrono::milliseconds) override {
    log_->add("pinhole " + address);
    return {.outcome = ChangeOutcome::Done, .detail = "pinhole 1"};
  }
  MappingChange removePinhole(std::chrono::milliseconds) override {
    log_->add("remove pinhole");
    return {.outcome = ChangeOutcome::Done, .detail = "removed"};
  }

 private:
  std::shared_ptr<CallLog> log_;
  diagnose::RouterProtocol protocol_;
  std::string name_;
  RouterView view_;
  MappingChange addAnswer_;
};

RouterView homeRouter(MappingState mapping, const std::string& external = "11.80.14.2") {
  RouterView view;
  view.answered = true;
  view.routerAddress = "192.168.80.1";
  view.lanAddress = "192.168.80.2";
  view.externalAddress = external;
  view.mapping = mapping;
  return view;
}

// Port 8014 is the one the service's reply names, so this grant gives exactly the port that a
// listing with MappingState::None showed as free.
const MappingChange kGranted{
    .outcome = ChangeOutcome::Done, .detail = "granted", .externalPort = 8014};
const MappingChange kRefused{.outcome = ChangeOutcome::Refused,
                             .detail = "the router refused: UPnP error 606"};
// Granted as well, but on 8015. A listing that showed 8014 free says nothing about 8015, so this
// mapping cannot be proved new.
const MappingChange kOtherPort{
    .outcome = ChangeOutcome::Done, .detail = "granted 8015", .externalPort = 8015};
// Not the same as a refusal: the router may have made the mapping and only its answer got lost, so
// cleanup still has to be considered.
const MappingChange kNoAnswer{.outcome = ChangeOutcome::NoAnswer, .detail = "no answer"};

// The service was reached and answered with status 200, yet no datagram came back. The body
// matters too, since the public address is read from it; the outcome is what keeps the diagnosis
// looking for a cause.
check::CheckReport noDatagram() {
  check::CheckReport report{{"UDP datagram sent to 11.80.14.2:8014"},
                            "Error: no UDP data received",
                            {.httpStatus = 200,
                             .statusLine = "HTTP/1.1 200 OK",
                             .body = "UDP datagram sent to 11.80.14.2:8014"}};
  report.result.outcome = check::CheckOutcome::NoData;
  return report;
}

// Each row runs a whole diagnosis with UPnP first and PCP second. A refusal leads on to the next
// gateway, while a grant or a missing answer goes straight to the check. Removal needs proof that
// the mapping is new: UPnP lists 8014 as free and PCP then grants 8014, so it is removed; if PCP
// grants 8015, it stays.
TEST(DiagnoseMapping, OrderAndCleanup) {
  struct Row {
    const char* name;
    RouterView upnp;
    // An answer is scripted even where the add must not be asked for, so a wrong call would
    // succeed and show up in the log.
    MappingChange upnpAdd;
    RouterView portControl;
    MappingChange portControlAdd;
    bool keep;
    std::vector<std::string> calls;
    // True only if the run itself took the mapping away again; false covers both a mapping left in
    // place and none added.
    bool removed;
    bool mayHaveExistedBefore;  // as the add that counted is reported
  } rows[] = {
      {"the first protocol maps, the check runs, the mapping goes",
       homeRouter(MappingState::None),
       kGranted,
       homeRouter(MappingState::Unknown),
       kGranted,
       false,
       {"add UPnP", "check", "remove UPnP"},
       true,
       false},
      {"a refusal moves on to the next protocol; the listing shows none before, so it goes",
       homeRouter(MappingState::None),
       kRefused,
       homeRouter(MappingState::Unknown),
       kGranted,
       false,
       {"add UPnP", "add PCP", "check", "remove PCP"},
       true,
       false},
      {"PCP alone cannot tell whether the mapping was the user's: it stays",
       RouterView{.failure = "no answer"},
       kRefused,
       homeRouter(MappingState::Unknown),
       kGranted,
       false,
       {"add PCP", "check"},
       false,
       true},
      {"PCP gave another external port than the one listed free: it may be an older one of this "
       "PC's, and stays",
       homeRouter(MappingState::None),
       kRefused,
       homeRouter(MappingState::Unknown),
       kOtherPort,
       false,
       {"add UPnP", "add PCP", "check"},
       false,
       true},
      {"PCP did not answer: which port it may have mapped is unknown, so it stays",
       homeRouter(MappingState::None),
       kRefused,
       homeRouter(MappingState::Unknown),
       kNoAnswer,
       false,
       {"add UPnP", "add PCP", "check"},
       false,
       true},
      {"UPnP did not answer: it asked for the port it listed free, so that one goes",
       homeRouter(MappingState::None),
       kNoAnswer,
       homeRouter(MappingState::Unknown),
       kGranted,
       false,
       {"add UPnP", "check", "remove UPnP"},
       true,
       false},
      {"a mapping to this PC already there is neither asked for nor removed",
       homeRouter(MappingState::ToThisPc),
       kGranted,
       homeRouter(MappingState::Unknown),
       kGranted,
       false,
       {"check"},
       false,
       false},
      {"--keep-mapping keeps it",
       homeRouter(MappingState::None),
       kGranted,
       homeRouter(MappingState::Unknown),
       kGranted,
       true,
       {"add UPnP", "check"},
       false,
       false},
      {"--keep-mapping behind a second NAT keeps nothing that cannot help",
       homeRouter(MappingState::None, "100.72.1.9"),
       kGranted,
       homeRouter(MappingState::Unknown, "100.72.1.9"),
       kGranted,
       true,
       {"add UPnP", "check", "remove UPnP"},
       true,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto log = std::make_shared<CallLog>();
    std::vector<std::unique_ptr<diagnose::RouterGateway>> gateways;
    // The order in this vector is the order in which the gateways are asked, so UPnP has to go in
    // first for the expected lists to hold.
    gateways.push_back(std::make_unique<ScriptedGateway>(log, diagnose::RouterProtocol::UpnpIgd,
                                                         "UPnP", row.upnp, row.upnpAdd));
    gateways.push_back(std::make_unique<ScriptedGateway>(log, diagnose::RouterProtocol::Pcp, "PCP",
                                                         row.portControl, row.portControlAdd));
    // The callbacks hold references to this iteration's locals, which is fine as long as they are
    // called only while diagnose() runs. A stop request of 0 means that nobody asked to stop.
    diagnose::DiagnosisHost host{.check =
                                     [&] {
                                       log->add("check");
                                       return noDatagram();
                                     },
                                 .stopRequest = [] { return 0; },
                                 .endProgram = [](const diagnose::DiagnosisEnd&) {}};
    diagnose::DiagnoseOptions options;
    // Both flags are set by hand because the fields are written directly; that --map implies
    // --diagnose is worked out only when arguments are parsed.
    options.diagnose = options.map = true;
    options.keepMapping = row.keep;
    auto result = diagnose::diagnose(host, options, std::move(gateways), {});
    EXPECT_EQ(log->all(), row.calls);
    EXPECT_EQ(result.mapping.removed, row.removed) << result.mapping.removal;
    // The row with a mapping already in place tries no add, and back() on an empty vector is
    // undefined. After a refusal the last try is PCP's, the one whose answer decides about
    // cleanup.
    if (!result.mapping.tries.empty()) {
      EXPECT_EQ(result.mapping.tries.back().answer.mayHaveExistedBefore, row.mayHaveExistedBefore);
    }
    // Since --map was part of this run, advising it again would send the user round in a circle.
    EXPECT_EQ(result.verdict.line.find("--map"), std::string::npos) << result.verdict.line;
  }
}

TEST(DiagnoseMapping, StopRequestDuringTheCheckRemovesTheMappingFirst) {
  auto log = std::make_shared<CallLog>();
  std::vector<std::unique_ptr<diagnose::RouterGateway>> gateways;
  gateways.push_back(std::make_unique<ScriptedGateway>(
      log, diagnose::RouterProtocol::UpnpIgd, "UPnP", homeRouter(MappingState::None), kGranted));
  // Written in one callback and read in another that may run on a different thread, hence atomic.
  std::atomic<int> stop{0};
  std::atomic<int> endedWith{0};
  std::string endMessage;
  diagnose::DiagnosisHost host{.check =
                                   [&] {
                                     // Logged before the stop is raised, so the cleanup's entries
                                     // cannot come ahead of "check".
                                     log->add("check");
                                     stop = 130;  // Ctrl-C while the check blocks
                                     // Waits at most 200 times 10 ms, about two seconds. If the
                                     // end is never reported, the test fails on its expectations
                                     // instead of hanging.
                                     for (int i = 0; i < 200 && endedWith == 0; ++i)
                                       std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                     return noDatagram();
                                   },
                               .stopRequest = [&] { return stop.load(); },
                               .endProgram =
                                   [&](const diagnose::DiagnosisEnd& end) {
                                     log->add("end");
                                     // Stored before endedWith: the string is not atomic itself,
                                     // and whoever sees the nonzero status can then rely on the
                                     // message being complete.
                                     endMessage = end.message;
                                     endedWith = end.exitStatus;
                                   }};
  diagnose::DiagnoseOptions options;
  options.diagnose = options.map = true;
  options.keepMapping = true;  // a stop request keeps nothing
  diagnose::diagnose(host, options, std::move(gateways), {});
  EXPECT_EQ(endedWith.load(), 130);
  auto calls = log->all();
  // Fatal on purpose, because begin() + 4 below would run past the end of a shorter log.
  ASSERT_GE(calls.size(), 4u);
  // Here endProgram returns, where a real one would end the process, so the diagnosis may go on
  // and log more. Only what happens up to "end" counts.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"add UPnP", "check", "remove UPnP", "end"}));
  EXPECT_NE(endMessage.find("removed the mapping"), std::string::npos) << endMessage;
}

// A VPN that carries the traffic to the test service (OpenVPN's half-default
// routes, wg-quick's policy rule) leaves the LAN's default route, so the
// router answers there: --map asks it for nothing, the route decides.
TEST(DiagnoseMapping, NothingIsMappedWhenAVpnCarriesTheTraffic) {
  struct Row {
    const char* name;
    diagnose::LocalRoute route;
    std::vector<std::string> calls;
    diagnose::VerdictKind kind;
  } rows[] = {
      {"the traffic leaves from the VPN's address",
       {"10.8.0.2", "tun0", true},
       {"check"},
       diagnose::VerdictKind::ThroughVpn},
      {"the traffic leaves from this PC's address on the router's network",
       {"192.168.80.2", "eth0", false},
       {"add UPnP", "check", "remove UPnP"},
       diagnose::VerdictKind::MappedButNothingArrives},
      {"a service on this PC itself is no VPN",
       {"127.0.0.1", "lo", false},
       {"add UPnP", "check", "remove UPnP"},
       diagnose::VerdictKind::MappedButNothingArrives},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto log = std::make_shared<CallLog>();
    std::vector<std::unique_ptr<diagnose::RouterGateway>> gateways;
    gateways.push_back(std::make_unique<ScriptedGateway>(
        log, diagnose::RouterProtocol::UpnpIgd, "UPnP", homeRouter(MappingState::None), kGranted));
    gateways.push_back(std::make_unique<ScriptedGateway>(
        log, diagnose::RouterProtocol::Pcp, "PCP", homeRouter(MappingState::Unknown), kGranted));
    // serviceRoute returns a fresh optional with a copy of the row's route, so the diagnosis holds
    // nothing that points into the table.
    diagnose::DiagnosisHost host{.check =
                                     [&] {
                                       log->add("check");
                                       return noDatagram();
                                     },
                                 .serviceRoute = [&] { return std::optional(row.route); },
                                 .stopRequest = [] { return 0; },
                                 .endProgram = [](const diagnose::DiagnosisEnd&) {}};
    diagnose::DiagnoseOptions options;
    options.diagnose = options.map = true;
    auto result = diagnose::diagnose(host, options, std::move(gateways), {});
    EXPECT_EQ(log->all(), row.calls);
    EXPECT_EQ(result.verdict.kind, row.kind) << result.verdict.line;
    EXPECT_EQ(result.throughVpn, row.kind == diagnose::VerdictKind::ThroughVpn);
    if (result.throughVpn) {
      // The reason has to name the interface, so the user can tell which VPN kept the router from
      // being asked.
      EXPECT_NE(result.mapping.skipped.find("VPN on tun0"), std::string::npos)
          << result.mapping.skipped;
    }
  }
}

// A stop request while the check runs through the pinhole comes before
// anything shows the pinhole is Quorvel's own: the router may have handed
// back one this PC had, so it stays, and the message says so.
TEST(DiagnoseMapping, StopRequestBeforeThePinholeProvedItsOwnLeavesIt) {
  auto log = std::make_shared<CallLog>();
  // With an IPv4 mapping to this PC already there, none is added or removed, and the log holds the
  // IPv6 steps alone.
  RouterView router = homeRouter(MappingState::ToThisPc);
  // The pinhole is tried only because all three hold: the firewall's state is known, it is on, and
  // it lets pinholes be opened.
  router.ipv6FirewallKnown = router.ipv6FirewallEnabled = router.ipv6PinholesAllowed = true;
  std::vector<std::unique_ptr<diagnose::RouterGateway>> gateways;
  gateways.push_back(std::make_unique<ScriptedGateway>(log, diagnose::RouterProtocol::UpnpIgd,
                                                       "UPnP", router, kGranted));
  std::atomic<int> stop{0};
  std::atomic<int> endedWith{0};
  std::string endMessage;
  int ipv6Checks = 0;
  diagnose::DiagnosisHost host{
      .check = [&] { return noDatagram(); },
      .checkIpv6 =
          [&](check::Ipv6Source) {
            log->add("check over IPv6");
            // The first check finds nothing and so leads to the pinhole; the second runs through
            // it. A stop raised in the first would come before there was any pinhole to leave
            // behind.
            if (++ipv6Checks == 2) {
              stop = 143;  // SIGTERM while the check through the pinhole blocks
              for (int i = 0; i < 200 && endedWith == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            check::Ipv6CheckReport report;
            // The pinhole must be opened to this very address, which the gateway's log entry then
            // shows.
            report.thisPcAddress = "2001:db8:80::2";
            report.check.result.outcome = check::CheckOutcome::NoData;
            return report;
          },
      .stopRequest = [&] { return stop.load(); },
      .endProgram =
          [&](const diagnose::DiagnosisEnd& end) {
            log->add("end");
            endMessage = end.message;
            endedWith = end.exitStatus;
          }};
  diagnose::DiagnoseOptions options;
  options.diagnose = options.map = true;
  diagnose::diagnose(host, options, std::move(gateways), {});
  EXPECT_EQ(endedWith.load(), 143);
  // The whole log is compared here, so a "remove pinhole" anywhere, even after "end", fails the
  // test.
  EXPECT_EQ(log->all(), (std::vector<std::string>{"check over IPv6", "pinhole 2001:db8:80::2",
                                                  "check over IPv6", "end"}));
  EXPECT_NE(endMessage.find("IPv6 pinhole Quorvel opened is still on the router"),
            std::string::npos)
      << endMessage;
}

}  // namespace
