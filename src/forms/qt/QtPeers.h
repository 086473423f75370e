// SPDX-License-Identifier: Apache-2.0
#pragma once
// The widgets behind labels, buttons and lists.

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "forms/WidgetPeers.h"

class TApplication;
class TButton;

// Texts are held in the 8-bit code page; shown, they are converted.
QString toDisplayText(const std::string& text);

class QtLabelPeer : public LabelPeer {
 public:
  QtLabelPeer(QLabel* label, const std::string& caption);
  void CaptionChanged(const std::string& caption) override;
  QLabel* Widget() const { return label_; }

 private:
  QLabel* label_;
};

// A push button that Enter clicks as well as Space, while it has the focus.
class QtPushButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class QtButtonPeer : public ButtonPeer {
 public:
  QtButtonPeer(TApplication& application, QtPushButton* button, TButton& model);
  QtPushButton* Widget() const { return button_; }

 private:
  QtPushButton* button_;
};

class QtListBoxPeer : public ListBoxPeer {
 public:
  QtListBoxPeer(QListWidget* list, int rowHeight);
  void ItemsReplaced(const std::vector<std::string>& items) override;
  void ItemAdded(const std::string& item) override;
  QListWidget* Widget() const { return list_; }

 private:
  void append(const std::string& item);
  QListWidget* list_;
  int rowHeight_;
};
