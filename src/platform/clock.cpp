#include "platform/clock.h"

#include <QThread>

namespace wall_clock {

namespace {
Scripted* scripted = nullptr;
}  // namespace

QDateTime now() { return scripted ? scripted->current : QDateTime::currentDateTime(); }

void pause(int milliseconds) {
  if (scripted) {
    scripted->pauses.push_back(milliseconds);
    scripted->current = scripted->current.addMSecs(std::max(milliseconds, 0));
    return;
  }
  if (milliseconds > 0) QThread::msleep(static_cast<unsigned long>(milliseconds));
}

Scripted::Scripted(QDateTime start) : current(std::move(start)), previous_(scripted) { scripted = this; }

Scripted::~Scripted() { scripted = previous_; }

}  // namespace wall_clock
