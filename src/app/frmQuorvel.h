// SPDX-License-Identifier: Apache-2.0
#pragma once
// The main window: the check, the listener's read handler and the report.

#include <chrono>
#include <functional>
#include <string>

#include "check/CheckResult.h"
#include "forms/TForm.h"
#include "net/TIdUDPServer.h"

class ForwardingCheck;

class TForm1 : public TForm {
 public:
  explicit TForm1(TApplication& application);

  // Elements, filled from the form description.
  TIdUDPServer* IdUDP = nullptr;
  TButton* Button1 = nullptr;
  TListBox* ListBox1 = nullptr;
  TLabel* lbInfo = nullptr;
  TLabel* lbHinweise = nullptr;
  TLabel* Label1 = nullptr;

  // The test service, "host" or "host:port"; fixed when the program is built.
  std::string ServiceAddress;
  // How much longer than its 100 ms a check listens when the service
  // answered and no datagram came: zero in the window; quorvel-check
  // --diagnose listens longer, so that a late datagram is told from none.
  std::chrono::milliseconds ListenLongerWhenSilent{0};
  // Called with what each check found, once it has run to its end; a check
  // that a failure ended calls nothing. The console program takes its
  // outcome from here, never from the status line.
  std::function<void(const check::CheckResult&)> OnCheckEnded;

  void Button1Click(TObject* Sender);
  void prompt(const std::string& text);
  void FormCreate(TObject* Sender);
  void IdUDPUDPRead(TIdUDPListenerThread& AThread, const TIdBytes& AData,
                    TIdSocketHandle& ABinding);

  static const FormDescription& Form1Description();

 private:
  // The check whose datagrams the read handler records: the innermost of
  // nested checks, or none.
  ForwardingCheck* runningCheck_ = nullptr;
};

extern TForm1* Form1;
// Set by every datagram; cleared by each check right after the listener is on.
extern bool UdpDataReceived;
