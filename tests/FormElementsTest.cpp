// SPDX-License-Identifier: Apache-2.0
// Form elements on the in-memory backend, and the scaling rule.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/frmQuorvel.h"
#include "forms/FormScaling.h"
#include "net/Exception.h"
#include "support/HeadlessApp.h"
#include "support/UdpSender.h"

namespace {

// Add puts in exactly one row, whatever breaks the text holds, so "one\r\ntwo" stays a single
// item. The second text is built with an explicit length of 7 so that the NUL is really inside the
// string; the row ends there and "off" is lost.
TEST(ListBox, PromptKeepsLineBreaksAndEndsAtNul) {
  TListBox list("ListBox1");
  list.Add("one\r\ntwo");
  list.Add(std::string("cut\0off", 7));
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"one\r\ntwo", "cut"}));
}

// Unlike Add, SetText replaces the rows and cuts the text at "\r\n", a lone "\r" and a lone "\n".
// "\n\r" counts as two breaks, which is why "b\n\rc" has an empty row in the middle. A break at
// the very end opens no further row, so "\r\n" alone gives one empty row while an empty text gives
// none. A NUL ends the whole text, not just its row.
TEST(ListBox, ReplacingAllRowsSplitsAtEveryLineBreak) {
  struct Row {
    std::string text;
    std::vector<std::string> rows;
  } rows[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"", {}},
      {"a\rb\n\rc", {"a", "b", "", "c"}},
      {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
      {"Website: Socket Error # 10061\r\nConnection refused.",
       {"Website: Socket Error # 10061", "Connection refused."}},
  };
  for (const auto& row : rows) {
    TListBox list("ListBox1");
    // This row must be gone afterwards; without it a SetText that only appended would pass as
    // well.
    list.Add("old row");
    list.SetText(row.text);
    // PrintToString writes line breaks and NULs as escapes, so a failing row can be recognised in
    // the output.
    EXPECT_EQ(list.Items(), row.rows) << ::testing::PrintToString(row.text);
  }
}

TEST(Label, SameTextCausesNoRedraw) {
  HeadlessApp h;
  TForm1 form(*h.app);
  // The cast is unchecked: it relies on HeadlessApp supplying the in-memory peers, which count
  // their redraws.
  auto* peer = static_cast<HeadlessLabelPeer*>(form.lbInfo->Peer());
  // Building the window may already have redrawn the label, so the count is compared with this
  // starting value and not with zero.
  int before = peer->Redraws;
  form.lbInfo->SetCaption("All is configured properly");
  form.lbInfo->SetCaption("All is configured properly");
  EXPECT_EQ(peer->Redraws, before + 1);
}

// Two factors are at work. The form's font follows the screen resolution (96 / 120), while the
// elements follow the measured text height against the design's 16 pixels (12 / 16 = 0.75).
// Passing the measurement in as a function keeps installed fonts out of the result.
TEST(Scaling, ElementsFollowTheMeasuredTextHeight) {
  const FormDescription& design = TForm1::Form1Description();
  // At the design resolution with a font whose "0" is 16 pixels high nothing moves.
  ScaledForm same = scaleForm(design, 120, [](const FontDescription&) { return 16; });
  EXPECT_EQ(same.description.font.height, -13);
  EXPECT_EQ(same.description.elements[4].width, 285);

  int measuredFontHeight = 0;
  // Recording the height shows that the font is scaled to the resolution first and measured
  // afterwards: the function is handed -10, not the design's -13.
  ScaledForm small = scaleForm(design, 96, [&](const FontDescription& font) {
    measuredFontHeight = font.height;
    return 12;
  });
  EXPECT_EQ(measuredFontHeight, -10);  // -13 * 96 / 120, rounded
  EXPECT_EQ(small.description.left, 363);
  EXPECT_EQ(small.description.width, 306);  // the window is never scaled
  const auto& info = small.description.elements[0];
  EXPECT_EQ(info.left, 23);           // 22.5 rounds away from zero
  EXPECT_EQ(info.font->height, -10);  // the status line's own font: -13 * 12 / 16
  const auto& list = small.description.elements[4];
  EXPECT_EQ(list.left, 4);
  EXPECT_EQ(list.top, 68);
  // Edges are rounded and the size is their difference: 218 less the left edge 4 gives 214, and
  // below, 177 less the top 68 gives 109.
  EXPECT_EQ(list.width, 214);   // right edge 290 * 0.75 = 217.5 -> 218
  EXPECT_EQ(list.height, 109);  // bottom edge 236 * 0.75 = 177
  EXPECT_EQ(list.itemHeight, 12);
}

