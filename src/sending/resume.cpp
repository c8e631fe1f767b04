#include "sending/resume.h"

#include <QHash>
#include <deque>

namespace resume {

std::optional<Earlier> match(const std::vector<Row>& rows, const std::vector<send_log::HandedOver>& logged) {
  std::vector<bool> taken(logged.size(), false);
  QHash<send_log::Key, std::deque<std::size_t>> by_key;
  QHash<send_log::Key, std::deque<std::size_t>> by_recipients;
  for (std::size_t i = 0; i < logged.size(); ++i) {
    by_key[logged[i].key].push_back(i);
    if (logged[i].recipients) by_recipients[*logged[i].recipients].push_back(i);
  }

  Earlier earlier;
  const auto pair = [&](std::size_t row, std::size_t handed, bool edited) {
    taken[handed] = true;
    const send_log::HandedOver& over = logged[handed];
    earlier.matched.emplace(row, Match{over.status_text(), edited});
    if (over.status == send_log::HandedOver::Status::unconfirmed) ++earlier.unconfirmed;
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
    if (earlier.matched.count(i) || !rows[i].recipients) continue;
    const auto found = by_recipients.find(*rows[i].recipients);
    if (found == by_recipients.end()) continue;
    if (const auto handed = next_free(*found)) pair(i, *handed, true);
  }
  if (earlier.matched.empty()) return std::nullopt;
  return earlier;
}

}  // namespace resume
