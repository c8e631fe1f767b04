#pragma once

#include <QString>
#include <functional>

#include "platform/error.h"

class CorvanaApp;

// Sending the campaign: one mail of the user's mail program per waiting row
// of the recipient grid. (The namespace is not "send": the socket function of
// that name lives in the global namespace on every platform.)
namespace sending {

struct Options {
  int pause_ms = 100;  // after each mail handed over
  QString log_folder;  // where the run's log goes and earlier runs are looked for; empty: the default folder
  // For a caller without a screen: told the progress label's text each time
  // it changes, and the number of rows handled after each row (the progress
  // dialog is then open, so "Dừng" can be pressed from here).
  std::function<void(const QString& label)> progress_shown{};
  std::function<void(int rows_handled)> row_handled{};
  // Over the user's own account: the wait between the tries of a mail the
  // server put off.
  qint64 smtp_retry_ms = 60000;
};

// Sends every row whose status is "Chờ gửi" once the user has confirmed the
// run, and gives each row its outcome; everything it has to say goes into
// boxes, status cells and printed lines. While it runs a window-modal
// progress dialog shows how far it got and can stop it; a second call
// meanwhile does nothing. The window's side: the grid and the fields are
// read into a SendRun (send_run.h), whose outcomes are written back here.
void xu_ly_gui_email(CorvanaApp* main_window);
void xu_ly_gui_email(CorvanaApp* main_window, const Options& options);

// Why a test mail was not sent; the description is for the user.
class Error : public error::Error {
 public:
  using error::Error::Error;
};

// Sends grid row `row`'s mail (from 0) as a run would build it, but to
// `address` alone: no CC, the subject led by "[THỬ] ", never deferred. The
// row's status stays as it is; the run's log gets one line, its outcome
// "Gửi thử". Throws Error when the address is not plausible (before anything
// is created) or the mail could not be handed over.
void send_test_mail(CorvanaApp* main_window, int row, const QString& address, const Options& options = {});

// The position of the first grid column, from the left, whose header text is
// the given one; -1 when there is none.
int get_col_index_by_name(CorvanaApp* main_window, const QString& header_text);

}  // namespace sending
