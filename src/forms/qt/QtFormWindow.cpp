// SPDX-License-Identifier: Apache-2.0
#include "forms/qt/QtFormWindow.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "forms/Application.h"
#include "forms/TForm.h"
#include "sys/CodePage.h"

QFont QtFormWindow::ToQFont(const FontDescription& font) {
  QFont qfont(QString::fromStdString(font.name));
  // Where the design font is missing, the closest sans-serif stands in.
  qfont.setStyleHint(QFont::SansSerif);
  qfont.setPixelSize(std::max(1, std::abs(font.height)));
  qfont.setBold(font.bold);
  return qfont;
}

int QtFormWindow::MeasureTextHeight(const FontDescription& font) {
  return QFontMetrics(ToQFont(font)).height();
}

// The caption bar carries the system menu and the close button always, the
// other two buttons as the description says.
static Qt::WindowFlags windowFlagsFor(const FormDescription& design) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (design.minimizeButton) flags |= Qt::WindowMinimizeButtonHint;
  if (design.maximizeButton) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

QtFormWindow::QtFormWindow(TApplication& application, TForm& form, const FormDescription& design,
                           std::optional<int> pixelsPerInch)
    : QWidget(nullptr, windowFlagsFor(design)), application_(application), form_(form) {
  int ppi = pixelsPerInch.value_or(
      static_cast<int>(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInch())));
  scaled_ = scaleForm(design, ppi, MeasureTextHeight);
  setWindowTitle(QString::fromStdString(sys::codePageToUtf8(design.caption)));
  setFont(ToQFont(scaled_.description.font));
  // The window's own place and outer size are never scaled.
  move(design.left, design.top);
  resize(design.width, design.height);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(false);
  scroll_->setFocusPolicy(Qt::NoFocus);  // Tab moves between the elements only
  canvas_ = new QWidget;
  QPalette palette = canvas_->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));  // button face
  canvas_->setPalette(palette);
  canvas_->setAutoFillBackground(true);
  scroll_->setWidget(canvas_);
  scroll_->setGeometry(rect());
}

const ElementDescription& QtFormWindow::Element(const std::string& name) const {
  for (const auto& element : scaled_.description.elements)
    if (element.name == name) return element;
  throw std::logic_error("no element " + name);
}

QFont QtFormWindow::FontFor(const ElementDescription& element) const {
  return element.font ? ToQFont(*element.font) : ToQFont(scaled_.description.font);
}

void QtFormWindow::Place(QWidget* widget, const ElementDescription& element) {
  widget->setParent(canvas_);
  widget->setGeometry(element.left, element.top, element.width, element.height);
  if (element.anchors.right || element.anchors.bottom) anchored_.push_back({widget, element});
  if (element.tabOrder == 0) firstFocus_ = widget;
}

void QtFormWindow::ElementsCreated() {
  // Anchored edges keep the distances they have now, at creation.
  QSize client = size();
  for (auto& a : anchored_) {
    a.rightMargin = client.width() - (a.element.left + a.element.width);
    a.bottomMargin = client.height() - (a.element.top + a.element.height);
  }
  Relayout();
}

void QtFormWindow::Relayout() {
  scroll_->setGeometry(rect());
  // The content scrolls once the client is smaller than the labels and buttons.
  extent_ = QSize(0, 0);
  for (QWidget* child : canvas_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    bool isAnchored = false;
    for (const auto& a : anchored_) isAnchored = isAnchored || a.widget == child;
    if (!isAnchored)
      extent_ =
          extent_.expandedTo(QSize(child->geometry().right() + 1, child->geometry().bottom() + 1));
  }
  QSize viewport = scroll_->maximumViewportSize();
  bool horizontal = viewport.width() < extent_.width();
  bool vertical = viewport.height() < extent_.height();
  scroll_->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn
                                                   : Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  QSize visible = viewport;
  if (vertical) visible.rwidth() -= scroll_->verticalScrollBar()->sizeHint().width();
  if (horizontal) visible.rheight() -= scroll_->horizontalScrollBar()->sizeHint().height();
  canvas_->resize(visible.expandedTo(extent_));
  for (const auto& a : anchored_) {
    int width = a.element.anchors.right ? visible.width() - a.rightMargin - a.element.left
                                        : a.element.width;
    int height = a.element.anchors.bottom ? visible.height() - a.bottomMargin - a.element.top
                                          : a.element.height;
    a.widget->setGeometry(a.element.left, a.element.top, std::max(0, width), std::max(0, height));
  }
}

void QtFormWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout();
  KeepOuterSize();
}

void QtFormWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  KeepOuterSize();
}

void QtFormWindow::KeepOuterSize() {
  // The designed size is the frame's. An X11 window manager tells the frame
  // only after the window is mapped, when it reparents it; the client is then
  // shrunk once, for each new set of frame margins.
  if (!isVisible() || windowState() != Qt::WindowNoState) return;
  QRect frame = frameGeometry(), client = geometry();
  QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                   frame.right() - client.right(), frame.bottom() - client.bottom());
  if (margins == appliedMargins_) return;
  // The anchored edges were measured against a client area as large as the
  // whole window; the frame takes its share from that distance.
  int narrower =
      margins.left() + margins.right() - appliedMargins_.left() - appliedMargins_.right();
  int lower = margins.top() + margins.bottom() - appliedMargins_.top() - appliedMargins_.bottom();
  for (auto& a : anchored_) {
    a.rightMargin -= narrower;
    a.bottomMargin -= lower;
  }
  appliedMargins_ = margins;
  const FormDescription& design = scaled_.description;
  resize(design.width - margins.left() - margins.right(),
         design.height - margins.top() - margins.bottom());
}

void QtFormWindow::closeEvent(QCloseEvent* event) {
  event->ignore();  // closing posts the quit request; the window stays until the end
  application_.RunHandler([this] { form_.Close(); });
}

void QtFormPeer::Show() {
  window_->show();
  if (window_->firstFocus_) window_->firstFocus_->setFocus();
  window_->KeepOuterSize();  // where the frame is known at once
}
