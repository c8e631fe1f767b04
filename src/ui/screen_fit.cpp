#include "ui/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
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

// The frame drawn around the window, when the window manager has drawn one.
QMargins drawn_frame(const QWidget* window) {
  const QRect frame = window->frameGeometry(), inner = window->geometry();
  return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                  frame.bottom() - inner.bottom());
}

// Places the window again, on its first move or resize once a frame is drawn
// around it, when it does not fit with that frame: a window manager
// reparents a window into its frame only after the window is shown, so its
// first place counted an assumed frame.
class PlaceWhenFramed : public QObject {
 public:
  static inline const QString NAME = QStringLiteral("brevantis_place_when_framed");

  PlaceWhenFramed(QWidget* window, const QWidget* over) : QObject(window), window_(window), over_(over) {
    setObjectName(NAME);
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        !drawn_frame(window_).isNull()) {
      window_->removeEventFilter(this);
      deleteLater();
      // Moved only when the frame drawn is larger than the one assumed; not
      // from inside the window system's own move.
      const QScreen* screen = screen_of(window_, over_);
      if (screen && !screen->availableGeometry().contains(window_->frameGeometry()))
        QMetaObject::invokeMethod(
            window_, [window = window_, over = over_] { place(window, over); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
  QPointer<const QWidget> over_;
};

}  // namespace

QMargins frame_of(const QWidget* window) {
  const QMargins drawn = drawn_frame(window);
  return drawn.isNull() ? ASSUMED_FRAME : drawn;
}

QSize first_size(const QWidget* window, QSize wanted) {
  const QScreen* screen = screen_of(window, nullptr);
  if (!screen) return wanted;
  return wanted.boundedTo(screen->availableGeometry().marginsRemoved(frame_of(window)).size());
}

void place(QWidget* window, const QWidget* over) {
  const QScreen* screen = screen_of(window, over);
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const bool framed = !drawn_frame(window).isNull();
  const QMargins decoration = frame_of(window);
  const QSize room = area.marginsRemoved(decoration).size();
  window->resize(window->size().boundedTo(room).expandedTo(window->minimumSize()));
  QRect placed(QPoint(), window->size().grownBy(decoration));
  placed.moveCenter(over ? over->frameGeometry().center() : area.center());
  placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() - placed.width() + 1)));
  placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() - placed.height() + 1)));
  // A top-level window's position is its frame's corner, one drawn later too.
  window->move(placed.topLeft());
  if (!framed && window->isVisible() &&
      !window->findChild<QObject*>(PlaceWhenFramed::NAME, Qt::FindDirectChildrenOnly))
    new PlaceWhenFramed(window, over);
}

}  // namespace screen_fit
