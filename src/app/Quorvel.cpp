// Quorvel: the program. Starts the application, builds the main window and
// runs the message loop until the window is closed.

#include "quorvel.xpm"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>

#include "app/frmQuorvel.h"
#include "forms/Application.h"
#include "forms/qt/QtBackend.h"
#include "sys/CodePage.h"

int main(int argc, char** argv) {
  // The window lays itself out in real pixels by its own scaling rule.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication qtApplication(argc, argv);
  QApplication::setWindowIcon(QIcon(QPixmap(quorvel_xpm)));
  TApplication application(std::make_unique<QtBackend>(),
                           TApplication::TitleFromProgramFile(argc > 0 ? argv[0] : "Quorvel"));
  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>(application);
  } catch (const std::exception& failure) {
    QMessageBox box(QMessageBox::Critical, "Application Error",
                    QString::fromStdString(sys::codePageToUtf8(failure.what())), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
  }
  form->Show();
  application.Run();
  return 0;
}