// A small window whose description and wiring each test changes.
class WiredForm : public TForm {
 public:
  using TForm::Field;
  using TForm::Wiring;
  // These stay null until Build fills them through the Field entries made in wiring().
  TLabel* lbInfo = nullptr;
  TButton* Button1 = nullptr;
  TIdUDPServer* IdUDP = nullptr;
  int clicks = 0, creations = 0;

  // Tests change the elements by position, so the order matters: 0 is the label, 1 the button and
  // 2 the UDP listener.
  static FormDescription description() {
    FormDescription form;
    form.name = "Form1";
    form.onCreate = "FormCreate";
    form.elements = {
        {.kind = ElementKind::Label, .name = "lbInfo"},
        {.kind = ElementKind::Button, .name = "Button1", .onClick = "Button1Click"},
        {.kind = ElementKind::UdpServer, .name = "IdUDP", .onUDPRead = "IdUDPUDPRead"},
    };
    return form;
  }
  // Each name here must match one in description() exactly, since Build rejects a leftover on
  // either side. The handlers capture this, so a wiring belongs to the one window that made it.
  Wiring wiring() {
    Wiring w;
    w.handlers = {{"Button1Click", [this](TObject*) { ++clicks; }},
                  {"FormCreate", [this](TObject*) { ++creations; }}};
    w.readHandlers = {
        {"IdUDPUDPRead", [](TIdUDPListenerThread&, const TIdBytes&, TIdSocketHandle&) {}}};
    w.fields = {{"lbInfo", Field(lbInfo)}, {"Button1", Field(Button1)}, {"IdUDP", Field(IdUDP)}};
    return w;
  }
  // Both changes are applied to fresh copies before Build sees them, so a test can upset one side
  // and leave the other as it was. When Build throws, the constructor fails with it and no window
  // comes into being.
  WiredForm(TApplication& application, const std::function<void(FormDescription&)>& changeDesign,
            const std::function<void(WiredForm&, Wiring&)>& changeWiring)
      : TForm(application) {
    FormDescription design = description();
    changeDesign(design);
    Wiring w = wiring();
    changeWiring(*this, w);
    // Build runs the creation handler itself, which is safe for the counters because member
    // initialisers are done before the constructor body starts.
    Build(design, w);
  }
};

TEST(FormWiring, EveryNameTheDescriptionUsesIsConnected) {
  HeadlessApp h;
  WiredForm form(
      *h.app, [](FormDescription&) {}, [](WiredForm&, WiredForm::Wiring&) {});
  EXPECT_EQ(form.creations, 1);
  ASSERT_NE(form.lbInfo, nullptr);
  ASSERT_NE(form.IdUDP, nullptr);
  ASSERT_NE(form.Button1, nullptr);
  form.Button1->Click();
  EXPECT_EQ(form.clicks, 1);
  EXPECT_TRUE(form.IdUDP->OnUDPRead);  // taken from the description, not hard-wired
  EXPECT_EQ(form.Find<TIdUDPServer>("IdUDP"), form.IdUDP);
  EXPECT_EQ(form.Find<TLabel>("lbInfo"), form.lbInfo);
  // Asking for the wrong kind gives null just as an unknown name does, so a caller cannot tell the
  // two apart.
  EXPECT_EQ(form.Find<TLabel>("IdUDP"), nullptr);
  EXPECT_EQ(form.Find<TIdUDPServer>("lbInfo"), nullptr);
  EXPECT_EQ(form.Find<TLabel>("Label9"), nullptr);
}

