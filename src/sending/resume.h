#pragma once

#include <QDateTime>
#include <map>
#include <optional>
#include <vector>

#include "sending/send_log.h"

// What earlier runs already did with the rows about to be sent, found in
// their logs: a run resumed after a crash or a stop skips what went out.
namespace resume {

// A row about to be sent, by its keys (send_log::row_key, recipients_key).
struct Row {
  send_log::Key key;
  std::optional<send_log::Key> recipients;  // none without any address
};

struct Match {
  QString status;       // the logged status; empty: handed over, never confirmed
  bool edited = false;  // matched by its recipients only: a cell changed since
};

struct Earlier {
  std::map<std::size_t, Match> matched;  // index into the rows -> what was logged for it
  int unconfirmed = 0;
  int edited = 0;
  QDateTime latest_run;  // the start of the latest run that matched
};

// Pairs the rows with the logged hand-overs (those of the run's subject), in
// two passes, each pairing the k-th row with the k-th hand-over of the same
// key: first by the whole row's key; then, among the rows left, by their
// recipients. Nothing when no row matches.
std::optional<Earlier> match(const std::vector<Row>& rows, const std::vector<send_log::HandedOver>& logged);

}  // namespace resume
