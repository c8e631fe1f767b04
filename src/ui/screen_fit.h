#pragma once

#include <QSize>

class QWidget;

// Windows that fit the screen they open on: never larger than its available
// area (the screen less the taskbar), never partly off it.
namespace screen_fit {

// `wanted`, shrunk to the available area of the screen the window is on (or
// will open on) when that area is smaller.
QSize first_size(const QWidget* window, QSize wanted);

// Shrinks the window, frame included, to the available area of its screen
// when it is larger, and moves it fully inside that area, centred on `over`
// when given (as far as the area allows), else on the area itself.
void place(QWidget* window, const QWidget* over = nullptr);

}  // namespace screen_fit
