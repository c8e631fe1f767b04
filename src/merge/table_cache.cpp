#include "merge/table_cache.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "merge/table_render.h"
#include "merge/table_render_detail.h"
#include "xlsx/displayed_text.h"
#include "xlsx/workbook.h"

namespace table {

namespace {

// Which blocks of which workbook are held.
struct Key {
  QString path;
  QString header_range;
  QString data_range;
  int filter_col_idx = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

// The workbook's state on disk. The ZIP directory (each member's CRC-32 and
// sizes) catches a rewrite that keeps size and time, as a copy keeping the
// time or two saves within the file system's time step do. Looked at once
// per table asked for: nothing when the path is no ZIP file that can be read now.
using Stamp = xlsx::PackageState;

std::optional<Stamp> stamp_of(const QString& path) { return xlsx::package_state(path); }

bool enabled = true;

}  // namespace

struct TableCache::Held {
  Key key;
  Stamp stamp;
  bool loaded = false;  // seen once only: nothing read yet

  detail::TableBlocks blocks;
  std::vector<xlsx::CellFormat> formats;
  xlsx::ScannedRegions scanned;
  std::vector<std::uint32_t> header_rows;                             // rows of the scan inside the header block
  std::unordered_map<QString, std::vector<std::uint32_t>> data_rows;  // the others, by filter text

  std::size_t memory_bytes() const;

