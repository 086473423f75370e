// SPDX-License-Identifier: Apache-2.0
#pragma once
// The main window: the check, the listener's read handler and the report.

#include <string>

#include "forms/TForm.h"
#include "net/TIdUDPServer.h"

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
  // Whether the last check's request ended in a reply with status 200 read
  // whole: the window cannot tell "not forwarded" from "the service was not
  // asked", a script can. A 200 whose framing then fails was not answered.
  bool ServiceAnswered = false;

  void Button1Click(TObject* Sender);
  void prompt(const std::string& text);
  void FormCreate(TObject* Sender);
  void IdUDPUDPRead(TIdUDPListenerThread& AThread, const TIdBytes& AData,
                    TIdSocketHandle& ABinding);

  static const FormDescription& Form1Description();
};

extern TForm1* Form1;
// Set by every datagram; cleared by each check right after the listener is on.
extern bool UdpDataReceived;

// The three outcomes the status line can show; the console program reads them back.
extern const char kAllConfigured[];
extern const char kNoUdpData[];
extern const char kFirewallBlocks[];
