#pragma once

#include <QMargins>
#include <QSize>

class QWidget;

// Windows that fit the screen they open on: never larger than its available
// area (the screen less the taskbar), frame included, never partly off it.
namespace screen_fit {

// The frame a window is taken to have while the window manager has not drawn
// its own yet (before the window is first shown, and for a moment after): a
// title bar and borders as Windows draws them at 100 %, larger than most.
inline constexpr QMargins ASSUMED_FRAME{8, 31, 8, 8};

// The window's frame: the one drawn around it once known, else ASSUMED_FRAME.
QMargins frame_of(const QWidget* window);

// `wanted`, shrunk so that the window with its frame fits the available area
// of the screen the window is on (or will open on) when that area is smaller.
QSize first_size(const QWidget* window, QSize wanted);

// Shrinks the window, frame included, to the available area of its screen
// when it is larger, and moves it fully inside that area, centred on `over`
// when given (as far as the area allows), else on the area itself. Placed
// while its frame is not known yet, it is placed once more when the window
// manager has drawn the frame.
void place(QWidget* window, const QWidget* over = nullptr);

}  // namespace screen_fit
