// SPDX-License-Identifier: Apache-2.0
// A full check against the bundled service on loopback, against the HTTP
// exchange alone, in one run: the check should cost little beyond its fixed
// 100 ms wait.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/frmQuorvel.h"
#include "forms/Application.h"
#include "forms/headless/HeadlessBackend.h"
#include "net/TIdHTTP.h"
#include "support/ServiceProcess.h"

namespace {
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
}  // namespace

int main() {
  constexpr int kRounds = 31;
  // The arguments the check tests use, so that under Wine the service beside
  // the tests serves this too.
  ServiceProcess service({"--listen", "127.0.0.1:0", "--rate", "100000", "--burst", "1000"});
  std::string address = "127.0.0.1:" + std::to_string(service.port());

  HeadlessBackend* made = nullptr;
  TApplication app(HeadlessBackend::Factory(&made), "Quorvel");
  HeadlessBackend& backend = *made;
  TForm1 form(app);
  form.ServiceAddress = address;

  std::vector<double> checks, exchanges;
  int succeeded = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    TIdHTTP http;
    http.Request.BasicAuthentication = true;
    http.Request.UserAgent = "Quorvel";
    http.Get("http://" + address + "/cgi-bin/brennix.cgi?u=sendudp=8014");
    exchanges.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    backend.Post([&] { form.Button1->Click(); });
    start = Clock::now();
    app.ProcessMessages();
    checks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    succeeded += form.lbInfo->Caption() == "All is configured properly";
  }
  double check = median(checks), exchange = median(exchanges);
  std::printf("checks with a datagram: %d of %d\n", succeeded, kRounds);
  std::printf("check, median:          %8.3f ms\n", check);
  std::printf("HTTP exchange, median:  %8.3f ms\n", exchange);
  std::printf("check / (100 ms + exchange): %.4f (goal <= 1.05)\n", check / (100.0 + exchange));
  return succeeded == kRounds ? 0 : 1;
}
