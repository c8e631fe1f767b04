#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <iterator>
#include <string>
#include <vector>

#include "merge/table_cache.h"
#include "merge/table_render.h"
#include "support/xlsx_fixture.h"

namespace {

table::TableConfig config_for(const QString& path, const QString& header, const QString& data, int filter_col) {
  table::TableConfig c;
  c.excel_path = path;
  c.header_range = header;
  c.data_range = data;
  c.filter_col_idx = filter_col;
  c.active = true;
  return c;
}

// A random sheet: keys, numbers, dates and markup over a few styles, blank
// rows and cells, merged ranges that may overlap or reach past the blocks.
void write_random_workbook(const QString& path, QRandomGenerator& random, int rows, int cols) {
  static const char* const TEXTS[] = {"k0", "k1", "k2", " k1 ", "k1 ", "  ", "Ha Noi", "<b>&amp;</b>", "x"};
  xlsx_fixture::write(path, [&](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    std::vector<lxw_format*> formats{nullptr};
    formats.push_back(workbook_add_format(wb));
    format_set_bold(formats.back());
    formats.push_back(workbook_add_format(wb));
    format_set_bg_color(formats.back(), 0xD9E1F2);
    format_set_align(formats.back(), LXW_ALIGN_RIGHT);
    formats.push_back(workbook_add_format(wb));
    format_set_italic(formats.back());
    format_set_font_size(formats.back(), 10.5);
    format_set_font_color(formats.back(), 0xFF0000);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");
    for (int r = 0; r < rows; ++r) {
      if (random.bounded(8) == 0) continue;  // a row the file leaves out
      for (int c = 0; c < cols; ++c) {
        lxw_format* format = formats[random.bounded(int(formats.size()))];
        switch (random.bounded(7)) {
          case 0:
            break;  // nothing stored
          case 1:
            worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), random.bounded(3) == 0 ? 1.5 : 123, format);
            break;
          case 2: {
            lxw_datetime day = {2024, 1, 31, 0, 0, 0};
            worksheet_write_datetime(ws, lxw_row_t(r), lxw_col_t(c), &day, date);
            break;
          }
          case 3:
            worksheet_write_blank(ws, lxw_row_t(r), lxw_col_t(c), formats[1]);
            break;
          default:
            worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), TEXTS[random.bounded(int(std::size(TEXTS)))],
                                   format);
        }
      }
    }
  });
  // Merged ranges straight into the sheet, overlaps allowed.
  std::string merges;
  const int count = random.bounded(6);
  for (int i = 0; i < count; ++i) {
    const int r = 1 + random.bounded(rows);
    const int c = 1 + random.bounded(cols);
    const int last_r = r + random.bounded(3);
    const int last_c = c + random.bounded(3);
    merges += "<mergeCell ref=\"" + xlsx::coordinate(r, c).toStdString() + ":" +
              xlsx::coordinate(last_r, last_c).toStdString() + "\"/>";
  }
  if (!merges.empty())
    xlsx_fixture::patch_member(
        path, "xl/worksheets/sheet1.xml", "</sheetData>",
        "</sheetData><mergeCells count=\"" + std::to_string(count) + "\">" + merges + "</mergeCells>");
}

QString random_reference(QRandomGenerator& random, int rows, int cols) {
  const auto cell = [&] { return xlsx::coordinate(1 + random.bounded(rows + 2), 1 + random.bounded(cols + 1)); };
  switch (random.bounded(8)) {
    case 0:
      return cell();
    case 1:
      return xlsx::column_letters(1 + random.bounded(cols)) + u':' + xlsx::column_letters(1 + random.bounded(cols));
    case 2:
      return QString::number(1 + random.bounded(rows)) + u':' + QString::number(1 + random.bounded(rows));
    case 3:
      return QStringLiteral("A1:");  // no reference at all
    default:
      return cell() + u':' + cell();  // corners in any order
  }
}

