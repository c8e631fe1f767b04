#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <vector>

class CorvanaApp;

// Puts a long list into the main window's grid a step at a time, so that the
// window is on screen and keeps painting while a large saved list comes back;
// the grid's caption counts the rows in.
class GridFill : public QObject {
  Q_OBJECT

 public:
  // Rows put in per turn of the event loop: about 10 ms of work.
  static inline int ROWS_PER_STEP = 2000;

  GridFill(CorvanaApp* window, std::vector<QStringList> rows);
  ~GridFill() override;

  // The first step once the event loop runs.
  void start();
  // The rows not yet in, at once (before anything reads the grid).
  void finish_now();
  bool done() const { return next_ >= rows_.size(); }

 signals:
  void finished();

 private:
  void put(std::size_t count);
  void show_count();

  CorvanaApp* window_;
  std::vector<QStringList> rows_;
  std::size_t next_ = 0;
  QString caption_;  // the caption as it was before the fill
  QTimer timer_;
};
