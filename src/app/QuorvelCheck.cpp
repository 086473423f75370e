// quorvel-check: the check for machines without a screen. It presses Check
// once in the window on the in-memory backend and prints what the window shows.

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

enum ExitCode { kAllConfigured = 0, kNoData = 1, kUsage = 2, kFirewall = 3, kErrorShown = 4 };

const char kUsageText[] =
    "Usage: quorvel-check [--json] [--service HOST[:PORT]] [--diagnose [--map]]\n"
    "Checks whether UDP datagrams sent from the internet to port 8014 reach this machine.\n\n"
    "  --json            print {\"rows\": [...], \"status\": \"...\"}\n"
    "  --service ADDR    ask this test service instead of the built-in one\n"
    "  --help, --version\n\n"
    "Exit status: 0 all is configured properly, 1 no UDP data received,\n"
    "3 the firewall blocks the program, 4 an error was shown, 2 usage error.\n";

int usageError(const std::string& message) {
  std::cerr << "quorvel-check: " << message << "\n\n"
            << kUsageText << "\nDiagnosis:\n"
            << diagnose::DiagnoseOptions::kUsageLines;
  return kUsage;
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
      if (service.empty() || service.find_first_of("/?#@ \r\n") != std::string::npos)
        return usageError("--service takes HOST or HOST:PORT");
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
  return kNoData;
}
