// SPDX-License-Identifier: Apache-2.0
// The main window on real Qt widgets (offscreen platform).

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include "app/frmQuorvel.h"
#include "forms/Application.h"
#include "forms/qt/QtBackend.h"
#include "forms/qt/QtFormWindow.h"
#include "net/EIdException.h"
#include "support/ServiceProcess.h"
#include "support/UdpSender.h"

namespace {

// The application and window, as the program makes them, at a given resolution.
struct Window {
  std::unique_ptr<TApplication> app;
  std::unique_ptr<TForm1> form;
  QtFormWindow* window;

  explicit Window(int pixelsPerInch = 120) {
    app = std::make_unique<TApplication>(
        [pixelsPerInch](TApplication& application) {
          return std::make_unique<QtBackend>(application, QtBackend::Options{pixelsPerInch});
        },
        "Quorvel");
    form = std::make_unique<TForm1>(*app);
    window = &static_cast<QtFormPeer*>(form->Peer())->Window();
  }
  template <typename T>
  T* find(const char* name) const {
    return window->findChild<T*>(name);
  }
  QStringList rows() const {
    QStringList texts;
    auto* list = find<QListWidget>("ListBox1");
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
  }
};

// Offscreen Qt on Debian draws "MS Sans Serif" with DejaVu Sans, whose line
// ("0" and all) is 15 pixels high at 13 pixels (120 ppi) and 11 at 10 (96
// ppi): the design's values scale by 15/16 and 11/16, rounded half away from
// zero. Worked out by hand and written out, not asked of the code under test.
struct Expected {
  QRect button;
  QPoint listTopLeft;
  QPoint statusTopLeft;
  int statusPixelSize;
  int itemHeight;
};
const Expected kAt120{QRect(19, 47, 70, 23), QPoint(5, 84), QPoint(28, 9), 12, 15};
const Expected kAt96{QRect(14, 34, 51, 18), QPoint(3, 62), QPoint(21, 7), 9, 11};

// The values above hold for that font only.
void requireDejaVuSans() {
  QFont font("MS Sans Serif");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(13);
  QCOMPARE(QFontInfo(font).family(), QString("DejaVu Sans"));
}

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void geometryAtTheDesignResolution() {
    Window w(120);
    w.form->Show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window));
    QCOMPARE(w.window->windowTitle(), QString("Check UDP-Port 8014 forwarding"));
    // Position and size are those of the outer frame.
    QCOMPARE(w.window->frameGeometry(), QRect(363, 120, 306, 274));
    QVERIFY(!(w.window->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w.window->windowFlags() & Qt::WindowCloseButtonHint);
    // Every element sits where the design puts it, scaled by the height of
    // "0" over 16; the list's right and bottom edges follow the client area.
    requireDejaVuSans();
    QCOMPARE(w.find<QWidget>("Button1")->geometry(), QRect(kAt120.button));
    QCOMPARE(w.find<QWidget>("ListBox1")->pos(), kAt120.listTopLeft);
    QVERIFY(!w.window->findChild<QScrollArea*>()->horizontalScrollBar()->isVisible());
    QCOMPARE(w.find<QWidget>("lbInfo")->pos(), kAt120.statusTopLeft);
  }

  void titleBarButtonsFollowTheDescription() {
    Window w;
    FormDescription design = TForm1::Form1Description();
    design.minimizeButton = true;
    design.maximizeButton = true;
    QtFormWindow both(*w.app, *w.form, design, 120);
    QVERIFY(both.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(both.windowFlags() & Qt::WindowMaximizeButtonHint);
    design.maximizeButton = false;
    QtFormWindow minimizeOnly(*w.app, *w.form, design, 120);
    QVERIFY(minimizeOnly.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(minimizeOnly.windowFlags() & Qt::WindowMaximizeButtonHint));
  }

  void scaledAtLowerResolution() {
    Window design(120), low(96);
    requireDejaVuSans();
    QCOMPARE(low.find<QWidget>("Button1")->geometry(), QRect(kAt96.button));
    QCOMPARE(low.find<QWidget>("ListBox1")->pos(), kAt96.listTopLeft);
    QCOMPARE(low.find<QLabel>("lbInfo")->font().pixelSize(), kAt96.statusPixelSize);
    QCOMPARE(low.window->size(), QSize(306, 274));
    QVERIFY(low.find<QWidget>("Button1")->width() < design.find<QWidget>("Button1")->width());
    QVERIFY(low.find<QLabel>("lbInfo")->font().pixelSize() <
            design.find<QLabel>("lbInfo")->font().pixelSize());
  }

  void labelsSizeToTheirTextAndTheHintCoversTheStatusLine() {
    Window w;
    w.form->Show();
    auto* info = w.find<QLabel>("lbInfo");
    auto* hint = w.find<QLabel>("lbHinweise");
    QFontMetrics metrics(info->font());
    QCOMPARE(info->size(),
             QSize(metrics.horizontalAdvance(' '), metrics.height()));  // empty: one blank
    QVERIFY(info->font().bold());
    QCOMPARE(info->palette().color(QPalette::WindowText), QColor(Qt::red));
    QVERIFY(hint->autoFillBackground());
    QVERIFY(hint->geometry().contains(info->geometry()));
    auto siblings = info->parentWidget()->children();
    QVERIFY(siblings.indexOf(hint) > siblings.indexOf(info));  // drawn later, so on top
    QCOMPARE(hint->height(), 2 * QFontMetrics(hint->font()).height());

    w.form->lbInfo->SetCaption("All is configured properly");
    QCOMPARE(info->width(), metrics.horizontalAdvance("All is configured properly"));
    QTest::qWait(20);
    PaintCounter counter;
    info->installEventFilter(&counter);
    QSize size = info->size();
    w.form->lbInfo->SetCaption("All is configured properly");
    QTest::qWait(20);
    QCOMPARE(counter.paints, 0);
    QCOMPARE(info->size(), size);
  }

  void enterSpaceAndTab() {
    Window w;
    int clicks = 0;
    w.form->Button1->OnClick = [&](TObject*) { ++clicks; };
    w.form->Show();
    QApplication::setActiveWindow(w.window);
    QVERIFY(QTest::qWaitForWindowActive(w.window));
    auto* button = w.find<QPushButton>("Button1");
    QTRY_COMPARE(QApplication::focusWidget(), button);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Enter);
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(clicks, 3);
    QTest::keyClick(button, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.find<QWidget>("ListBox1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button);
  }

  void listRows() {
    Window w;
    w.form->prompt("first\r\nsecond");
    QCOMPARE(w.rows().size(), 1);
    w.form->ListBox1->SetText("a\r\nb\r\n");
    QCOMPARE(w.rows(), QStringList({"a", "b"}));
    auto* list = w.find<QListWidget>("ListBox1");
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    requireDejaVuSans();
    QCOMPARE(list->visualItemRect(list->item(0)).height(), kAt120.itemHeight);
  }

  void resizingKeepsElementsAndAnchorsTheList() {
    Window w;
    w.form->Show();
    auto* list = w.find<QWidget>("ListBox1");
    auto* button = w.find<QWidget>("Button1");
    QRect buttonBefore = button->geometry(), listBefore = list->geometry();
    QSize clientBefore = w.window->size();
    w.window->resize(400, 350);
    QCOMPARE(button->geometry(), buttonBefore);
    QCOMPARE(list->width(), listBefore.width() + 400 - clientBefore.width());
    QCOMPARE(list->height(), listBefore.height() + 350 - clientBefore.height());
    w.window->resize(200, 274);  // narrower than the labels and the button
    auto* scroll = w.window->findChild<QScrollArea*>();
    QVERIFY(scroll->horizontalScrollBar()->isVisible());
  }

  void errorBoxCaptionIconAndText() {
    Window w;
    w.form->Show();
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButtons buttons;
    QTimer::singleShot(50, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      format = box->textFormat();
      buttons = box->standardButtons();
      box->button(QMessageBox::Ok)->click();
    });
    w.app->ShowException(EIdException("<b>Port</b> 8014 is taken"));
    QCOMPARE(title, QString("Quorvel"));
    QCOMPARE(text, QString("<b>Port</b> 8014 is taken."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }

  // These bind UDP port 8014.
  void closingDuringACheck() {
    Window w;
    w.form->ServiceAddress = "127.0.0.1:1";
    w.form->Show();
    QTimer::singleShot(0, [&] { w.window->close(); });  // handled by the check's first pumping
    QTest::mouseClick(w.find<QPushButton>("Button1"), Qt::LeftButton);
    QVERIFY(w.app->Terminated());
    QCOMPARE(w.form->lbInfo->Caption(), std::string("Error: no UDP data received"));
    QVERIFY(!w.form->IdUDP->Active());
    QVERIFY(w.window->isVisible());  // stays until the program ends
  }

  // A listener thread waits for its hand-off while a message box runs its own
  // loop: the read event runs there, so the row and the status line show
  // behind the open box, and the thread is free again before OK is pressed.
  void datagramWhileTheErrorBoxIsOpen() {
    Window w;
    w.form->Show();
    w.form->IdUDP->SetActive(true);
    UdpSender sender;
    bool sent = false, rowWhileOpen = false;
    int ticks = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (!sent) {
        sender.send("datagram", 8014);
        sent = true;
      }
      rowWhileOpen = w.rows().size() == 1;
      // Pressed after a few seconds without the row too, so that the test fails, not hangs.
      if (rowWhileOpen || ++ticks > 500) box->button(QMessageBox::Ok)->click();
    });
    poll.start(10);
    w.app->ShowException(EIdException("Port 8014 is taken"));
    poll.stop();
    QVERIFY(sent);
    QVERIFY(rowWhileOpen);
    QCOMPARE(w.form->lbInfo->Caption(), std::string("All is configured properly"));
    w.form->IdUDP->SetActive(false);
    QStringList rows = w.rows();
    QCOMPARE(rows.size(), 1);  // delivered once, not again by the switch-off
    QCOMPARE(rows[0], QString("(127.0.0.1:%1)  UDP message received").arg(sender.port()));
  }

  void wholeCheckAgainstTheBundledService() {
    ServiceProcess service({"--listen", "127.0.0.1:0"});
    Window w;
    w.form->ServiceAddress = "127.0.0.1:" + std::to_string(service.port());
    w.form->Show();
    QTest::keyClick(w.find<QPushButton>("Button1"), Qt::Key_Return);
    QStringList rows = w.rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], QString("UDP datagram sent to 127.0.0.1:8014"));
    QVERIFY(QRegularExpression(R"(^\(127\.0\.0\.1:\d+\)  UDP message received$)")
                .match(rows[1])
                .hasMatch());
    QCOMPARE(w.find<QLabel>("lbInfo")->text(), QString("All is configured properly"));
    QCOMPARE(w.find<QLabel>("lbHinweise")->text(), QString(" "));
  }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
