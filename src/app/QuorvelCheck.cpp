// SPDX-License-Identifier: Apache-2.0
// quorvel-check: the check for machines without a screen. It presses Check
// once in the window on the in-memory backend and prints what the window shows.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/frmQuorvel.h"
#include "diagnose/Diagnosis.h"
#include "forms/Application.h"
#include "forms/headless/HeadlessBackend.h"
#include "sys/CodePage.h"
#include "sys/ConsoleOutput.h"

namespace {

enum ExitCode {
  kAllConfigured = 0,
  kNoData = 1,
  kUsage = 2,
  kFirewall = 3,
  kErrorShown = 4,
  kServiceNotAsked = 5
};

const char kUsageText[] =
    "Usage: quorvel-check [--json] [--service HOST[:PORT]] [--diagnose [--map]]\n"
    "Checks whether UDP datagrams sent from the internet to port 8014 reach this machine.\n\n"
    "  --json            print {\"rows\": [...], \"status\": \"...\"}\n"
    "  --service ADDR    ask this test service instead of the built-in one\n"
    "  --help, --version\n\n"
    "Exit status:\n"
    "  0  all is configured properly: a datagram arrived\n"
    "  1  the service answered and no datagram arrived: the port is not forwarded\n"
    "  2  usage error\n"
    "  3  the firewall blocks the program\n"
    "  4  an error was shown (for example, UDP port 8014 is in use)\n"
    "  5  the service could not be asked (no reply with status 200) and no datagram arrived\n";

int usageError(const std::string& message) {
  std::cerr << "quorvel-check: " << message << "\n\n"
            << kUsageText << "\nDiagnosis:\n"
            << diagnose::DiagnoseOptions::kUsageLines;
  return kUsage;
}

// What is wrong with a --service value, or nothing. The lookup asks for IPv4
// addresses only, so an IPv6 literal could never be reached.
std::string serviceAddressProblem(const std::string& service) {
  if (service.empty()) return "--service needs HOST[:PORT]";
  if (service.find_first_of("[]") != std::string::npos ||
      std::count(service.begin(), service.end(), ':') > 1)
    return "--service takes an IPv4 address or a host name, not an IPv6 literal: " + service;
  if (service.find_first_of("/?#@ \t\r\n") != std::string::npos)
    return "--service takes HOST or HOST:PORT, without a path: " + service;
  std::size_t colon = service.find(':');
  if (colon == 0) return "--service names no host: " + service;
  if (colon == std::string::npos) return {};
  std::string port = service.substr(colon + 1);
  unsigned number = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || error != std::errc{} || end != port.data() + port.size() || number < 1 ||
      number > 65535)
    return "--service port must be a number from 1 to 65535: " + service;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  sys::useUtf8StandardStreams();
  bool json = false;
  diagnose::DiagnoseOptions diagnosis;
  std::string diagnosisError;
  std::string service;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--json") {
      json = true;
    } else if (argument == "--service") {
      if (++i >= argc) return usageError("--service needs HOST[:PORT]");
      service = argv[i];
      if (std::string problem = serviceAddressProblem(service); !problem.empty())
        return usageError(problem);
    } else if (argument == "--help" || argument == "-h") {
      std::cout << kUsageText << "\nDiagnosis:\n" << diagnose::DiagnoseOptions::kUsageLines;
      return 0;
    } else if (argument == "--version") {
      std::cout << "quorvel-check " QUORVEL_VERSION "\n";
      return 0;
    } else if (auto taken = diagnosis.take(argc, argv, i, diagnosisError);
               taken != diagnose::DiagnoseOptions::Taken::NotOurs) {
      if (taken == diagnose::DiagnoseOptions::Taken::Error) return usageError(diagnosisError);
    } else {
      return usageError("unknown argument: " + argument);
    }
  }

  auto owned = std::make_unique<HeadlessBackend>();
  HeadlessBackend& backend = *owned;
  TApplication application(std::move(owned), TApplication::TitleFromProgramFile(argv[0]));
  backend.OnErrorBox = [](const HeadlessBackend::ErrorBox& box) {
    std::cerr << sys::codePageToUtf8(box.text) << "\n";
  };

  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>(application);
  } catch (const std::exception& e) {
    std::cerr << "Application Error: " << sys::codePageToUtf8(e.what()) << "\n";
    return kErrorShown;
  }
  if (!service.empty()) form->ServiceAddress = service;
  if (diagnosis.diagnose)
    return diagnose::runDiagnosis(*form, application, backend, diagnosis, json);
  backend.Post([&] { form->Button1->Click(); });
  application.ProcessMessages();

  const std::string status = sys::codePageToUtf8(form->lbInfo->Caption());
  if (json) {
    nlohmann::json report;
    report["rows"] = nlohmann::json::array();
    for (const auto& row : form->ListBox1->Items())
      report["rows"].push_back(sys::codePageToUtf8(row));
    report["status"] = status;
    std::cout << report.dump() << "\n";
  } else {
    for (const auto& row : form->ListBox1->Items()) std::cout << sys::codePageToUtf8(row) << "\n";
    std::cout << status << "\n";
  }
  if (!backend.ErrorBoxes.empty()) return kErrorShown;
  if (status == "All is configured properly") return kAllConfigured;
  if (status == "Your firewall blocks this App !") return kFirewall;
  if (form->ServiceReplyCode != 200) return kServiceNotAsked;
  return kNoData;
}
