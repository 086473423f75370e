// SPDX-License-Identifier: Apache-2.0
// Message processing, the quit request, the error display and the hand-off.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "net/EIdException.h"
#include "support/HeadlessApp.h"

namespace {

// Drives the application object through an in-memory backend, so no window or real message queue
// is needed. Work is posted to the backend and runs when the test calls ProcessMessages or Run;
// the tests then check order, counts and recorded error boxes. The threaded tests use a second
// thread to post or hand off work while the test's own thread acts as the UI thread.
TEST(Application, ProcessMessagesRunsEverythingAndKeepsGoingAfterQuit) {
  HeadlessApp h;
  std::vector<int> order;
  h.backend->Post([&] {
    order.push_back(1);
    h.backend->Post([&] { order.push_back(3); });  // posted while processing
  });
  h.app->Terminate();
  h.backend->Post([&] { order.push_back(2); });
  h.app->ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(h.app->Terminated());
}

TEST(Application, RunStopsAsSoonAsTheQuitRequestIsTaken) {
  HeadlessApp h;
  int before = 0, after = 0;
  h.backend->Post([&] { ++before; });
  h.backend->Post([&] {
    h.app->Terminate();
    // Run takes the quit request before reaching this message, so after is still 0 when Run
    // returns. The later ProcessMessages call raises it to 1.
    h.backend->Post([&] { ++after; });  // queued behind the quit request
  });
  h.app->Run();
  EXPECT_TRUE(h.app->Terminated());
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 0);
  h.app->ProcessMessages();  // it was waiting, not lost
  EXPECT_EQ(after, 1);
}

// The in-memory backend, with the waits of Run counted and the first one
// made visible to another thread.
class WatchedBackend : public HeadlessBackend {
 public:
  // The lock is released before the base class wait; holding it there would block waits() and
  // waitUntilRunWaits() for as long as Run sleeps.
  void WaitForMessage() override {
    {
      std::lock_guard lock(mutex_);
      ++waits_;
    }
    waiting_.notify_all();
    HeadlessBackend::WaitForMessage();
  }
  // The count never goes back down, so a caller arriving after the first wait began returns at
  // once and cannot miss the notification.
  void waitUntilRunWaits() {
    std::unique_lock lock(mutex_);
    waiting_.wait(lock, [this] { return waits_ > 0; });
  }
  int waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable waiting_;
  int waits_ = 0;
};

TEST(Application, RunWaitsForMessagesPostedWhileItRuns) {
  WatchedBackend* backend = nullptr;
  TApplication app(
      [&backend](TApplication&) {
        auto made = std::make_unique<WatchedBackend>();
        // The application receives ownership of the backend; this raw pointer is for observing it
        // and is valid only while the application keeps it.
        backend = made.get();
        return made;
      },
      "Quorvel");
  std::atomic<int> ran{0};
  std::thread poster([&] {
    backend->waitUntilRunWaits();  // nothing is queued: Run waits
    backend->Post([&] {
      ++ran;
      app.Terminate();
    });
  });
  app.Run();
  poster.join();
  EXPECT_EQ(ran, 1);
  // One wait, ended by the post: a wait that returned at once would have
  // been entered again and again while nothing was queued.
  EXPECT_EQ(backend->waits(), 1);
}

// Each exception is caught per message, so two failures give two boxes and the third message still
// runs. The second text gains a full stop on display.
TEST(Application, FailingHandlerGoesToTheErrorDisplayAndProcessingGoesOn) {
  HeadlessApp h("Quorvel");
  bool later = false;
  h.backend->Post([] { throw EIdCouldNotBindSocket(); });
  h.backend->Post([] { throw Exception("Port in use"); });
  h.backend->Post([&] { later = true; });
  h.app->ProcessMessages();
  ASSERT_EQ(h.backend->ErrorBoxes.size(), 2u);
  EXPECT_EQ(h.backend->ErrorBoxes[0].caption, "Quorvel");
  EXPECT_EQ(h.backend->ErrorBoxes[0].text,
            "Could not bind socket. Address and port are already in use.");
  EXPECT_EQ(h.backend->ErrorBoxes[1].text, "Port in use.");
  EXPECT_TRUE(later);
}

// The rows show a stop added after a letter, a digit or a question mark, so "why?" becomes
// "why?.". Text ending in a stop, an exclamation mark, a space or a line break is unchanged, and
// empty text stays empty.
TEST(Application, ErrorDisplayFullStopRule) {
  struct Row {
    std::string message, shown;
  } rows[] = {
      {"ends.", "ends."}, {"ends!", "ends!"},    {"ends ", "ends "}, {"line\r\n", "line\r\n"},
      {"ends", "ends."},  {"code 7", "code 7."}, {"why?", "why?."},  {"", ""}};
  for (const auto& row : rows)
    EXPECT_EQ(TApplication::ErrorDisplayText(row.message), row.shown) << row.message;
}

TEST(Application, TitleFromProgramFile) {
  EXPECT_EQ(TApplication::TitleFromProgramFile("C:\\Tools\\Quorvel.exe"), "Quorvel");
  EXPECT_EQ(TApplication::TitleFromProgramFile("QUORVEL.EXE"), "Quorvel");
  EXPECT_EQ(TApplication::TitleFromProgramFile("/usr/bin/Quorvel"), "Quorvel");
  // The directory goes first, then everything from the first dot of the file name, leaving
  // "qUORVEL". The first letter keeps its case and the rest become lower case.
  EXPECT_EQ(TApplication::TitleFromProgramFile("/opt/my.dir/qUORVEL.check.bin"), "quorvel");
}

TEST(HandOff, RunsOnTheUiThreadAndCarriesFailuresBack) {
  HeadlessApp h;
  auto uiThread = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> caught{false};
  std::thread worker([&] {
    h.app->HandOffs().Synchronize([&] { ranOn = std::this_thread::get_id(); });
    try {
      // The exception is thrown on the UI thread but surfaces in the worker's Synchronize call,
      // which is why no error box is recorded.
      h.app->HandOffs().Synchronize([] { throw EIdException("from the handler"); });
    } catch (const EIdException& e) {
      caught = std::string(e.what()) == "from the handler";
    }
  });
  // The hand-offs run only when the UI thread processes messages.
  ASSERT_TRUE(h.pumpUntil([&] { return caught.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, uiThread);
  EXPECT_TRUE(h.backend->ErrorBoxes.empty());
}

TEST(HandOff, CallFromTheUiThreadRunsDirectly) {
  HeadlessApp h;
  int ran = 0;
  // No messages are processed in this test, so a queued call would leave ran at 0.
  h.app->HandOffs().Synchronize([&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

}  // namespace
