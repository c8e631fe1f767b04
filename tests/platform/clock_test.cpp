#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include "platform/clock.h"

TEST(WallClock, ScriptedTimeMovesOnlyByPausesAndTheRealClockComesBack) {
  const QDateTime start(QDate(2026, 12, 15), QTime(9, 30));
  {
    wall_clock::Scripted scripted(start);
    wall_clock::pause(100);
    wall_clock::pause(0);
    EXPECT_EQ(wall_clock::now(), start.addMSecs(100));
    EXPECT_EQ(scripted.pauses, (std::vector<int>{100, 0}));
  }
  EXPECT_LT(qAbs(wall_clock::now().secsTo(QDateTime::currentDateTime())), 5);
}

// The real pause: the whole time even when other events wake the loop
// meanwhile, and no longer than it takes to see a stop request.
TEST(WallClock, APauseLastsItsTimeThroughOtherEventsAndEndsOnAStopRequest) {
  QTimer busy;  // wakes the loop again and again
  busy.start(1);
  QElapsedTimer elapsed;
  elapsed.start();
  wall_clock::pause(50);
  EXPECT_GE(elapsed.elapsed(), 50);

  bool stop = false;
  QTimer::singleShot(10, [&stop] { stop = true; });
  elapsed.restart();
  wall_clock::pause(600000, [&stop] { return stop; });
  EXPECT_TRUE(stop);
  EXPECT_LT(elapsed.elapsed(), 600000);
}
