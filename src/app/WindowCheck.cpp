// SPDX-License-Identifier: Apache-2.0
#include "app/WindowCheck.h"

#include "app/frmQuorvel.h"
#include "forms/Application.h"
#include "forms/headless/HeadlessBackend.h"
#include "sys/CodePage.h"

diagnose::CheckReport runWindowCheck(TForm1& form, TApplication& application,
                                     HeadlessBackend& backend) {
  using diagnose::CheckOutcome;
  std::size_t errorsBefore = backend.ErrorBoxes.size();
  backend.Post([&] { form.Button1->Click(); });
  application.ProcessMessages();
  diagnose::CheckReport report;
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
