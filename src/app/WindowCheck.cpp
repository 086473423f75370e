// SPDX-License-Identifier: Apache-2.0
#include "app/WindowCheck.h"

#include "app/Utility.h"
#include "app/frmQuorvel.h"
#include "forms/Application.h"
#include "forms/headless/HeadlessBackend.h"
#include "sys/CodePage.h"

namespace {

// Switches the listener on again right after the check switched it off and
// waits for a datagram; the read handler reports it as the check's would.
bool listenLonger(TForm1& form, std::chrono::milliseconds limit) {
  form.IdUDP->SetActive(true);
  UdpDataReceived = false;
  for (auto waited = std::chrono::milliseconds(0); waited < limit && !UdpDataReceived;
       waited += std::chrono::milliseconds(kListenSliceMs))
    Delay(kListenSliceMs);
  form.IdUDP->SetActive(false);
  return UdpDataReceived;
}

}  // namespace

diagnose::CheckReport runWindowCheck(TForm1& form, TApplication& application,
                                     HeadlessBackend& backend,
                                     std::chrono::milliseconds listenLongerBy) {
  using diagnose::CheckOutcome;
  std::size_t errorsBefore = backend.ErrorBoxes.size();
  backend.Post([&] { form.Button1->Click(); });
  application.ProcessMessages();
  bool late = false;
  if (listenLongerBy.count() > 0 && backend.ErrorBoxes.size() == errorsBefore &&
      form.ServiceAnswered && !UdpDataReceived)
    late = listenLonger(form, listenLongerBy);
  diagnose::CheckReport report;
  report.lateDatagram = late;
  for (const auto& row : form.ListBox1->Items()) report.rows.push_back(sys::codePageToUtf8(row));
  report.status = sys::codePageToUtf8(form.lbInfo->Caption());
  const std::string shown = form.lbInfo->Caption();
  if (backend.ErrorBoxes.size() > errorsBefore)
    report.outcome = CheckOutcome::NotRun;
  else if (shown == kAllConfigured)
    report.outcome = CheckOutcome::Reachable;
  else if (shown == kFirewallBlocks)
    report.outcome = CheckOutcome::FirewallRefused;
  else
    report.outcome = form.ServiceAnswered ? CheckOutcome::NoData : CheckOutcome::ServiceNotAsked;
  return report;
}
