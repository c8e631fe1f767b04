#include "sending/send_check.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <unordered_map>

#include "merge/table_cache.h"
#include "platform/byte_sizes.h"
#include "sending/send_rules.h"

namespace send_check {

namespace {

using send_rules::AttachmentFate;

// The size of an attached regular file when it is too large to travel well.
std::optional<qint64> large_size(const send_rules::Attachment& attachment) {
  if (attachment.fate != AttachmentFate::attached || attachment.bytes <= LARGE_ATTACHMENT_BYTES) return std::nullopt;
  return attachment.bytes;
}

// A file name holding a line break or another control character, shown with
// those characters escaped; the mail program refuses such a name.
std::optional<QString> name_with_controls(const send_rules::Attachment& attachment) {
  if (attachment.fate != AttachmentFate::attached) return std::nullopt;
  const QString name = QFileInfo(attachment.path).fileName();
  if (std::none_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
    return std::nullopt;
  QString shown;
  for (const QChar c : name) {
    const int code = c.unicode();
    shown += code < 0x20 || code == 0x7f ? QStringLiteral("\\x%1").arg(code, 2, 16, QChar(u'0')) : QString(c);
  }
  return QStringLiteral("Tên file đính kèm có dấu xuống dòng hoặc ký tự ẩn, hãy đổi tên file: ") + shown;
}

QString large_text(const send_rules::Attachment& attachment, qint64 bytes) {
  return QStringLiteral("Tệp đính kèm lớn: %1 (%2)").arg(attachment.name, byte_sizes::text(std::uint64_t(bytes)));
}

// The data values the template uses, in any of their forms.
std::vector<int> used_data_values(const QString& template_html) {
  std::vector<int> used;
  for (int n = 1; n <= table::DATA_VALUE_COUNT; ++n) {
    const QString number = QString::number(n);
    // The closing character is part of each search, so DATA1 is not found inside DATA10. The three
    // forms are the bare tag, the tag escaped as HTML text, and the bracketed one.
    if (template_html.contains(QStringLiteral("<DATA") + number + u'>') ||
        template_html.contains(QStringLiteral("&lt;DATA") + number + QStringLiteral("&gt;")) ||
        template_html.contains(QStringLiteral("[DATA") + number + u']'))
      used.push_back(n);
  }
  return used;
}

// The waiting rows' To fields, compared by their addresses whatever the case.
QString to_key(const QStringList& parts) { return parts.join(u';').toLower(); }

// The table's outlook for each row's filter value, each value looked up once.
std::vector<table::TableOutlook> table_outlooks(const table::TableConfig& config, const std::vector<Row>& rows,
                                                table::TableCache& cache) {
  // Counts from 1, while the row's data counts from 0, hence the var - 1 below.
  const int var = table::data_var_index(config);
  QHash<QString, int> index;
  std::vector<QString> values;
  std::vector<int> of_row;
  of_row.reserve(rows.size());
  for (const Row& row : rows) {
    const QString value = row.data[std::size_t(var - 1)].trimmed();
    auto found = index.find(value);
    if (found == index.end()) {
      // The size is taken before the push, so it is the position the value is about to get. Rows
      // with A, B, A give values {A, B} and of_row {0, 1, 0}.
      found = index.insert(value, int(values.size()));
      values.push_back(value);
    }
    of_row.push_back(*found);
  }
  const std::vector<table::TableOutlook> by_value = cache.outlook(config, values);
  std::vector<table::TableOutlook> out;
  out.reserve(rows.size());
  // Spread back to one outlook per row, in the order of the rows; the caller relies on this when
  // it indexes by row.
  for (const int i : of_row) out.push_back(by_value[std::size_t(i)]);
  return out;
}

// One check of a list: the whole list's problems first, then each row's in
// grid order.
class ListCheck {
 public:
  ListCheck(const Input& input, table::TableCache& cache) : input_(input), cache_(cache) {}

  Report run() {
    subject_given_ = !input_.subject.trimmed().isEmpty();
    if (!subject_given_) whole_list(QStringLiteral("Tiêu đề trống"));
    check_common_attachments();
    const bool has_marker = input_.template_html.contains(table::table_marker());
    const bool table_configured = input_.table && table::is_configured(*input_.table);
    if (has_marker && !table_configured) whole_list(QStringLiteral("Có [TABLE] nhưng chưa cấu hình bảng"));

    // The subject is merged as the message is: its placeholders count too.
    used_ = used_data_values(input_.template_html + input_.subject);
    const std::vector<table::TableOutlook> tables = has_marker && table_configured
                                                        ? table_outlooks(*input_.table, input_.rows, cache_)
                                                        : std::vector<table::TableOutlook>{};
    for (std::size_t i = 0; i < input_.rows.size(); ++i)
      check_row(input_.rows[i], tables.empty() ? nullptr : &tables[i]);
    return std::move(report_);
  }

 private:
  void whole_list(const QString& text) { report_.problems.push_back({-1, QString(), text}); }
  void problem(const Row& row, const QString& text) { report_.problems.push_back({row.grid_row, row.to, text}); }

  // The common attachments are the same in every mail: said once.
  void check_common_attachments() {
    const std::vector<send_rules::Attachment> common = send_rules::row_attachments(input_.common_paths, {}, {});
    common_refused_ = !send_rules::refusal_reasons(common, {}, {}).isEmpty();
    common_passed_over_ = send_rules::passes_over_attachments(common);
    for (const send_rules::Attachment& attachment : common) {
      if (attachment.fate == AttachmentFate::folder)
        whole_list(send_rules::folder_attachment_text(attachment.name));
      else if (attachment.fate != AttachmentFate::attached)
        whole_list(QStringLiteral("Tệp đính kèm chung không tồn tại: ") + attachment.name);
      else if (const auto bytes = large_size(attachment))
        whole_list(large_text(attachment, *bytes));
      if (const auto bad = name_with_controls(attachment)) whole_list(*bad);
    }
  }

  // `outlook`: the row's table, when the message has one.
  void check_row(const Row& row, const table::TableOutlook* outlook) {
    const std::size_t before = report_.problems.size();
    const QStringList to_parts = check_addresses(row);
    check_attachments(row, !to_parts.isEmpty());
    check_data_values(row);
    if (subject_given_) check_subject(row);
    if (outlook) check_table(row, *outlook);
    if (report_.problems.size() == before)
      ++report_.ready;
    else
      ++report_.with_problems;
  }

  // Gives the To field's addresses.
  QStringList check_addresses(const Row& row) {
    const QStringList to_parts = send_rules::address_parts(row.to);
    if (to_parts.isEmpty()) problem(row, QStringLiteral("Thiếu địa chỉ To"));
    for (const QStringList& parts : {to_parts, send_rules::address_parts(row.cc)})
      for (const QString& part : parts)
        if (!send_rules::is_plausible_address(part)) problem(row, QStringLiteral("Địa chỉ không hợp lệ: ") + part);
    if (!to_parts.isEmpty()) {
      const auto [at, fresh] = first_with_to_.try_emplace(to_key(to_parts), row.grid_row);
      if (!fresh) problem(row, QStringLiteral("Trùng địa chỉ To với dòng %1").arg(at->second + 1));
    }
    return to_parts;
  }

  // The row's own attachments; then counts how the run would end for its mail
  // (refused, or sent without an attachment).
  void check_attachments(const Row& row, bool has_to) {
    const std::vector<send_rules::Attachment> files = send_rules::row_attachments({}, input_.folder, row.files);
    for (const send_rules::Attachment& attachment : files) {
      if (attachment.fate == AttachmentFate::missing)
        problem(row, QStringLiteral("Không tìm thấy tệp đính kèm: ") + attachment.name);
      else if (attachment.fate == AttachmentFate::outside_folder)
        problem(row, QStringLiteral("Tệp đính kèm nằm ngoài thư mục: ") + attachment.name);
      else if (attachment.fate == AttachmentFate::folder)
        problem(row, send_rules::folder_attachment_text(attachment.name));
    }
    if (common_refused_ || !has_to || !send_rules::refusal_reasons(files, row.to, row.cc).isEmpty())
      ++report_.would_fail;
    else if (common_passed_over_ || send_rules::passes_over_attachments(files))
      ++report_.would_miss_attachments;
    for (const send_rules::Attachment& attachment : files) {
      if (const auto bytes = large_size(attachment)) problem(row, large_text(attachment, *bytes));
      if (const auto bad = name_with_controls(attachment)) problem(row, *bad);
    }
  }

  void check_data_values(const Row& row) {
    for (const int n : used_)
      if (row.data[std::size_t(n - 1)].trimmed().isEmpty()) problem(row, QStringLiteral("[DATA%1] trống").arg(n));
  }

  void check_subject(const Row& row) {
    try {
      const QString subject = table::merge_subject(row.data, input_.subject);
      if (subject.trimmed().isEmpty())
        problem(row, QStringLiteral("Tiêu đề trống sau khi ghép dữ liệu"));
      else if (const auto left = table::leftover_placeholder(subject))
        problem(row, QStringLiteral("Tiêu đề còn mã chưa thay: ") + *left);
    } catch (const table::Error& error) {
      problem(row, error.description());
    }
  }

  void check_table(const Row& row, const table::TableOutlook& outlook) {
    if (outlook.failure) {
      problem(row, QStringLiteral("Lỗi bảng: ") + *outlook.failure);
    } else if (!outlook.has_data_rows) {
      const QString value = row.data[std::size_t(table::data_var_index(*input_.table) - 1)].trimmed();
      problem(row, QStringLiteral("Bảng không có dòng nào cho giá trị \"%1\"").arg(value));
    }
  }

  const Input& input_;
  table::TableCache& cache_;
  Report report_;
  bool subject_given_ = false;
  bool common_refused_ = false;
  bool common_passed_over_ = false;
  std::vector<int> used_;                           // the data values the message and subject use
  std::unordered_map<QString, int> first_with_to_;  // each To seen, with its first grid row
};

}  // namespace

// Counts rows only: a problem of the whole list shows in neither number, so every row can be ready
// while the report still holds problems.
QString Report::summary() const {
  return QStringLiteral("%1 dòng sẵn sàng, %2 dòng có vấn đề.").arg(ready).arg(with_problems);
}

Report kiem_tra_danh_sach(const Input& input) {
  // The shared cache belongs to the GUI thread, so another thread must call the overload that
  // takes a cache.
  if (table::table_cache_enabled()) return kiem_tra_danh_sach(input, table::shared_table_cache());
  table::TableCache own;  // when the program's cache is off, one for this check only
  return kiem_tra_danh_sach(input, own);
}

Report kiem_tra_danh_sach(const Input& input, table::TableCache& cache) { return ListCheck(input, cache).run(); }

}  // namespace send_check
