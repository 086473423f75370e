// SPDX-License-Identifier: Apache-2.0
#pragma once
// The top-level window of a form: scaled layout, a scrolling client area
// whose elements stay put, and elements anchored to the client's edges.

#include <QFont>
#include <QMargins>
#include <QWidget>
#include <optional>
#include <vector>

#include "forms/FormScaling.h"
#include "forms/WidgetPeers.h"

class QScrollArea;
class TApplication;
class TForm;

class QtFormWindow : public QWidget {
 public:
  QtFormWindow(TApplication& application, TForm& form, const FormDescription& design,
               std::optional<int> pixelsPerInch);

  const ScaledForm& Scaled() const { return scaled_; }
  const ElementDescription& Element(const std::string& name) const;
  QWidget* Canvas() const { return canvas_; }
  QFont FontFor(const ElementDescription& element) const;
  // Places a child at its scaled position; anchored edges follow the client area.
  void Place(QWidget* widget, const ElementDescription& element);
  void ElementsCreated();

  static QFont ToQFont(const FontDescription& font);
  static int MeasureTextHeight(const FontDescription& font);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  struct Anchored {
    QWidget* widget;
    ElementDescription element;
    int rightMargin = 0, bottomMargin = 0;
  };
  void Relayout();
  // Fits the client area so that the frame has the designed outer size.
  void KeepOuterSize();

  TApplication& application_;
  TForm& form_;
  ScaledForm scaled_;
  QScrollArea* scroll_;
  QWidget* canvas_;
  std::vector<Anchored> anchored_;
  QSize extent_;  // right and bottom edge of everything that is not anchored
  QWidget* firstFocus_ = nullptr;
  QMargins appliedMargins_;  // the frame margins the client size allows for
  friend class QtFormPeer;
};

class QtFormPeer : public FormPeer {
 public:
  explicit QtFormPeer(std::unique_ptr<QtFormWindow> window) : window_(std::move(window)) {}
  void ElementsCreated() override { window_->ElementsCreated(); }
  void Show() override;
  // The window stays on screen until the program ends.
  void Close() override {}
  QtFormWindow& Window() { return *window_; }

 private:
  std::unique_ptr<QtFormWindow> window_;
};
