// Form elements on the in-memory backend, and the scaling rule.

#include <gtest/gtest.h>

#include "app/frmQuorvel.h"
#include "forms/FormScaling.h"
#include "support/HeadlessApp.h"

namespace {

TEST(ListBox, PromptKeepsLineBreaksAndEndsAtNul) {
  TListBox list("ListBox1");
  list.Add("one\r\ntwo");
  list.Add(std::string("cut\0off", 7));
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"one\r\ntwo", "cut"}));
}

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
    list.Add("old row");
    list.SetText(row.text);
    EXPECT_EQ(list.Items(), row.rows) << ::testing::PrintToString(row.text);
  }
}

TEST(Label, SameTextCausesNoRedraw) {
  HeadlessApp h;
  TForm1 form(*h.app);
  auto* peer = static_cast<HeadlessLabelPeer*>(form.lbInfo->Peer());
  int before = peer->Redraws;
  form.lbInfo->SetCaption("All is configured properly");
  form.lbInfo->SetCaption("All is configured properly");
  EXPECT_EQ(peer->Redraws, before + 1);
}

TEST(Scaling, ElementsFollowTheMeasuredTextHeight) {
  const FormDescription& design = TForm1::Form1Description();
  // At the design resolution with a font whose "0" is 16 pixels high nothing moves.
  ScaledForm same = scaleForm(design, 120, [](const FontDescription&) { return 16; });
  EXPECT_EQ(same.description.font.height, -13);
  EXPECT_EQ(same.description.elements[4].width, 285);

  int measuredFontHeight = 0;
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
  EXPECT_EQ(list.width, 214);   // right edge 290 * 0.75 = 217.5 -> 218
  EXPECT_EQ(list.height, 109);  // bottom edge 236 * 0.75 = 177
  EXPECT_EQ(list.itemHeight, 12);
}

}  // namespace
