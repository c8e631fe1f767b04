#include "platform/clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace wall_clock {

namespace {
Scripted* scripted = nullptr;
}  // namespace

QDateTime now() { return scripted ? scripted->current : QDateTime::currentDateTime(); }

void pause(int milliseconds, const std::function<bool()>& interrupted) {
  if (scripted) {
    scripted->pauses.push_back(milliseconds);
    scripted->current = scripted->current.addMSecs(std::max(milliseconds, 0));
    QCoreApplication::processEvents();
    if (scripted->on_pause) scripted->on_pause(milliseconds);
    return;
  }
  if (!QCoreApplication::instance()) {
    // No event loop to keep alive.
    if (milliseconds > 0) QThread::msleep(static_cast<unsigned long>(milliseconds));
    return;
  }
  QCoreApplication::processEvents();
  if (milliseconds <= 0) return;
  const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
  // The timer only wakes the wait below. One that fired before the deadline
  // (Windows' precise timers may) is armed again with the time left, so the
  // wait never sleeps on until some unrelated event comes.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  for (;;) {
    if (interrupted && interrupted()) return;
    const qint64 left = deadline.remainingTime();
    if (left <= 0) return;
    if (!wake.isActive()) wake.start(static_cast<int>(std::min<qint64>(left, INT_MAX)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

Scripted::Scripted(QDateTime start) : current(std::move(start)), previous_(scripted) { scripted = this; }

Scripted::~Scripted() { scripted = previous_; }

}  // namespace wall_clock
