// SPDX-License-Identifier: Apache-2.0
#include "app/frmQuorvel.h"

#include <utility>

#include "app/ForwardingCheck.h"
#include "net/EIdException.h"

#ifndef QUORVEL_SERVICE_ADDRESS
#error "QUORVEL_SERVICE_ADDRESS must name the test service"
#endif

TForm1* Form1 = nullptr;
bool UdpDataReceived = false;

namespace {

constexpr char kAllConfigured[] = "All is configured properly";
constexpr char kNoUdpData[] = "Error: no UDP data received";
constexpr char kFirewallBlocks[] = "Your firewall blocks this App !";
constexpr char kWebsitePrefix[] = "Website: ";
// The window looks for the number in the failure's text, whatever the
// failure: a reply's status line that holds it shows the firewall text too.
constexpr char kAccessDeniedNumber[] = "10013";
constexpr char kUdpMessageReceived[] = " UDP message received";
constexpr int kStatusOk = 200;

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
  if (runningCheck_) runningCheck_->datagramArrived(ABinding);
}

namespace {

// The window's report of a check, by the window's own rules: the status line
// is its record of the outcome, and the received flag joins the read handler
// to it.
class WindowCheckReport : public CheckView {
 public:
  explicit WindowCheckReport(TForm1& form) : form_(form) {}

  void checkStarting() override {
    form_.lbInfo->SetCaption("");
    form_.lbHinweise->SetCaption("");
    form_.ListBox1->Clear();
  }
  void listening() override { UdpDataReceived = false; }
  void requestEnded(const check::CheckResult& result) override {
    if (result.failure) {
      form_.ListBox1->SetText(kWebsitePrefix + result.failure->text);
      if (result.failure->text.find(kAccessDeniedNumber) != std::string::npos)
        form_.lbInfo->SetCaption(kFirewallBlocks);
    }
    // A failed request returned no text, whatever its status.
    if (result.httpStatus == kStatusOk)
      form_.prompt(result.failure ? std::string() : result.body);
    else
      form_.prompt(result.statusLine);
  }
  void waitEnded() override {
    if (!UdpDataReceived && form_.lbInfo->Caption().empty()) form_.lbInfo->SetCaption(kNoUdpData);
  }

 private:
  TForm1& form_;
};

}  // namespace

void TForm1::Button1Click(TObject*) {
  ForwardingCheck check(*IdUDP,
                        {.serviceAddress = ServiceAddress, .listenLonger = ListenLongerWhenSilent});
  WindowCheckReport report(*this);
  // A nested check takes the read events until it ends, then they are this
  // one's again; a failure that ends a check restores them too.
  struct Running {
    ForwardingCheck*& slot;
    ForwardingCheck* outer;
    ~Running() { slot = outer; }
  } running{runningCheck_, std::exchange(runningCheck_, &check)};
  check::CheckResult result;
  try {
    result = check.run(report);
  } catch (const EIdCouldNotBindSocket& failure) {
    // The error display shows the failure; a caller learns who holds the port.
    if (OnCheckEnded) OnCheckEnded(resultOfBindFailure(failure));
    throw;
  }
  if (OnCheckEnded) OnCheckEnded(result);
}
