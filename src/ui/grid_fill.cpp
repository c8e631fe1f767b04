#include "ui/grid_fill.h"

#include <QLabel>
#include <QLocale>
#include <QTableWidget>
#include <algorithm>
#include <utility>

#include "ui/giaodien.h"

GridFill::GridFill(CorvanaApp* window, std::vector<QStringList> rows)
    : QObject(window), window_(window), rows_(std::move(rows)), caption_(window->grid_caption->text()) {
  timer_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, [this] { put(static_cast<std::size_t>(std::max(1, ROWS_PER_STEP))); });
}

GridFill::~GridFill() = default;

void GridFill::start() {
  window_->tree->setRowCount(0);
  show_count();
  timer_.start();
}

void GridFill::put(std::size_t count) {
  const std::size_t end = std::min(rows_.size(), next_ + count);
  giaodien::append_grid_rows(window_->tree, rows_, next_, end);
  next_ = end;
  show_count();
  if (!done()) return;
  timer_.stop();
  window_->grid_caption->setText(caption_);
  rows_ = {};
  emit finished();
}

void GridFill::finish_now() {
  if (!done()) put(rows_.size() - next_);
}

void GridFill::show_count() {
  const QLocale vietnamese(QLocale::Vietnamese, QLocale::Vietnam);
  window_->grid_caption->setText(caption_ + QStringLiteral(" đang mở %1 / %2 dòng…")
                                                .arg(vietnamese.toString(static_cast<qulonglong>(next_)),
                                                     vietnamese.toString(static_cast<qulonglong>(rows_.size()))));
}
