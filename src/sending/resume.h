#pragma once

#include <QDateTime>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sending/send_log.h"

// What earlier runs already did with the rows about to be sent, found in
// their logs: a run resumed after a crash or a stop skips what went out.
namespace resume {

// A row about to be sent, by its keys (send_log::row_key, recipients_key).
struct Row {
  send_log::Key key;
  std::optional<send_log::Key> recipients;  // none without any address
  std::optional<send_log::Key> to;          // recipients_key of the To alone
};

struct Match {
  QString status;       // the logged status; empty: handed over, never confirmed
  bool edited = false;  // matched by its recipients only: a cell changed since
};

struct Earlier {
  std::map<std::size_t, Match> matched;  // index into the rows -> what was logged for it
  // Rows an earlier hand-over may or may not have been for: it can't tell
  // them apart (several rows share its recipients) or its CC differs. They
  // are never skipped on its strength: the user decides.
  std::set<std::size_t> uncertain;
  int unconfirmed = 0;
  int edited = 0;
  QDateTime latest_run;  // the start of the latest run that matched
};

// Pairs the rows with the logged hand-overs (those of the run's subject),
// each pairing the k-th row with the k-th hand-over of the same key: first
// by the whole row's key. Among the rows left, a hand-over whose recipients
// only one of them has is paired with it; when several have them, none is
// paired and all are uncertain. Rows left whose To alone matches a hand-over
// not paired (their CC changed) are uncertain too. Nothing when no row
// matches and none is uncertain.
std::optional<Earlier> match(const std::vector<Row>& rows, const std::vector<send_log::HandedOver>& logged);

}  // namespace resume
