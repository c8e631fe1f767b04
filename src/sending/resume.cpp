#include "sending/resume.h"

#include <QHash>
#include <deque>

namespace resume {

std::optional<Earlier> match(const std::vector<Row>& rows, const QString& subject,
                             const std::vector<send_log::HandedOver>& logged) {
  std::vector<bool> taken(logged.size(), false);
  QHash<QString, std::deque<std::size_t>> by_key;
  QHash<QString, std::deque<std::size_t>> by_recipients;
  for (std::size_t i = 0; i < logged.size(); ++i) {
    if (logged[i].subject != subject) continue;  // another campaign
    by_key[logged[i].key].push_back(i);
    if (!logged[i].recipients_key.isEmpty()) by_recipients[logged[i].recipients_key].push_back(i);
  }

  Earlier earlier;
  const auto pair = [&](std::size_t row, std::size_t handed, bool edited) {
    taken[handed] = true;
    const send_log::HandedOver& over = logged[handed];
    earlier.matched.emplace(row, Match{over.status, edited});
    if (over.status.isEmpty()) ++earlier.unconfirmed;
    if (edited) ++earlier.edited;
    if (!earlier.latest_run.isValid() || over.run_start > earlier.latest_run) earlier.latest_run = over.run_start;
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
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (earlier.matched.count(i) || rows[i].recipients_key.isEmpty()) continue;
    const auto found = by_recipients.find(rows[i].recipients_key);
    if (found == by_recipients.end()) continue;
    if (const auto handed = next_free(*found)) pair(i, *handed, true);
  }
  if (earlier.matched.empty()) return std::nullopt;
  return earlier;
}

}  // namespace resume
