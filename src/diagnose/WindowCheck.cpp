// SPDX-License-Identifier: Apache-2.0
#include "diagnose/WindowCheck.h"

#include "app/frmQuorvel.h"
#include "forms/Application.h"
#include "forms/headless/HeadlessBackend.h"
#include "sys/CodePage.h"

namespace diagnose {

// Presses the form's button through the backend's message queue, processes messages until none is
// left, then copies the list rows, status text and reply code into a report, texts as UTF-8. Error
// boxes are counted beforehand, so only those shown during this run are reported.
CheckReport runWindowCheck(TForm1& form, TApplication& application, HeadlessBackend& backend) {
  std::size_t errorsBefore = backend.ErrorBoxes.size();
  backend.Post([&] { form.Button1->Click(); });
  application.ProcessMessages();
  CheckReport report;
  for (const auto& row : form.ListBox1->Items()) report.rows.push_back(sys::codePageToUtf8(row));
  report.status = sys::codePageToUtf8(form.lbInfo->Caption());
  report.serviceReplyCode = form.ServiceReplyCode;
  for (std::size_t i = errorsBefore; i < backend.ErrorBoxes.size(); ++i)
    report.errorsShown.push_back(sys::codePageToUtf8(backend.ErrorBoxes[i].text));
  return report;
}

}  // namespace diagnose
