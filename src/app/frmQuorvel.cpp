// SPDX-License-Identifier: Apache-2.0
#include "app/frmQuorvel.h"

#include <memory>

#include "app/Utility.h"
#include "forms/Application.h"
#include "net/Exception.h"
#include "net/TIdHTTP.h"

#ifndef QUORVEL_SERVICE_ADDRESS
#error "QUORVEL_SERVICE_ADDRESS must name the test service"
#endif

TForm1* Form1 = nullptr;
bool UdpDataReceived = false;

const char kAllConfigured[] = "All is configured properly";
const char kNoUdpData[] = "Error: no UDP data received";
const char kFirewallBlocks[] = "Your firewall blocks this App !";

namespace {

constexpr char kRequestPath[] = "/cgi-bin/brennix.cgi?u=sendudp=8014";
constexpr char kWebsitePrefix[] = "Website: ";
constexpr char kAccessDenied[] = "10013";
constexpr char kUdpMessageReceived[] = " UDP message received";
constexpr int kStatusOk = 200;
constexpr std::uint32_t kDatagramWaitMs = 100;

constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kWindowText = 0x000000;

FormDescription makeForm1Description() {
  FontDescription windowFont{"MS Sans Serif", -13, false, kWindowText};
  FormDescription form;
  form.name = "Form1";
  form.caption = "Check UDP-Port 8014 forwarding";
  form.left = 363;
  form.top = 120;
  form.width = 306;
  form.height = 274;
  form.font = windowFont;
  form.pixelsPerInch = 120;
  form.textHeight = 16;
  form.minimizeButton = false;
  form.maximizeButton = false;
  form.onCreate = "FormCreate";
  form.elements = {
      {.kind = ElementKind::Label,
       .name = "lbInfo",
       .left = 30,
       .top = 10,
       .width = 39,
       .height = 16,
       .caption = "lbInfo",
       .font = FontDescription{"MS Sans Serif", -13, true, kRed}},
      {.kind = ElementKind::Label,
       .name = "lbHinweise",
       .left = 10,
       .top = 5,
       .width = 206,
       .height = 32,
       .caption = "Checks if UDP Port 8014 data from \r\nthe internet is forwarded to this PC"},
      // The credit: a copyright notice with the maker's name, then the maker's address.
      {.kind = ElementKind::Label,
       .name = "Label1",
       .left = 170,
       .top = 45,
       .width = 104,
       .height = 32,
       .caption = "\xA9 2026 Quorvel\r\nquorvel.example"},
      {.kind = ElementKind::Button,
       .name = "Button1",
       .left = 20,
       .top = 50,
       .width = 75,
       .height = 25,
       .caption = "Check",
       .tabOrder = 0,
       .onClick = "Button1Click"},
      {.kind = ElementKind::ListBox,
       .name = "ListBox1",
       .left = 5,
       .top = 90,
       .width = 285,
       .height = 146,
       .tabOrder = 1,
       .anchors = {true, true, true, true},
       .itemHeight = 16},
      {.kind = ElementKind::UdpServer,
       .name = "IdUDP",
       .onUDPRead = "IdUDPUDPRead",
       .defaultPort = 8014},
  };
  return form;
}

}  // namespace

const FormDescription& TForm1::Form1Description() {
  static const FormDescription description = makeForm1Description();
  return description;
}

TForm1::TForm1(TApplication& application)
    : TForm(application), ServiceAddress(QUORVEL_SERVICE_ADDRESS) {
  Form1 = this;
  Wiring wiring;
  wiring.handlers = {{"Button1Click", [this](TObject* sender) { Button1Click(sender); }},
                     {"FormCreate", [this](TObject* sender) { FormCreate(sender); }}};
  wiring.readHandlers = {
      {"IdUDPUDPRead", [this](TIdUDPListenerThread& thread, const TIdBytes& data,
                              TIdSocketHandle& binding) { IdUDPUDPRead(thread, data, binding); }}};
  wiring.fields = {{"IdUDP", Field(IdUDP)},           {"Button1", Field(Button1)},
                   {"ListBox1", Field(ListBox1)},     {"lbInfo", Field(lbInfo)},
                   {"lbHinweise", Field(lbHinweise)}, {"Label1", Field(Label1)}};
  Build(Form1Description(), wiring);
}

void TForm1::FormCreate(TObject*) { lbInfo->SetCaption(""); }

void TForm1::prompt(const std::string& text) { ListBox1->Add(text); }

void TForm1::IdUDPUDPRead(TIdUDPListenerThread&, const TIdBytes&, TIdSocketHandle& ABinding) {
  UdpDataReceived = true;
  ListBox1->Add("(" + ABinding.PeerIP + ":" + std::to_string(ABinding.PeerPort) + ") " +
                kUdpMessageReceived);
  lbInfo->SetCaption(kAllConfigured);
}

void TForm1::Button1Click(TObject*) {
  lbInfo->SetCaption("");
  lbHinweise->SetCaption("");
  ListBox1->Clear();
  IdUDP->SetActive(true);  // a failure here leaves the check
  // No messages between switching on and clearing: every later datagram counts.
  UdpDataReceived = false;
  Application->ProcessMessages();

  std::string returned;
  bool requestFailed = false;
  auto http = std::make_unique<TIdHTTP>();
  http->Request.BasicAuthentication = true;
  http->HTTPOptions = {THTTPOption::hoInProcessAuth, THTTPOption::hoForceEncodeParams};
  http->Request.UserAgent = "Quorvel";
  try {
    returned = http->Get("http://" + ServiceAddress + kRequestPath);
  } catch (const Exception& failure) {
    requestFailed = true;
    ListBox1->SetText(kWebsitePrefix + failure.Message());
    if (failure.Message().find(kAccessDenied) != std::string::npos)
      lbInfo->SetCaption(kFirewallBlocks);
  }
  ServiceAnswered = !requestFailed && http->ResponseCode() == kStatusOk;
  if (http->ResponseCode() == kStatusOk)
    prompt(returned);
  else
    prompt(http->ResponseText());
  http.reset();

  Application->ProcessMessages();
  Delay(kDatagramWaitMs);
  if (!UdpDataReceived && lbInfo->Caption().empty()) lbInfo->SetCaption(kNoUdpData);
  // A read event already handed over still runs inside the switch-off.
  IdUDP->SetActive(false);
}
