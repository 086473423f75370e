// SPDX-License-Identifier: Apache-2.0
// Baselines for the start-up benchmark: a bare Qt 6 window of the same size,
// shown and nothing else; with --text it also shows one line of text, which
// is what makes a program load its fonts.

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle("Check UDP-Port 8014 forwarding");
  window.setGeometry(363, 120, 306, 274);
  if (argc > 1 && std::strcmp(argv[1], "--text") == 0)
    (new QLabel("Checks if UDP Port 8014 data from", &window))->move(10, 5);
  window.show();
  return application.exec();
}
