// SPDX-License-Identifier: Apache-2.0
#include "app/WindowCheck.h"

#include <optional>

#include "app/frmQuorvel.h"
#include "forms/Application.h"
#include "forms/headless/HeadlessBackend.h"
#include "sys/CodePage.h"

check::CheckReport runWindowCheck(TForm1& form, TApplication& application,
                                  HeadlessBackend& backend) {
  std::optional<check::CheckResult> ended;
  // The handler writes to a local of this function through a reference, so it is removed below
  // before that local goes away.
  form.OnCheckEnded = [&ended](const check::CheckResult& result) { ended = result; };
  // The click is only queued here; ProcessMessages delivers it, and Button1Click runs the check to
  // its end before the rows are read.
  backend.Post([&form] { form.Button1->Click(); });
  application.ProcessMessages();
  form.OnCheckEnded = nullptr;

  check::CheckReport report;
  for (const auto& row : form.ListBox1->Items()) report.rows.push_back(sys::codePageToUtf8(row));
  report.status = sys::codePageToUtf8(form.lbInfo->Caption());
  if (ended) report.result = std::move(*ended);
  return report;  // a result's outcome is NotRun until a check decides it
}