  void load(const TableConfig& config);
  // The data rows a filtered read would keep, header rows merged in, in file order.
  std::vector<std::uint32_t> kept_rows(const QString& filter_text) const;
  QString render(const TableConfig& config, const QString& gia_tri_filter) const;
  TableOutlook outlook(const TableConfig& config, const QString& gia_tri_filter) const;
};

void TableCache::Held::load(const TableConfig& config) {
  const xlsx::Workbook workbook = xlsx::Workbook::open(config.excel_path);
  blocks = detail::parse_blocks(config);
  formats = workbook.formats();
  scanned = workbook.scan_regions(workbook.active_sheet(), blocks.regions, blocks.filter_col);
  const xlsx::NumberSymbols symbols = xlsx::system_number_symbols();
  for (std::size_t i = 0; i < scanned.row_count(); ++i) {
    const auto index = std::uint32_t(i);
    if (blocks.in_header(scanned.row_number(i))) {
      header_rows.push_back(index);
    } else if (const xlsx::Cell* key = scanned.key_cell(i)) {
      // Filed under each text the row matches; an empty filter text reads
      // every row, so it needs no list.
      detail::KeyTexts texts = detail::key_texts(*key, formats, symbols);
      if (!texts.shown.isEmpty()) data_rows[texts.shown].push_back(index);
      if (!texts.stored.isEmpty() && texts.stored != texts.shown) data_rows[std::move(texts.stored)].push_back(index);
    }
  }
  loaded = true;
}

std::size_t TableCache::Held::memory_bytes() const {
  std::size_t bytes = sizeof(*this) + scanned.memory_bytes() + formats.capacity() * sizeof(xlsx::CellFormat) +
                      header_rows.capacity() * sizeof(std::uint32_t) + data_rows.bucket_count() * sizeof(void*);
  for (const auto& [text, rows] : data_rows)
    bytes += 4 * sizeof(void*) + sizeof(text) + sizeof(rows) + std::size_t(text.capacity()) * sizeof(QChar) +
             rows.capacity() * sizeof(std::uint32_t);
  return bytes;
}

std::vector<std::uint32_t> TableCache::Held::kept_rows(const QString& filter_text) const {
  static const std::vector<std::uint32_t> none;
  const auto found = data_rows.find(filter_text);
  const std::vector<std::uint32_t>& matches = found != data_rows.end() ? found->second : none;
  std::vector<std::uint32_t> kept;
  kept.reserve(header_rows.size() + matches.size());
  std::merge(header_rows.begin(), header_rows.end(), matches.begin(), matches.end(), std::back_inserter(kept));
  return kept;
}

QString TableCache::Held::render(const TableConfig& config, const QString& gia_tri_filter) const {
  try {
    const QString filter_text = gia_tri_filter.trimmed();
    if (!blocks.filters_rows(filter_text))
      return detail::assemble_table(formats, scanned.select_all(), blocks, config, gia_tri_filter);
    return detail::assemble_table(formats, scanned.select(kept_rows(filter_text)), blocks, config, gia_tri_filter);
  } catch (...) {
    return detail::workbook_failure();
  }
}

TableOutlook TableCache::Held::outlook(const TableConfig& config, const QString& gia_tri_filter) const {
  try {
    const QString filter_text = gia_tri_filter.trimmed();
    const detail::TableShape shape =
        blocks.filters_rows(filter_text)
            ? detail::measure_table(formats, scanned.select(kept_rows(filter_text)), blocks, config, gia_tri_filter)
            : detail::measure_table(formats, scanned.select_all(), blocks, config, gia_tri_filter);
    return {shape.failure, shape.has_body_rows};
  } catch (...) {
    return {detail::workbook_failure_description(), false};
  }
}

TableCache::TableCache() = default;
TableCache::~TableCache() = default;

void TableCache::clear() { held_.reset(); }

std::size_t TableCache::memory_bytes() const { return held_ && held_->loaded ? held_->memory_bytes() : 0; }

QString TableCache::render(const TableConfig& config, const QString& gia_tri_filter) {
  if (!is_configured(config)) return {};
  const Key key{config.excel_path, config.header_range, config.data_range, config.filter_col_idx};
  const std::optional<Stamp> stamp = stamp_of(config.excel_path);
  if (!stamp) {
    if (!QFileInfo::exists(config.excel_path)) return detail::missing_file_paragraph();
    // Not a workbook that can be read now: the renderer says why.
    held_.reset();
    return render_table_html(config, gia_tri_filter);
  }
  if (!held_ || held_->key != key || held_->stamp != *stamp) {
    held_.reset();  // one workbook at a time: the old one goes first
    held_ = std::make_unique<Held>();
    held_->key = key;
    held_->stamp = *stamp;
    return render_table_html(config, gia_tri_filter);
  }
  if (!held_->loaded) {
    try {
      held_->load(config);
    } catch (...) {
      held_.reset();
      return render_table_html(config, gia_tri_filter);
    }
  }
  return held_->render(config, gia_tri_filter);
}

std::vector<TableOutlook> TableCache::outlook(const TableConfig& config, const std::vector<QString>& filter_values) {
  const auto all = [&](const TableOutlook& one) { return std::vector<TableOutlook>(filter_values.size(), one); };
  if (!is_configured(config)) return all({std::nullopt, true});
  const Key key{config.excel_path, config.header_range, config.data_range, config.filter_col_idx};
  const std::optional<Stamp> stamp = stamp_of(config.excel_path);
  if (!stamp && !QFileInfo::exists(config.excel_path)) return all({detail::missing_file_description(), false});
  if (!stamp || !held_ || held_->key != key || held_->stamp != *stamp) held_.reset();
  // A workbook that cannot be stamped is read all the same, for its failure, and not kept.
  std::unique_ptr<Held> unkept;
  Held* held = held_.get();
  if (!held) {
    auto fresh = std::make_unique<Held>();
    fresh->key = key;
    if (stamp) fresh->stamp = *stamp;
    held = fresh.get();
    (stamp ? held_ : unkept) = std::move(fresh);
  }
  if (!held->loaded) {
    try {
      held->load(config);
    } catch (...) {
      const QString description = detail::workbook_failure_description();
      held_.reset();
      return all({description, false});
    }
  }
  std::vector<TableOutlook> out;
  out.reserve(filter_values.size());
  for (const QString& value : filter_values) out.push_back(held->outlook(config, value));
  return out;
}

QString cached_table_html(const TableConfig& config, const QString& gia_tri_filter) {
  return enabled ? shared_table_cache().render(config, gia_tri_filter) : render_table_html(config, gia_tri_filter);
}

TableCache& shared_table_cache() {
  static TableCache cache;
  return cache;
}

bool table_cache_enabled() { return enabled; }

void set_table_cache_enabled(bool on) {
  enabled = on;
  if (!on) shared_table_cache().clear();
}

}  // namespace table
