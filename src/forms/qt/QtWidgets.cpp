// SPDX-License-Identifier: Apache-2.0
#include "forms/qt/QtWidgets.h"

#include "forms/TButton.h"
#include "forms/TForm.h"
#include "forms/TLabel.h"
#include "forms/TListBox.h"
#include "forms/qt/QtFormWindow.h"
#include "forms/qt/QtPeers.h"

// Builds the Qt widgets for a form and its elements and wraps each in the peer that the forms code
// talks to. CreateForm makes the window; the element methods then reach that window through the
// form's peer, so the form must already hold a peer made by CreateForm, as the cast to QtFormPeer
// is unchecked. Each element method looks up the window's scaled description by name, places a new
// widget by it and returns a peer around that widget.
QtFormWindow& QtWidgets::windowOf(TForm& form) {
  return static_cast<QtFormPeer*>(form.Peer())->Window();
}

std::unique_ptr<FormPeer> QtWidgets::CreateForm(TForm& form, const FormDescription& description) {
  return std::make_unique<QtFormPeer>(
      std::make_unique<QtFormWindow>(application_, form, description, pixelsPerInch_));
}

std::unique_ptr<LabelPeer> QtWidgets::CreateLabel(TForm& form, TLabel& label,
                                                  const ElementDescription& description) {
  QtFormWindow& window = windowOf(form);
  const ElementDescription& scaled = window.Element(description.name);
  auto* widget = new QLabel;
  widget->setObjectName(QString::fromStdString(description.name));
  widget->setFont(window.FontFor(scaled));
  // An element without a font of its own keeps the widget's default text colour.
  if (scaled.font) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(scaled.font->color));
    widget->setPalette(palette);
  }
  window.Place(widget, scaled);
  return std::make_unique<QtLabelPeer>(widget, label.Caption());
}

std::unique_ptr<ButtonPeer> QtWidgets::CreateButton(TForm& form, TButton& button,
                                                    const ElementDescription& description) {
  QtFormWindow& window = windowOf(form);
  const ElementDescription& scaled = window.Element(description.name);
  // The caption is held in the 8-bit code page, so it is converted before Qt sees it.
  auto* widget = new QtPushButton(toDisplayText(button.Caption));
  widget->setObjectName(QString::fromStdString(description.name));
  window.Place(widget, scaled);
  return std::make_unique<QtButtonPeer>(application_, widget, button);
}

std::unique_ptr<ListBoxPeer> QtWidgets::CreateListBox(TForm& form, TListBox&,
                                                      const ElementDescription& description) {
  QtFormWindow& window = windowOf(form);
  const ElementDescription& scaled = window.Element(description.name);
  auto* widget = new QListWidget;
  widget->setObjectName(QString::fromStdString(description.name));
  window.Place(widget, scaled);
  // The row height comes from the scaled description, so that it matches the size the list was
  // placed with.
  return std::make_unique<QtListBoxPeer>(widget, scaled.itemHeight);
}
