#include <gtest/gtest.h>

#include <QDateTime>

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
