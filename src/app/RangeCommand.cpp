// SPDX-License-Identifier: Apache-2.0
#include "app/RangeCommand.h"

#include <iostream>

#include "app/RangeCheck.h"
#include "app/RangeOutput.h"
#include "app/TcpCheck.h"
#include "app/WindowCheck.h"
#include "app/frmQuorvel.h"
#include "net/TIdUDPServer.h"
#include "sys/Clock.h"

// Printed between the general usage and the exit statuses, both for --help and after a usage
// error.
const char kRangeHelp[] =
    "Port ranges: --port FIRST-LAST (1 <= FIRST <= LAST <= 65535) checks each port of\n"
    "the range in turn, UDP or with --tcp, one line a port (--json: \"ports\", an\n"
    "array); at most as many ports as the test service states (16 when it states\n"
    "none); it waits when the service asks it to. Each UDP port reached is tested\n"
    "for hairpinning, as one port is. Not with the diagnosis, the mapping or --nat.\n\n";

// Supplies the three callbacks and leaves the order of ports and the repeats after a rate limit to
// runRange. The callbacks refer to the caller's form, application and backend, which must live
// until this returns.
int runRangeCommand(const RangeCommand& command, TForm1& form, TApplication& application,
                    HeadlessBackend& backend) {
  RangeRunner runner;
  if (command.tcp) {
    runner.checkPort = [&form](std::uint16_t port) {
      TcpCheckReport checked = runTcpCheck(form.ServiceAddress, port);
      // Braced initialisers are evaluated in order, so asCheckReport reads the report before
      // server is moved out of it.
      return PortCheck{.port = port,
                       .report = asCheckReport(checked),
                       .finding = checked.finding,
                       .server = std::move(checked.server)};
    };
  } else {
    runner.checkPort = [&](std::uint16_t port) {
      // The window's listener takes the port, and its check asks for it.
      // Bindings made by an earlier port's check keep their port otherwise.
      TIdUDPServer& listener = *form.IdUDP;
      listener.DefaultPort = port;
      for (std::size_t i = 0; i < listener.Bindings.Count(); ++i) listener.Bindings[i].Port = port;
      // The report must be complete before the hairpin test reads its outcome.
      PortCheck checked{.port = port, .report = runWindowCheck(form, application, backend)};
      // A reached port, free again: can players inside use the public address?
      checked.hairpin = checkPortHairpin(checked.report.result, port);
      return checked;
    };
  }
  runner.waiting = [](std::uint16_t port, std::chrono::seconds wait) {
    // Goes to stderr, so the JSON on stdout stays whole.
    std::cerr << "quorvel-check: the test service's rate limit: waiting " << wait.count()
              << " s, as it asks, before port " << port << std::endl;
  };
  runner.sleep = [](std::chrono::seconds wait) {
    // runRange gives up on waits above 300 s, so the product is at most 300000 ms and fits 32
    // bits.
    sys::sleepMs(static_cast<std::uint32_t>(wait.count()) * 1000);
  };
  RangeReport report =
      runRange(command.tcp ? sys::Transport::Tcp : sys::Transport::Udp, command.range, runner);
  // Printed once, after the last port; until then only the waiting notes appear.
  std::cout << (command.json ? rangeAsJson(report, command.cap) : rangeAsText(report))
            << std::flush;
  return exitStatusOfRange(report);
}
