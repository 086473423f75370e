// SPDX-License-Identifier: Apache-2.0
// quorvel-check: the check for machines without a screen. It presses Check
// once in the window on the in-memory backend, prints what the window shows,
// and exits with the status of the result the check handed over.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/CheckExitStatus.h"
#include "app/Ipv6Check.h"
#include "app/PortHairpinCheck.h"
#include "app/PortRange.h"
#include "app/RangeCommand.h"
#include "app/TcpCheck.h"
#include "app/WindowCheck.h"
#include "app/frmQuorvel.h"
#include "diagnose/DefaultGateway.h"
#include "diagnose/Diagnosis.h"
#include "diagnose/DiagnosisReport.h"
#include "diagnose/Unmap.h"
#include "forms/Application.h"
#include "forms/headless/HeadlessBackend.h"
#include "nat/NatProbe.h"
#include "nat/NatReport.h"
#include "net/AddressText.h"
#include "sys/CodePage.h"
#include "sys/ConsoleOutput.h"
#include "sys/StopRequests.h"

namespace {

// The exit status for a command line that is refused, including a range larger than the service's
// cap, which is found only after parsing.
constexpr int kUsage = 2;
// How much longer --diagnose listens than the window's own wait, over
// either family.
constexpr std::chrono::milliseconds kLateDatagramWait{1000};

const char kUsageText[] =
    "Usage: quorvel-check [--json] [--service HOST[:PORT]] [--port N|FIRST-LAST] [--tcp]\n"
    "  or:  quorvel-check [--json] [--service HOST[:PORT]] [--port N] [--tcp]"
    " --diagnose|--map|--keep-mapping [--ipv4-only] [--discovery-timeout MS]"
    " [--stun HOST[:PORT]]\n"
    "  or:  quorvel-check [--port N] [--tcp] [--discovery-timeout MS] --unmap\n"
    "  or:  quorvel-check [--json] [--port N] --nat [--stun HOST[:PORT]]\n"
    "Checks whether UDP datagrams sent from the internet to port 8014 (or N) reach this\n"
    "machine.\n\n"
    "  --json            print {\"rows\": [...], \"status\": \"...\"}; with the diagnosis,\n"
    "                    one object with the check, the router's view and the verdict\n"
    "  --port N          check UDP port N (1 to 65535) instead of 8014; the diagnosis,\n"
    "                    the mapping and --unmap go by N too. A check that reached the\n"
    "                    port also says whether the router loops its public address\n"
    "                    back (hairpinning), or names the LAN address to use inside\n"
    "  --tcp             check TCP port N (or 8014) instead: Quorvel listens on it when\n"
    "                    it is free, else the program listening there answers; the\n"
    "                    service tries one connection and the status says \"reachable\",\n"
    "                    \"refused (...)\" or \"no answer (...)\" (exit 0 or 1 as above);\n"
    "                    the diagnosis, the mapping and --unmap go by TCP then (no\n"
    "                    IPv6 check and no NAT tests: they send UDP datagrams)\n"
    "  --service HOST[:PORT]\n"
    "                    ask this test service instead of the built-in one: a host\n"
    "                    name or an IPv4 address, port 1 to 65535 (default 80); the\n"
    "                    diagnosis checks IPv6 through a name's IPv6 address\n"
    "  --nat             instead of the check, test the NAT in front of this machine\n"
    "                    from UDP port N (or 8014) against an RFC 5780 STUN server:\n"
    "                    mapping and filtering (endpoint-independent, address-dependent\n"
    "                    or address-and-port-dependent), hairpinning, and what follows\n"
    "                    for peers; exit 0 when the server answered, 4 when the port\n"
    "                    could not be opened, 5 when no server answered\n"
    "  --stun HOST[:PORT]\n"
    "                    the STUN server for --nat and the diagnosis (default: the\n"
    "                    test service's host, port 3478); the diagnosis tests the NAT\n"
    "                    from fresh ports beside its other parts, and says what peers\n"
    "                    can still do when the port stays closed\n"
    "  --help            print this text and exit\n"
    "  --version         print the version and exit\n\n";

// Writes to stderr, so stdout stays empty for a caller reading JSON, and hands back the status so
// that main can return the call itself.
int usageError(const std::string& message) {
  std::cerr << "quorvel-check: " << message << "\n\n"
            << kUsageText << kRangeHelp << kExitStatusHelp << "\nDiagnosis:\n"
            << diagnose::DiagnoseOptions::kUsageLines;
  return kUsage;
}

// What is wrong with a --service (or --stun) value, or nothing. The lookup
// asks for IPv4 addresses only, so an IPv6 literal could never be reached.
std::string serviceAddressProblem(const std::string& service,
                                  const std::string& option = "--service") {
  if (service.empty()) return option + " needs HOST[:PORT]";
  // "[::1]:80" is caught by its brackets and "::1" by its two colons. What passes has at most one
  // colon, and the later splits at the first colon rely on that.
  if (service.find_first_of("[]") != std::string::npos ||
      std::count(service.begin(), service.end(), ':') > 1)
    return option + " takes an IPv4 address or a host name, not an IPv6 literal: " + service;
  if (service.find_first_of("/?#@ \t\r\n") != std::string::npos)
    return option + " takes HOST or HOST:PORT, without a path: " + service;
  std::size_t colon = service.find(':');
  if (colon == 0) return option + " names no host: " + service;
  // A bare host is complete: the port is optional.
  if (colon == std::string::npos) return {};
  // "host:" fails here too, since parsePort refuses empty text.
  if (!parsePort(std::string_view(service).substr(colon + 1)))
    return option + " port must be a number from 1 to 65535: " + service;
  return {};
}

struct StunServer {
  std::string host;
  std::uint16_t port = nat::kStunPort;
};

// `stun` is HOST[:PORT], a checked value.
StunServer stunServerOf(const std::string& stun) {
  std::size_t colon = stun.find(':');
  // Without a colon, substr takes the whole text and port keeps kStunPort.
  StunServer server{stun.substr(0, colon)};
  // stoi throws on text that is no number, so a value must have passed serviceAddressProblem
  // first; that also keeps the port within 16 bits.
  if (colon != std::string::npos)
    server.port = static_cast<std::uint16_t>(std::stoi(stun.substr(colon + 1)));
  return server;
}

// The diagnosis waits for the NAT tests beside its other parts: a server
// that has not answered within a second is taken as none.
constexpr std::chrono::milliseconds kDiagnosisStunWait{1000};

// quorvel-check --nat: the RFC 5780 tests against `stun` from the checked port.
int runNatTests(const StunServer& stun, std::uint16_t port, bool json) {
  // Sends from the checked port itself, so nothing else in this run may be holding it; main calls
  // this before any check has started listening.
  nat::NatResult result = nat::probeNat(stun.host, stun.port, port);
  std::cout << (json ? nat::reportAsJson(result) : nat::reportAsText(result)) << std::flush;
  // Turns the probe's end into the statuses the check uses, so scripts read one set of numbers. A
  // server that answered without supporting the RFC 5780 tests still counts as an answer and gives
  // 0.
  switch (result.end) {
    case nat::ProbeEnd::done:
    case nat::ProbeEnd::notRfc5780:
      return 0;
    case nat::ProbeEnd::portNotOpened:
      return exitStatusOf(check::CheckOutcome::NotRun);
    case nat::ProbeEnd::hostNotFound:
    case nat::ProbeEnd::noAnswer:
      break;
  }
  return exitStatusOf(check::CheckOutcome::ServiceNotAsked);
}

}  // namespace

