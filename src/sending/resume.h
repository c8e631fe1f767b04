#pragma once

#include <QDateTime>
#include <QHash>
#include <cstdint>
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

// The same match with the hand-overs streamed past the rows, in their order:
// only what one of the rows' keys can meet is kept, so a week of logs costs
// little more than the rows themselves.
class Matcher {
 public:
  explicit Matcher(const std::vector<Row>& rows);

  // The next logged hand-over: paired at once with the next row of its whole
  // key; else kept for result() when its recipients or its To may meet a row.
  void take(const send_log::HandedOver& over);
  std::optional<Earlier> result();

 private:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // A hand-over no row took by its whole key whose recipients, or To alone,
  // some row has: by the group of rows of those keys.
  struct Left {
    std::uint32_t recipients_group;
    std::uint32_t to_group;
    std::uint32_t run;  // into runs_
    send_log::HandedOver::Status status;
    bool paired = false;  // to a row by its recipients
  };

  void pair(std::uint32_t row, send_log::HandedOver::Status status, const QDateTime& run_start, bool edited);
  void note_run(const QDateTime& run_start);

  // Per row key, the first row not yet paired; each row points to the next
  // of its key: one chain per key, with no container per key.
  QHash<send_log::Key, std::uint32_t> first_unpaired_;
  std::vector<std::uint32_t> next_of_key_;
  std::vector<std::uint32_t> recipients_group_;  // per row, NONE without any address
  std::vector<std::uint32_t> to_group_;
  QHash<send_log::Key, std::uint32_t> recipients_groups_;
  QHash<send_log::Key, std::uint32_t> to_groups_;
  std::vector<bool> paired_;
  std::vector<Left> left_;
  std::vector<QDateTime> runs_;  // the run starts of the hand-overs left
  Earlier earlier_;
};

}  // namespace resume
