#include "sending/resume.h"

#include <QHash>
#include <deque>

namespace resume {

namespace {

using Queues = QHash<send_log::Key, std::deque<std::size_t>>;

// The rows not yet matched, by a key of theirs.
Queues rows_left_by(const std::vector<Row>& rows, const Earlier& earlier, std::optional<send_log::Key> Row::*key) {
  Queues by_key;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!earlier.matched.count(i) && rows[i].*key) by_key[*(rows[i].*key)].push_back(i);
  return by_key;
}

}  // namespace

std::optional<Earlier> match(const std::vector<Row>& rows, const std::vector<send_log::HandedOver>& logged) {
  std::vector<bool> taken(logged.size(), false);
  Queues by_key;
  for (std::size_t i = 0; i < logged.size(); ++i) by_key[logged[i].key].push_back(i);

  Earlier earlier;
  const auto note_run = [&](const send_log::HandedOver& over) {
    if (!earlier.latest_run.isValid() || over.run_start > earlier.latest_run) earlier.latest_run = over.run_start;
  };
  const auto pair = [&](std::size_t row, std::size_t handed, bool edited) {
    taken[handed] = true;
    const send_log::HandedOver& over = logged[handed];
    earlier.matched.emplace(row, Match{over.status_text(), edited});
    if (over.status == send_log::HandedOver::Status::unconfirmed) ++earlier.unconfirmed;
    if (edited) ++earlier.edited;
    note_run(over);
  };
  // The first hand-over of the queue not yet paired.
  const auto next_free = [&taken](std::deque<std::size_t>& queue) -> std::optional<std::size_t> {
    while (!queue.empty() && taken[queue.front()]) queue.pop_front();
    if (queue.empty()) return std::nullopt;
    const std::size_t first = queue.front();
    queue.pop_front();
    return first;
  };

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto found = by_key.find(rows[i].key);
    if (found == by_key.end()) continue;
    if (const auto handed = next_free(*found)) pair(i, *handed, false);
  }

  // By recipients, only where that names one row: with two rows for one
  // recipient, a guess would mark the unsent one sent and send the other twice.
  const Queues by_recipients = rows_left_by(rows, earlier, &Row::recipients);
  const Queues by_to = rows_left_by(rows, earlier, &Row::to);
  for (std::size_t handed = 0; handed < logged.size(); ++handed) {
    const send_log::HandedOver& over = logged[handed];
    if (taken[handed] || !over.has_recipients) continue;
    const auto found = by_recipients.constFind(over.recipients_key);
    if (found == by_recipients.cend()) continue;
    const std::deque<std::size_t>& candidates = found.value();
    if (candidates.size() == 1) {
      if (!earlier.matched.count(candidates.front())) pair(candidates.front(), handed, true);
      continue;
    }
    for (const std::size_t row : candidates) earlier.uncertain.insert(row);
    note_run(over);
  }
  // The same To under another CC: the To got the mail, the new CC did not.
  for (std::size_t handed = 0; handed < logged.size(); ++handed) {
    const send_log::HandedOver& over = logged[handed];
    if (taken[handed] || !over.has_to) continue;
    const auto found = by_to.constFind(over.to_key);
    if (found == by_to.cend()) continue;
    bool any = false;
    for (const std::size_t row : found.value()) {
      if (earlier.matched.count(row)) continue;
      earlier.uncertain.insert(row);
      any = true;
    }
    if (any) note_run(over);
  }
  if (earlier.matched.empty() && earlier.uncertain.empty()) return std::nullopt;
  return earlier;
}

}  // namespace resume