// Parses everything first, then takes one path and returns from it: unmap, a range, the NAT tests,
// the plain TCP check, the diagnosis, or the window's UDP check. The order matters: unmap needs no
// form, while the others read the service address from it, and the range must leave before the
// single port is set on the listener.
int main(int argc, char** argv) {
  sys::useUtf8StandardStreams();
  bool json = false;
  // Holds the port for every single-port path, not just the diagnosis.
  diagnose::DiagnoseOptions diagnosis;
  std::string diagnosisError;
  std::string service;
  bool tcp = false;
  bool natTests = false;
  std::string stun;
  std::optional<PortRange> range;
  // Reads from left to right and stops at the first error, so "--port 0 --help" ends as a usage
  // error, while --help placed first prints the help and ignores the rest.
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--json") {
      json = true;
    } else if (argument == "--service") {
      // Steps onto the option's value, which is taken as it stands even when it looks like another
      // option.
      if (++i >= argc) return usageError("--service needs HOST[:PORT]");
      service = argv[i];
      if (std::string problem = serviceAddressProblem(service); !problem.empty())
        return usageError(problem);
    } else if (argument == "--port") {
      if (++i >= argc) return usageError("--port needs a port number");
      // The assignment also clears a range from an earlier --port, so the last --port wins:
      // "--port 1-5 --port 80" checks port 80 alone.
      if ((range = parsePortRange(argv[i]))) {
        diagnosis.port = range->first;
        continue;
      }
      // "-1" is a wrong number, not a range.
      if (std::string(argv[i]).find('-', 1) != std::string::npos)
        return usageError(
            std::string("--port takes FIRST-LAST with 1 <= FIRST <= LAST <= 65535: ") + argv[i]);
      // Text with a dash after its first character has been refused above, so what arrives here is
      // a single port or no number at all.
      auto port = parsePort(argv[i]);
      if (!port)
        return usageError(std::string("--port takes a number from 1 to 65535: ") + argv[i]);
      diagnosis.port = *port;
    } else if (argument == "--tcp") {
      tcp = true;
    } else if (argument == "--nat") {
      natTests = true;
    } else if (argument == "--stun") {
      if (++i >= argc) return usageError("--stun needs HOST[:PORT]");
      stun = argv[i];
      if (std::string problem = serviceAddressProblem(stun, "--stun"); !problem.empty())
        return usageError(problem);
    } else if (argument == "--help" || argument == "-h") {
      std::cout << kUsageText << kRangeHelp << kExitStatusHelp << "\nDiagnosis:\n"
                << diagnose::DiagnoseOptions::kUsageLines;
      return 0;
    } else if (argument == "--version") {
      std::cout << "quorvel-check " QUORVEL_VERSION "\n";
      return 0;
    } else if (auto taken = diagnosis.take(argc, argv, i, diagnosisError);
               taken != diagnose::DiagnoseOptions::Taken::NotOurs) {
      // DiagnoseOptions is offered an argument only after the program's own options have declined
      // it; when it takes one without error, the loop goes on.
      if (taken == diagnose::DiagnoseOptions::Taken::Error) return usageError(diagnosisError);
    } else {
      return usageError("unknown argument: " + argument);
    }
  }

  if (tcp) diagnosis.transport = sys::Transport::Tcp;
  // Conflicts are judged after the loop, so the order in which the options were given makes no
  // difference.
  if (range && (diagnosis.diagnose || diagnosis.unmap || natTests))
    return usageError(
        "a port range is checked without the diagnosis: leave out --diagnose, --map, "
        "--keep-mapping, --unmap and --nat, or name one port");

  if (!stun.empty() && !natTests && !diagnosis.diagnose)
    return usageError("--stun goes with --nat or the diagnosis");
  if (natTests && (tcp || diagnosis.diagnose || diagnosis.unmap))
    return usageError(
        "--nat runs without the check: leave out --tcp, --diagnose, --map, --keep-mapping "
        "and --unmap");

  // Returns before the window is made, so removing a mapping needs neither the form nor the test
  // service.
  if (diagnosis.unmap) {
    diagnose::UnmapResult unmapped = diagnose::unmap(
        diagnosis, diagnose::makeRouterGateways(diagnosis.port, diagnosis.transport));
    std::cout << unmapped.report << std::flush;
    return unmapped.removed ? 0 : 1;
  }
  // With --map the router may hold a mapping of this run: a stop request
  // removes it before the program ends.
  if (diagnosis.map) sys::catchStopRequests();

  // The factory fills this in while the application is being constructed; it must not be
  // dereferenced before that.
  HeadlessBackend* made = nullptr;
  TApplication application(HeadlessBackend::Factory(&made),
                           TApplication::TitleFromProgramFile(argv[0]));
  HeadlessBackend& backend = *made;
  // Nobody can close a box here, so its text goes to stderr, converted from the code page, and
  // stays out of the JSON on stdout.
  backend.OnErrorBox = [](const HeadlessBackend::ErrorBox& box) {
    std::cerr << sys::codePageToUtf8(box.text) << "\n";
  };

  // Declared after the application it is built on, and so destroyed before it.
  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>(application);
  } catch (const std::exception& e) {
    std::cerr << "Application Error: " << sys::codePageToUtf8(e.what()) << "\n";
    // A form that could not be made counts as a check that did not run.
    return exitStatusOf(check::CheckOutcome::NotRun);
  }
  // Must precede everything below that reads ServiceAddress: the range cap, the STUN host and the
  // copies taken for the diagnosis. Without --service the form's own address stands.
  if (!service.empty()) form->ServiceAddress = service;
  if (range) {
    // The limit belongs to the service in use, so it can only be compared once the address is
    // settled.
    RangeCap cap = askRangeCap(form->ServiceAddress);
    // size() counts both ends: 8014-8029 is 16 ports and passes a cap of 16, while 8014-8030 is 17
    // and is refused.
    if (range->size() > cap.ports)
      return usageError("--port " + std::to_string(range->first) + "-" +
                        std::to_string(range->last) + " names " + std::to_string(range->size()) +
                        " ports; the test service checks at most " + std::to_string(cap.ports) +
                        " as one range" + (cap.stated ? "" : " (its default: it states none)"));
    // Each port's line is a verdict of its own: a datagram a little late
    // would otherwise count as not forwarded.
    form->ListenLongerWhenSilent = kLateDatagramWait;
    return runRangeCommand({*range, tcp, json, cap}, *form, application, backend);
  }
  // The window's listener takes the checked port, and the check asks for it.
  form->IdUDP->DefaultPort = diagnosis.port;
  // The test service's host answers STUN too, unless --stun names another.
  const std::string serviceHost = form->ServiceAddress.substr(0, form->ServiceAddress.find(':'));
  // The service's port is cut off before its host is used for STUN: "host:8080" becomes "host",
  // and kStunPort applies. A --stun value keeps its own port.
  const StunServer stunServer = stunServerOf(stun.empty() ? serviceHost : stun);
  if (natTests) return runNatTests(stunServer, diagnosis.port, json);
  // The TCP check needs no window. With the diagnosis it runs further down instead, as one of the
  // diagnosis's parts.
  if (tcp && !diagnosis.diagnose) {
    TcpCheckReport report = runTcpCheck(form->ServiceAddress, diagnosis.port);
    if (json) {
      nlohmann::json printed;
      printed["rows"] = report.rows;
      printed["status"] = report.status;
      printed["transport"] = "tcp";
      printed["port"] = diagnosis.port;
      const char* finding = tcpFindingKey(report.finding);
      // tcpFindingKey can return null, and a JSON string cannot be built from a null pointer; the
      // key is then printed with the value null.
      printed["finding"] = finding ? nlohmann::json(finding) : nlohmann::json();
      printed["listener"] = report.listenedItself ? "quorvel" : "another program";
      // The key is left out altogether when no answering program is known.
      if (const auto& server = report.server)
        printed["server"] = {{"processId", server->processId}, {"program", server->program}};
      std::cout << printed.dump() << "\n";
    } else {
      for (const auto& row : report.rows) std::cout << row << "\n";
      std::cout << report.status << "\n";
    }
    return exitStatusOf(report.result.outcome);
  }
  // Wraps the window check so that the diagnosis and the plain check below run the same thing.
  auto runCheck = [&] { return runWindowCheck(*form, application, backend); };
  if (diagnosis.diagnose) {
    // A datagram a little late would otherwise be blamed on a firewall.
    form->ListenLongerWhenSilent = kLateDatagramWait;
    // The IPv6 check listens on the port beside the window's check: the
    // window's listener takes IPv4 alone.
    TIdSocketHandle& ipv4Only = form->IdUDP->Bindings.Add();
    // The binding carries a port of its own, so it has to be set to the checked one here.
    ipv4Only.Port = diagnosis.port;
    ipv4Only.IPVersion = TIdIPVersion::Id_IPv4;
    // Takes the address and the port by value, so the call does not read the form when it runs.
    auto runTcp = [service = std::string(form->ServiceAddress), port = diagnosis.port] {
      TcpCheckReport checked = runTcpCheck(service, port);
      // Brings the TCP result into the report type the window check returns, so the diagnosis
      // handles both alike.
      return asCheckReport(checked);
    };
    // Gives the diagnosis its parts as callbacks, leaving it to decide when each one runs. The
    // lambdas capturing by reference use main's locals, so host must not outlive this block. The
    // check is chosen by transport, and the explicit std::function gives the two lambdas a common
    // type.
    diagnose::DiagnosisHost host{
        .check = tcp ? std::function<check::CheckReport()>(runTcp) : runCheck,
        .checkIpv6 =
            [service = std::string(form->ServiceAddress),
             port = diagnosis.port](check::Ipv6Source source) {
              return runIpv6Check(service, port, kLateDatagramWait, source);
            },
        .serviceRoute =
            [&] {
              // Only the host is looked up: "host:80" is cut at its colon, and a bare host is
              // passed whole.
              const std::string& address = form->ServiceAddress;
              return diagnose::routeTowards(address.substr(0, address.find(':')));
            },
        .natBehaviour =
            [stunServer] {
              // Port 0 lets the system pick a free local port, since the checked one is in use by
              // the window's listener; the short wait keeps a silent server from holding up the
              // diagnosis.
              return nat::probeNat(stunServer.host, stunServer.port, 0, kDiagnosisStunWait);
            },
        .stopRequest = sys::stopRequestStatus,
        .endProgram =
            [json](const diagnose::DiagnosisEnd& end) {
              std::cerr << "quorvel-check: " << end.message << std::endl;
              // A caller that asked for JSON reads how it ended there too.
              if (json) std::cout << diagnose::endAsJson(end);
              // _Exit does not flush the standard streams, so anything still buffered would be
              // lost without this.
              std::cout << std::flush;
              sys::stopRequestHandled();
              // Ends the process at once, with no destructors and no exit handlers, so whatever
              // must happen before the end has to stand above this line.
              std::_Exit(end.exitStatus);
            },
        .overtimeStatus = exitStatusOf(check::CheckOutcome::ServiceNotAsked)};
    diagnose::Diagnosis result = diagnose::diagnose(
        host, diagnosis, diagnose::makeRouterGateways(diagnosis.port, diagnosis.transport),
        diagnose::protocolsNotTried());
    std::cout << (json ? diagnose::reportAsJson(result) : diagnose::reportAsText(result))
              << std::flush;
    // The status follows the check's outcome alone; what the router or the NAT tests showed does
    // not change it.
    return exitStatusOf(result.check.result.outcome);
  }
  // Has to finish before the hairpin test, which opens the same port again.
  check::CheckReport report = runCheck();
  // Once the port is reachable: can players inside use the public address?
  auto hairpin = checkPortHairpin(report.result, diagnosis.port);
  if (json) {
    nlohmann::json printed;
    printed["rows"] = report.rows;
    printed["status"] = report.status;
    if (const auto& holder = report.result.portHolder)
      printed["portHolder"] = {{"processId", holder->processId}, {"program", holder->program}};
    // The three keys appear together or not at all. Within them, lanAddress is null when this PC's
    // address towards the public one is not known.
    if (hairpin) {
      printed["hairpinning"] = nat::hairpinningKey(hairpin->hairpinning);
      printed["publicAddress"] = addressText(hairpin->publicEndpoint.address);
      printed["lanAddress"] = hairpin->lanEndpoint
                                  ? nlohmann::json(addressText(hairpin->lanEndpoint->address))
                                  : nlohmann::json();
    }
    std::cout << printed.dump() << "\n";
  } else {
    for (const auto& row : report.rows) std::cout << row << "\n";
    std::cout << report.status << "\n";
    // The text brings its own line ending.
    if (hairpin) std::cout << portHairpinText(*hairpin);
  }
  // The hairpin finding is extra information and leaves the status as the check set it.
  return exitStatusOf(report.result.outcome);
}
