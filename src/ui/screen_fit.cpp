#include "ui/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace screen_fit {

namespace {

const QScreen* screen_of(const QWidget* window, const QWidget* over) {
  if (over && over->screen()) return over->screen();
  if (window->screen()) return window->screen();
  return QGuiApplication::primaryScreen();
}

}  // namespace

QSize first_size(const QWidget* window, QSize wanted) {
  const QScreen* screen = screen_of(window, nullptr);
  return screen ? wanted.boundedTo(screen->availableGeometry().size()) : wanted;
}

void place(QWidget* window, const QWidget* over) {
  const QScreen* screen = screen_of(window, over);
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = window->frameGeometry(), inner = window->geometry();
  const QMargins decoration(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                            frame.bottom() - inner.bottom());
  const QSize room = area.marginsRemoved(decoration).size();
  window->resize(window->size().boundedTo(room).expandedTo(window->minimumSize()));
  QRect placed(QPoint(), window->size().grownBy(decoration));
  placed.moveCenter(over ? over->frameGeometry().center() : area.center());
  placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() - placed.width() + 1)));
  placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() - placed.height() + 1)));
  window->move(placed.topLeft());
}

}  // namespace screen_fit