// Each row breaks one link between description and wiring and expects the exact message, which has
// to name the culprit so that a misspelling can be found from the text alone.
TEST(FormWiring, ANameThatResolvesToNothingFailsTheBuild) {
  struct Row {
    const char* name;
    // The defaults change nothing, so a row states only the one side it breaks.
    std::function<void(FormDescription&)> changeDesign = [](FormDescription&) {};
    std::function<void(WiredForm&, WiredForm::Wiring&)> changeWiring = [](WiredForm&,
                                                                          WiredForm::Wiring&) {};
    std::string message;
  };
  const Row rows[] = {
      {.name = "click handler misspelt",
       .changeDesign = [](FormDescription& d) { d.elements[1].onClick = "Button1Clik"; },
       .message = "The form description names the handler \"Button1Clik\" for OnClick of "
                  "Button1, but the window has no such handler."},
      {.name = "creation handler misspelt",
       .changeDesign = [](FormDescription& d) { d.onCreate = "FormCreat"; },
       .message = "The form description names the handler \"FormCreat\" for OnCreate, but "
                  "the window has no such handler."},
      {.name = "read handler misspelt",
       .changeDesign = [](FormDescription& d) { d.elements[2].onUDPRead = "IdUDPRead"; },
       .message = "The form description names the handler \"IdUDPRead\" for OnUDPRead of "
                  "IdUDP, but the window has no such handler."},
      // The other side: the window has a handler that nothing names, so the
      // event it was written for stays dead.
      {.name = "click handler never named",
       .changeDesign = [](FormDescription& d) { d.elements[1].onClick.clear(); },
       .message = "The window's handler \"Button1Click\" is named nowhere in the form "
                  "description."},
      {.name = "creation handler never named",
       .changeDesign = [](FormDescription& d) { d.onCreate.clear(); },
       .message = "The window's handler \"FormCreate\" is named nowhere in the form "
                  "description."},
      {.name = "read handler never named",
       .changeDesign = [](FormDescription& d) { d.elements[2].onUDPRead.clear(); },
       .message = "The window's handler \"IdUDPUDPRead\" is named nowhere in the form "
                  "description."},
      {.name = "element without a field",
       .changeDesign =
           [](FormDescription& d) {
             d.elements.push_back({.kind = ElementKind::Label, .name = "Label1"});
           },
       .message = "The form description has the element \"Label1\", but the window has no "
                  "field for it."},
      {.name = "field without an element",
       .changeDesign = [](FormDescription& d) { d.elements.erase(d.elements.begin()); },
       .message = "The window's field \"lbInfo\" names no element of the form description."},
      {.name = "field of another kind",
       .changeWiring =
           [](WiredForm& f, WiredForm::Wiring& w) {
             // The existing entry is overwritten, not added to, so the names still agree on both
             // sides and only the kind differs: a button field for a label element.
             w.fields["lbInfo"] = WiredForm::Field(f.Button1);
           },
       .message = "The element \"lbInfo\" is not of the kind of the window's field."},
      {.name = "element named twice",
       .changeDesign = [](FormDescription& d) { d.elements.push_back(d.elements[0]); },
       .message = "The form description names the element \"lbInfo\" twice."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HeadlessApp h;
    try {
      WiredForm form(*h.app, row.changeDesign, row.changeWiring);
      // Not fatal, so the remaining rows still run.
      ADD_FAILURE() << "the window was built";
    } catch (const Exception& failure) {
      EXPECT_EQ(failure.Message(), row.message);
    }
  }
}

TEST(FormWiring, ListenersSwitchOffBeforeAnyElementGoes) {
  // The listener comes first here, so it would go last; its pending read
  // event must still find the label it writes to.
  HeadlessApp h;
  // Declared before the form because the read handler writes to both while the form is being
  // destroyed.
  int reads = 0;
  bool labelThere = false;
  auto form = std::make_unique<WiredForm>(
      *h.app,
      [](FormDescription& d) {
        // Moves the listener from position 2 to the front, giving IdUDP, lbInfo, Button1.
        std::rotate(d.elements.begin(), d.elements.begin() + 2, d.elements.end());
      },
      [&](WiredForm& f, WiredForm::Wiring& w) {
        // Replaces the handler under its old name, so the description's reference to it still
        // resolves.
        w.readHandlers["IdUDPUDPRead"] = [&](TIdUDPListenerThread&, const TIdBytes&,
                                             TIdSocketHandle&) {
          ++reads;
          labelThere = f.Find<TLabel>("lbInfo") != nullptr;
        };
      });
  form->IdUDP->DefaultPort = freeUdpPort();
  form->IdUDP->SetActive(true);
  UdpSender().send("pending", form->IdUDP->DefaultPort);
  // The read event has to be waiting before the form goes; otherwise reset would have nothing to
  // deliver and the test would show nothing.
  ASSERT_TRUE(h.waitForHandOff());
  form.reset();
  // Exactly one: the waiting event is neither dropped nor delivered twice.
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(labelThere);
}

}  // namespace
