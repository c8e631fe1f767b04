#include "sending/resume.h"

#include <span>

namespace resume {

namespace {

using Status = send_log::HandedOver::Status;

// The group of the key, a new one for a key not seen before.
std::uint32_t group_of(QHash<send_log::Key, std::uint32_t>& groups, const send_log::Key& key) {
  if (const auto found = groups.constFind(key); found != groups.cend()) return *found;
  const auto group = std::uint32_t(groups.size());
  groups.insert(key, group);
  return group;
}

// The rows of each group not paired by now, in their order.
class RowsLeft {
 public:
  RowsLeft(const std::vector<std::uint32_t>& group_of_row, std::size_t groups, const std::vector<bool>& paired)
      : start_(groups + 1, 0) {
    for (std::size_t row = 0; row < group_of_row.size(); ++row)
      if (counts(row, group_of_row, paired)) ++start_[group_of_row[row] + 1];
    for (std::size_t group = 0; group < groups; ++group) start_[group + 1] += start_[group];
    rows_.resize(start_.back());
    std::vector<std::uint32_t> filled(start_.begin(), start_.end() - 1);
    for (std::size_t row = 0; row < group_of_row.size(); ++row)
      if (counts(row, group_of_row, paired)) rows_[filled[group_of_row[row]]++] = std::uint32_t(row);
  }

  std::span<const std::uint32_t> of(std::uint32_t group) const {
    return {rows_.data() + start_[group], rows_.data() + start_[group + 1]};
  }

 private:
  static bool counts(std::size_t row, const std::vector<std::uint32_t>& group_of_row, const std::vector<bool>& paired) {
    return !paired[row] && group_of_row[row] != UINT32_MAX;
  }

  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> rows_;
};

}  // namespace

Matcher::Matcher(const std::vector<Row>& rows)
    : next_of_key_(rows.size(), NONE),
      recipients_group_(rows.size(), NONE),
      to_group_(rows.size(), NONE),
      paired_(rows.size(), false) {
  QHash<send_log::Key, std::uint32_t> last_of_key;
  for (std::uint32_t row = 0; row < rows.size(); ++row) {
    const Row& keys = rows[row];
    if (const auto last = last_of_key.find(keys.key); last != last_of_key.end()) {
      next_of_key_[*last] = row;
      *last = row;
    } else {
      last_of_key.insert(keys.key, row);
      first_unpaired_.insert(keys.key, row);
    }
    if (keys.recipients) recipients_group_[row] = group_of(recipients_groups_, *keys.recipients);
    if (keys.to) to_group_[row] = group_of(to_groups_, *keys.to);
  }
}

void Matcher::note_run(const QDateTime& run_start) {
  if (!earlier_.latest_run.isValid() || run_start > earlier_.latest_run) earlier_.latest_run = run_start;
}

void Matcher::pair(std::uint32_t row, Status status, const QDateTime& run_start, bool edited) {
  paired_[row] = true;
  send_log::HandedOver over;
  over.status = status;
  earlier_.matched.emplace(row, Match{over.status_text(), edited});
  if (status == Status::unconfirmed) ++earlier_.unconfirmed;
  if (edited) ++earlier_.edited;
  note_run(run_start);
}

void Matcher::take(const send_log::HandedOver& over) {
  // The k-th hand-over of a key pairs with the k-th row of that key.
  if (const auto first = first_unpaired_.find(over.key); first != first_unpaired_.end() && *first != NONE) {
    const std::uint32_t row = *first;
    *first = next_of_key_[row];
    pair(row, over.status, over.run_start, false);
    return;
  }
  const std::uint32_t by_recipients = over.has_recipients ? recipients_groups_.value(over.recipients_key, NONE) : NONE;
  const std::uint32_t by_to = over.has_to ? to_groups_.value(over.to_key, NONE) : NONE;
  if (by_recipients == NONE && by_to == NONE) return;  // no row can meet it
  if (runs_.empty() || runs_.back() != over.run_start) runs_.push_back(over.run_start);
  left_.push_back({by_recipients, by_to, std::uint32_t(runs_.size() - 1), over.status});
}

std::optional<Earlier> Matcher::result() {
  // By recipients, only where that names one row: with two rows for one
  // recipient, a guess would mark the unsent one sent and send the other twice.
  const RowsLeft by_recipients(recipients_group_, std::size_t(recipients_groups_.size()), paired_);
  const RowsLeft by_to(to_group_, std::size_t(to_groups_.size()), paired_);
  for (Left& over : left_) {
    if (over.recipients_group == NONE) continue;
    const std::span<const std::uint32_t> candidates = by_recipients.of(over.recipients_group);
    if (candidates.empty()) continue;
    if (candidates.size() == 1) {
      if (!paired_[candidates.front()]) {
        pair(candidates.front(), over.status, runs_[over.run], true);
        over.paired = true;
      }
      continue;
    }
    for (const std::uint32_t row : candidates) earlier_.uncertain.insert(row);
    note_run(runs_[over.run]);
  }
  // The same To under another CC: the To got the mail, the new CC did not.
  for (const Left& over : left_) {
    if (over.paired || over.to_group == NONE) continue;
    bool any = false;
    for (const std::uint32_t row : by_to.of(over.to_group)) {
      if (paired_[row]) continue;
      earlier_.uncertain.insert(row);
      any = true;
    }
    if (any) note_run(runs_[over.run]);
  }
  if (earlier_.matched.empty() && earlier_.uncertain.empty()) return std::nullopt;
  return earlier_;
}

std::optional<Earlier> match(const std::vector<Row>& rows, const std::vector<send_log::HandedOver>& logged) {
  Matcher matcher(rows);
  for (const send_log::HandedOver& over : logged) matcher.take(over);
  return matcher.result();
}

}  // namespace resume
