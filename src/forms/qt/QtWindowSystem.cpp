// SPDX-License-Identifier: Apache-2.0
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>

#include "forms/Application.h"
#include "forms/WindowSystem.h"
#include "forms/qt/QtBackend.h"
#include "quorvel.xpm"
#include "sys/CodePage.h"

struct WindowSystem::State {
  State(int& argc, char** argv) : application(argc, argv) {}
  QApplication application;
};

namespace {
int& argumentCount(int argc) {
  // QApplication keeps a reference to the count for its whole life.
  static int count = argc;
  return count;
}
}  // namespace

WindowSystem::WindowSystem(int argc, char** argv) {
  // The window lays itself out in real pixels by its own scaling rule.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  state_ = std::make_unique<State>(argumentCount(argc), argv);
  QApplication::setWindowIcon(QIcon(QPixmap(quorvel_xpm)));
  title_ = TApplication::TitleFromProgramFile(argc > 0 ? argv[0] : "Quorvel");
}

WindowSystem::~WindowSystem() = default;

std::unique_ptr<MessageBackend> WindowSystem::CreateBackend(TApplication& application) {
  return std::make_unique<QtBackend>(application);
}

void WindowSystem::ShowStartupFailure(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, "Application Error",
                  QString::fromStdString(sys::codePageToUtf8(message)), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
