// The baseline for the start-up benchmark: a bare Qt 6 window of the same
// size, shown and nothing else.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle("Check UDP-Port 8014 forwarding");
  window.setGeometry(363, 120, 306, 274);
  window.show();
  return application.exec();
}
