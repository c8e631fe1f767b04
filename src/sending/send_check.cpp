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
  const int var = table::data_var_index(config);
  QHash<QString, int> index;
  std::vector<QString> values;
  std::vector<int> of_row;
  of_row.reserve(rows.size());
  for (const Row& row : rows) {
    const QString value = row.data[std::size_t(var - 1)].trimmed();
    auto found = index.find(value);
    if (found == index.end()) {
      found = index.insert(value, int(values.size()));
      values.push_back(value);
    }
    of_row.push_back(*found);
  }
  const std::vector<table::TableOutlook> by_value = cache.outlook(config, values);
  std::vector<table::TableOutlook> out;
  out.reserve(rows.size());
  for (const int i : of_row) out.push_back(by_value[std::size_t(i)]);
  return out;
}

}  // namespace

QString Report::summary() const {
  return QStringLiteral("%1 dòng sẵn sàng, %2 dòng có vấn đề.").arg(ready).arg(with_problems);
}

Report kiem_tra_danh_sach(const Input& input) {
  if (table::table_cache_enabled()) return kiem_tra_danh_sach(input, table::shared_table_cache());
  table::TableCache own;  // when the program's cache is off, one for this check only
  return kiem_tra_danh_sach(input, own);
}

Report kiem_tra_danh_sach(const Input& input, table::TableCache& cache) {
  Report report;
  const auto whole_list = [&](const QString& text) { report.problems.push_back({-1, QString(), text}); };

  if (input.subject.trimmed().isEmpty()) whole_list(QStringLiteral("Tiêu đề trống"));
  // The common attachments are the same in every mail: said once.
  const std::vector<send_rules::Attachment> common = send_rules::row_attachments(input.common_paths, {}, {});
  const bool common_refused = !send_rules::refusal_reasons(common, {}, {}).isEmpty();
  const bool common_passed_over = send_rules::passes_over_attachments(common);
  for (const send_rules::Attachment& attachment : common) {
    if (attachment.fate == AttachmentFate::folder)
      whole_list(send_rules::folder_attachment_text(attachment.name));
    else if (attachment.fate != AttachmentFate::attached)
      whole_list(QStringLiteral("Tệp đính kèm chung không tồn tại: ") + attachment.name);
    else if (const auto bytes = large_size(attachment))
      whole_list(large_text(attachment, *bytes));
    if (const auto bad = name_with_controls(attachment)) whole_list(*bad);
  }
  const bool has_marker = input.template_html.contains(table::table_marker());
  const bool table_configured = input.table && table::is_configured(*input.table);
  if (has_marker && !table_configured) whole_list(QStringLiteral("Có [TABLE] nhưng chưa cấu hình bảng"));

  // The subject is merged as the message is: its placeholders count too.
  const std::vector<int> used = used_data_values(input.template_html + input.subject);
  const bool subject_given = !input.subject.trimmed().isEmpty();
  const std::vector<table::TableOutlook> tables = has_marker && table_configured
                                                      ? table_outlooks(*input.table, input.rows, cache)
                                                      : std::vector<table::TableOutlook>{};
  std::unordered_map<QString, int> first_with_to;

  for (std::size_t i = 0; i < input.rows.size(); ++i) {
    const Row& row = input.rows[i];
    const std::size_t before = report.problems.size();
    const auto problem = [&](const QString& text) { report.problems.push_back({row.grid_row, row.to, text}); };

    const QStringList to_parts = send_rules::address_parts(row.to);
    if (to_parts.isEmpty()) problem(QStringLiteral("Thiếu địa chỉ To"));
    for (const QStringList& parts : {to_parts, send_rules::address_parts(row.cc)})
      for (const QString& part : parts)
        if (!send_rules::is_plausible_address(part)) problem(QStringLiteral("Địa chỉ không hợp lệ: ") + part);
    if (!to_parts.isEmpty()) {
      const auto [at, fresh] = first_with_to.try_emplace(to_key(to_parts), row.grid_row);
      if (!fresh) problem(QStringLiteral("Trùng địa chỉ To với dòng %1").arg(at->second + 1));
    }

    const std::vector<send_rules::Attachment> files = send_rules::row_attachments({}, input.folder, row.files);
    for (const send_rules::Attachment& attachment : files) {
      if (attachment.fate == AttachmentFate::missing)
        problem(QStringLiteral("Không tìm thấy tệp đính kèm: ") + attachment.name);
      else if (attachment.fate == AttachmentFate::outside_folder)
        problem(QStringLiteral("Tệp đính kèm nằm ngoài thư mục: ") + attachment.name);
      else if (attachment.fate == AttachmentFate::folder)
        problem(send_rules::folder_attachment_text(attachment.name));
    }
    if (common_refused || to_parts.isEmpty() || !send_rules::refusal_reasons(files, row.to, row.cc).isEmpty())
      ++report.would_fail;
    else if (common_passed_over || send_rules::passes_over_attachments(files))
      ++report.would_miss_attachments;
    for (const send_rules::Attachment& attachment : files) {
      if (const auto bytes = large_size(attachment)) problem(large_text(attachment, *bytes));
      if (const auto bad = name_with_controls(attachment)) problem(*bad);
    }

    for (const int n : used)
      if (row.data[std::size_t(n - 1)].trimmed().isEmpty()) problem(QStringLiteral("[DATA%1] trống").arg(n));

    if (subject_given) {
      try {
        const QString subject = table::merge_subject(row.data, input.subject);
        if (subject.trimmed().isEmpty())
          problem(QStringLiteral("Tiêu đề trống sau khi ghép dữ liệu"));
        else if (const auto left = table::leftover_placeholder(subject))
          problem(QStringLiteral("Tiêu đề còn mã chưa thay: ") + *left);
      } catch (const table::Error& error) {
        problem(error.description());
      }
    }

    if (!tables.empty()) {
      const table::TableOutlook& outlook = tables[i];
      if (outlook.failure) {
        problem(QStringLiteral("Lỗi bảng: ") + *outlook.failure);
      } else if (!outlook.has_data_rows) {
        const int var = table::data_var_index(*input.table);
        problem(
            QStringLiteral("Bảng không có dòng nào cho giá trị \"%1\"").arg(row.data[std::size_t(var - 1)].trimmed()));
      }
    }

    if (report.problems.size() == before)
      ++report.ready;
    else
      ++report.with_problems;
  }
  return report;
}

}  // namespace send_check
