#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <optional>
#include <vector>

#include "ui/workspace_file.h"

class CorvanaApp;
class GridFill;

// Keeps the main window's working state between runs: restored from the
// workspace file at start, saved a moment after each change (the file is
// written off the GUI thread) and once more when the window closes.
namespace workspace {

// The window's working state as plain data.
workspace_file::Workspace capture(const CorvanaApp* window);

// Puts a kept working state into the window; a kept composer is built anew
// (the window's composer maker must be set).
void restore(CorvanaApp* window, const workspace_file::Workspace& kept);

class Keeper : public QObject {
  Q_OBJECT

 public:
  // How long after a change the state is saved.
  static inline int SAVE_DELAY_MS = 1000;

  Keeper(CorvanaApp* window, QString file);
  ~Keeper() override;

  // A saved file larger than this is read off the GUI thread, with the
  // window on screen; a list longer than this many rows fills the grid a
  // step at a time.
  static inline qint64 READ_AT_ONCE_BYTES = 2 * 1024 * 1024;
  static inline int ROWS_AT_ONCE = 5000;

  // Restores the kept state (a damaged file is set aside, with a warning),
  // then saves after every change and when the window closes. A large state
  // comes back after this returns: the window waits for it, its controls
  // off and the grid's caption counting the rows in.
  void start();

  // The kept state still coming back (tests).
  bool restoring() const { return restoring_; }

  // Saves at once and waits for the write; false with `why` on failure.
  bool save_now(QString* why = nullptr);

  // Waits until the writes under way are done (tests).
  void wait_for_writes();

 private:
  void take_read_off_thread();
  void take(workspace_file::Loaded loaded);
  void fill_grid(std::vector<QStringList> rows);
  void end_restoring();
  void finish_restoring_now();
  void save_soon();
  void write_in_background();
  void report_failure(const QString& why);
  bool confirm_close();

  CorvanaApp* window_;
  QString file_;
  QTimer timer_;
  QThreadPool writer_;  // one thread: writes land in the order they were made
  bool enabled_ = true;
  bool failure_shown_ = false;
  bool restoring_ = false;
  std::optional<workspace_file::Loaded> read_off_thread_;  // set by the reader, taken here
  QString caption_;  // the grid's caption while nothing is coming back
  GridFill* fill_ = nullptr;
};

}  // namespace workspace
