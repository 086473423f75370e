// SPDX-License-Identifier: Apache-2.0
#include "forms/qt/QtPeers.h"

#include <QKeyEvent>

#include "forms/Application.h"
#include "forms/TButton.h"
#include "sys/CodePage.h"

// Shows labels, buttons and list boxes through Qt widgets. Element text is converted from the code
// page to UTF-8 on its way to the screen, and clicks travel back through the application's
// RunHandler to the button element. Label and row sizes are computed here from font metrics.
QString toDisplayText(const std::string& text) {
  return QString::fromStdString(sys::codePageToUtf8(text));
}

QtLabelPeer::QtLabelPeer(QLabel* label, const std::string& caption) : label_(label) {
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(false);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_->setMargin(0);
  label_->setIndent(0);
  label_->setAutoFillBackground(true);  // opaque: the hint covers the status line
  // Measures with the font the label has now, so the font must be set before this peer is built.
  CaptionChanged(caption);
}

void QtLabelPeer::CaptionChanged(const std::string& caption) {
  // Lines break only at the text's own CR LF; an empty text is measured as one blank.
  QString text = toDisplayText(caption.empty() ? std::string(" ") : caption);
  text.replace("\r\n", "\n");
  QFontMetrics metrics(label_->font());
  int width = 0;
  const QStringList lines = text.split('\n');
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  label_->setText(text);
  // "ab\r\ncdef" gives two lines: the width of the wider one and twice the font height.
  label_->resize(width, metrics.height() * static_cast<int>(lines.size()));
}

void QtPushButton::keyPressEvent(QKeyEvent* event) {
  // Return and Enter click the focused button directly; other keys, Space among them, keep Qt's
  // own handling.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

QtButtonPeer::QtButtonPeer(TApplication& application, QtPushButton* button, TButton& model)
    : button_(button) {
  button_->setFocusPolicy(Qt::StrongFocus);
  // The connection holds references, so the application and the model must outlive the button's
  // clicks.
  QObject::connect(button_, &QPushButton::clicked,
                   [&application, &model] { application.RunHandler([&model] { model.Click(); }); });
}

QtListBoxPeer::QtListBoxPeer(QListWidget* list, int rowHeight)
    : list_(list), rowHeight_(rowHeight) {
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // long rows are cut off
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setTextElideMode(Qt::ElideNone);
  list_->setWordWrap(false);
  list_->setUniformItemSizes(true);
  list_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  list_->setFocusPolicy(Qt::StrongFocus);
}

void QtListBoxPeer::append(const std::string& item) {
  // A row is one line on screen; line breaks it holds show as blanks.
  QString text = toDisplayText(item);
  // The pair goes first, so CR LF becomes one blank instead of two.
  text.replace("\r\n", " ").replace('\r', ' ').replace('\n', ' ');
  auto* row = new QListWidgetItem(text);
  row->setSizeHint(QSize(QFontMetrics(list_->font()).horizontalAdvance(text) + 4, rowHeight_));
  list_->addItem(row);
}

void QtListBoxPeer::ItemsReplaced(const std::vector<std::string>& items) {
  list_->setUpdatesEnabled(false);  // one redraw for the whole text
  list_->clear();
  // Appending in order keeps each list row at the same index as its item.
  for (const auto& item : items) append(item);
  list_->setUpdatesEnabled(true);
}

void QtListBoxPeer::ItemAdded(const std::string& item) { append(item); }