// The cache gives the renderer's text byte for byte: for random workbooks,
// blocks and filter columns, over many filter values, with one cache kept
// across all of them (so it also moves from one workbook and one
// configuration to the next).
TEST(TableCache, GivesTheRenderersTextForRandomWorkbooksAndFilters) {
  static const QString FILTERS[] = {QStringLiteral("k0"),
                                    QStringLiteral("k1"),
                                    QStringLiteral(" k1"),
                                    QStringLiteral("k2"),
                                    QStringLiteral("123"),
                                    QStringLiteral("1.5"),
                                    QString(),
                                    QStringLiteral("none"),
                                    QStringLiteral("Ha Noi"),
                                    QStringLiteral("  "),
                                    QStringLiteral("<b>&amp;</b>"),
                                    QStringLiteral("2024-01-31 00:00:00")};
  QTemporaryDir dir;
  table::TableCache cache;
  table::TableCache checking;  // told what the table would be, never asked for it
  const std::vector<QString> filters(std::begin(FILTERS), std::end(FILTERS));
  int served = 0;
  for (quint32 seed = 1; seed <= 40; ++seed) {
    QRandomGenerator random(seed);
    const int rows = 2 + random.bounded(25);
    const int cols = 1 + random.bounded(6);
    const QString path = QDir(dir.path()).filePath(QStringLiteral("book%1.xlsx").arg(seed % 3));
    write_random_workbook(path, random, rows, cols);
    for (int round = 0; round < 4; ++round) {
      const QString header = random.bounded(3) ? QStringLiteral("A1:") + xlsx::coordinate(1 + random.bounded(2), cols)
                                               : random_reference(random, rows, cols);
      const table::TableConfig config =
          config_for(path, header, random_reference(random, rows, cols), random.bounded(cols + 1));
      std::vector<QString> rendered;
      for (const QString& filter : FILTERS) {
        SCOPED_TRACE(QStringLiteral("seed %1, header %2, data %3, filter column %4, filter '%5'")
                         .arg(seed)
                         .arg(config.header_range, config.data_range)
                         .arg(config.filter_col_idx)
                         .arg(filter)
                         .toStdString());
        const QString expected = table::render_table_html(config, filter);
        ASSERT_EQ(cache.render(config, filter), expected);
        served += cache.memory_bytes() > 0;
        rendered.push_back(expected);
      }
      // The outlook says what that text is: which failure, or whether the body has rows.
      const std::vector<table::TableOutlook> outlooks = checking.outlook(config, filters);
      ASSERT_EQ(outlooks.size(), filters.size());
      for (std::size_t i = 0; i < filters.size(); ++i) {
        const QString& expected = rendered[i];
        SCOPED_TRACE(QStringLiteral("seed %1, filter '%2'").arg(seed).arg(filters[i]).toStdString());
        if (outlooks[i].failure) {
          EXPECT_TRUE(expected.contains(QStringLiteral("Lỗi dựng hàng ô: ") + *outlooks[i].failure + u'<') ||
                      expected.contains(QStringLiteral("[Lỗi phân tích Excel cấu trúc cao: ") + *outlooks[i].failure))
              << outlooks[i].failure->toStdString();
        } else {
          EXPECT_FALSE(expected.contains(QStringLiteral("color:red;")));
          EXPECT_EQ(outlooks[i].has_data_rows,
                    !expected.contains(QStringLiteral("Không có dữ liệu phát sinh cho điều kiện: ")));
        }
      }
    }
  }
  EXPECT_GT(served, 1000);  // nearly every call came from memory
}

// A workbook saved again between two recipients shows at once, whether its
// size and time changed or not.
TEST(TableCache, AnEditedWorkbookShowsOnTheNextCall) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
  xlsx_fixture::write(path, [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "Key", nullptr);
    worksheet_write_string(ws, 0, 1, "Amount", nullptr);
    worksheet_write_string(ws, 1, 0, "a", nullptr);
    worksheet_write_string(ws, 1, 1, "old1", nullptr);
  });
  const auto members = xlsx_fixture::read_zip(path);
  const auto version = [&](const std::string& amount) {
    auto changed = members;
    std::string& strings = changed["xl/sharedStrings.xml"];
    const auto at = strings.find("old1");
    EXPECT_NE(at, std::string::npos);
    strings.replace(at, 4, amount);
    xlsx_fixture::write_zip(path, changed);
  };
  const table::TableConfig config = config_for(path, QStringLiteral("A1:B1"), QStringLiteral("A2:B2"), 0);

  const struct {
    const char* name;
    bool move_time;
  } cases[] = {{"time moved", true}, {"size and time kept", false}};
  int edition = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = "was" + std::to_string(edition);
    const std::string after = "now" + std::to_string(edition++);
    version(before);
    table::TableCache cache;
    cache.render(config, QStringLiteral("a"));
    ASSERT_TRUE(cache.render(config, QStringLiteral("a")).contains(QString::fromStdString(before)));
    ASSERT_GT(cache.memory_bytes(), 0u);  // held in memory from here on

    const QDateTime time = QFileInfo(path).lastModified();
    const qint64 size = QFileInfo(path).size();
    version(after);
    ASSERT_EQ(QFileInfo(path).size(), size) << "the edit keeps the file's size";
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.setFileTime(c.move_time ? time.addSecs(5) : time, QFileDevice::FileModificationTime));
    }
    const QString html = cache.render(config, QStringLiteral("a"));
    EXPECT_TRUE(html.contains(QString::fromStdString(after))) << html.toStdString();
    EXPECT_EQ(html, table::render_table_html(config, QStringLiteral("a")));
  }
}

}  // namespace
