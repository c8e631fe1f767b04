#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "automation/automation.h"
#include "splitter/recording_excel.h"
#include "splitter/split_fixture.h"
#include "splitter/split_worker.h"
#include "support/scoped.h"
#include "support/test_support.h"
#include "support/xlsx_fixture.h"
#include "xlsx/workbook.h"

namespace {

using tachfileexcel::ExcelWorker;
using tachfileexcel::SplitConfig;

TEST(ColumnHelpers, LettersAndNumbers) {
  const std::pair<std::int64_t, const char*> letters[] = {{1, "A"},   {26, "Z"},     {27, "AA"},   {52, "AZ"},
                                                          {53, "BA"}, {702, "ZZ"},   {703, "AAA"}, {0, ""},
                                                          {-3, ""},   {16384, "XFD"}};
  for (const auto& [n, text] : letters) EXPECT_EQ(tachfileexcel::get_col_letter(n), QString::fromLatin1(text)) << n;

  const std::pair<const char*, std::int64_t> indexes[] = {
      {"M", 13},
      {"m", 13},
      {"  aa ", 27},
      {"A1", 1},
      {"1A", 1},
      {"007", 7},
      {"Z9Z", 702},
      {"", 0},
      {"%", 0},
      {"13", 13},
      {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()}};
  for (const auto& [text, n] : indexes) EXPECT_EQ(tachfileexcel::get_col_index(QString::fromUtf8(text)), n) << text;
}

TEST(SplitFileNames, JoinedAndTrimmedOfUnderscores) {
  struct Case {
    const char* prefix;
    const char* value;
    const char* file;
    const char* shown;
  };
  const Case cases[] = {
      {"ABC", "HN", "ABC_HN.xlsx", "ABC_HN"},
      {"", "HN", "HN.xlsx", "HN"},
      {"_ABC_", "HN", "ABC__HN.xlsx", "ABC__HN"},
      {"ABC", "HN_", "ABC_HN_.xlsx", "ABC_HN"},
      {"", "_x_", "x_.xlsx", "x"},
      {"ABC", "", "ABC_(trống).xlsx", "ABC_(trống)"},  // the blank value's rows
      // What Windows refuses in a name becomes "-", in the value.
      {"", "01/06/2024", "01-06-2024.xlsx", "01-06-2024"},
      {"DS", "a\\b:c*d?e\"f<g>h|i", "DS_a-b-c-d-e-f-g-h-i.xlsx", "DS_a-b-c-d-e-f-g-h-i"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tachfileexcel::split_file_name(QString::fromUtf8(c.prefix), QString::fromUtf8(c.value)), c.file);
    EXPECT_EQ(tachfileexcel::preview_name(QString::fromUtf8(c.prefix), QString::fromUtf8(c.value)), c.shown);
  }
}

TEST(SplitFileNames, NamesWindowsRefuses) {
  const std::string long_name = std::string(251, 'x') + ".xlsx";
  for (const std::string& bad : std::vector<std::string>{"a\\b.xlsx", "a/b.xlsx", "C:x.xlsx", "A*.xlsx", "x?.xlsx", "\"q\".xlsx", "<a>.xlsx", "a|b.xlsx",
        "tab\there.xlsx", "CON.xlsx", "nul.xlsx", "COM1.xlsx", "lpt9.xlsx", "COM¹.xlsx", "com².xlsx", "LPT³.xlsx",
        "lpt¹.xlsx", "CONIN$.xlsx", "conout$.xlsx", long_name})
    EXPECT_TRUE(tachfileexcel::forbidden_in_file_name(QString::fromStdString(bad))) << bad;
  for (const std::string& good : std::vector<std::string>{"HN.xlsx", "Hà Nội.xlsx", "A~B.xlsx", "CONSOLE.xlsx", "COM0.xlsx", "a.b.xlsx",
                                 "COM⁴.xlsx", "CONIN.xlsx", "CONOUT$1.xlsx", long_name.substr(1)})
    EXPECT_FALSE(tachfileexcel::forbidden_in_file_name(QString::fromStdString(good))) << good;
  EXPECT_EQ(tachfileexcel::escape_criterion(QStringLiteral("A*?~B")), QStringLiteral("A~*~?~~B"));
}

TEST(SplitFileNames, ClashesWithoutLetterCaseStopThePlanAtTheLaterValue) {
  struct Case {
    const char* prefix;
    QStringList values;
    int refused_at;  // -1: every name is fine
    const char* earlier;
  };
  const Case cases[] = {
      {"", {"A", "_A"}, 1, "A"},
      {"", {"a", "B", "A"}, 2, "a"},
      {"", {"Đà Nẵng", "đà nẵng"}, 1, "Đà Nẵng"},
      {"DS", {"HN", "hn"}, 1, "HN"},
      {"DS", {"_A", "A"}, -1, nullptr},  // DS__A and DS_A
      {"_", {"A", "_A"}, 1, "A"},        // both A.xlsx
      {"", {"A_", "A"}, -1, nullptr},    // A_.xlsx and A.xlsx
      {"", {"temp_master", "_temp_master"}, 1, "temp_master"},
      {"", {"HN", "CON", "hn"}, 1, nullptr},  // the refused name comes first
      {"", {"01/06/2024", "01-06-2024"}, 1, "01/06/2024"},
      {"", {"a/b", "A:B"}, 1, "a/b"},
      {"a:b", {"HN"}, 0, nullptr},  // the prefix is taken as typed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.join(u',').toStdString());
    const auto plan = tachfileexcel::plan_file_names(QString::fromUtf8(c.prefix), c.values);
    EXPECT_EQ(plan.refused_at, c.refused_at);
    if (c.refused_at < 0) {
      EXPECT_EQ(plan.names.size(), c.values.size());
      continue;
    }
    EXPECT_EQ(plan.names.size(), c.refused_at);
    EXPECT_TRUE(plan.why.contains(u'"' + c.values[c.refused_at] + u'"')) << plan.why.toStdString();
    if (c.earlier) {
      EXPECT_TRUE(plan.why.contains(u'"' + QString::fromUtf8(c.earlier) + u'"')) << plan.why.toStdString();
    }
  }
}

struct Outcome {
  std::vector<std::pair<int, QString>> progress;
  std::vector<std::tuple<bool, QString, QString>> finished;
  int quit_when_finished = -1;
  bool master_when_finished = false;
};

class SplitWorker : public testing::Test {
 protected:
  void SetUp() override { split_fixture::write_book(source()); }

  QString source() const { return dir_.filePath(QStringLiteral("Doanh số.xlsx")); }
  QString out() const { return dir_.filePath(QStringLiteral("Output")); }
  QString out_file(const QString& name) const { return QDir(out()).filePath(name); }
  // The working folders of splits in the output folder.
  QStringList work_folders() const {
    return QDir(out()).entryList({QString::fromUtf8(tachfileexcel::WORK_FOLDER_PREFIX) + u'*'},
                                 QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  bool master_exists() const {
    const QStringList folders = work_folders();
    return folders.size() == 1 && QFileInfo::exists(out_file(folders[0] + QStringLiteral("/master.xlsx")));
  }

  SplitConfig config(QStringList values) const {
    SplitConfig c;
    c.file_path = source();
    c.active_sheet_name = QStringLiteral("Data");
    c.unique_values = std::move(values);
    c.prefix = QStringLiteral("DS");
    c.keep_sheets = {QStringLiteral("Notes")};
    c.header_range = QStringLiteral("A1:D2");
    c.data_range = QStringLiteral("A3:D9");
    c.filter_col = QStringLiteral("2");
    c.sign_range = QStringLiteral("A12:D13");
    c.reindex = true;
    return c;
  }

  Outcome run(const SplitConfig& c, const recording_excel::Recorder* recorder = nullptr) {
    ExcelWorker worker(c);
    Outcome outcome;
    QObject::connect(
        &worker, &ExcelWorker::progress_signal, &worker,
        [&](int index, const QString& status) { outcome.progress.emplace_back(index, status); }, Qt::DirectConnection);
    QObject::connect(
        &worker, &ExcelWorker::finished_signal, &worker,
        [&](bool success, const QString& message, const QString& folder) {
          outcome.finished.emplace_back(success, message, folder);
          if (recorder) outcome.quit_when_finished = recorder->quit();
          outcome.master_when_finished = master_exists();
        },
        Qt::DirectConnection);
    worker.start();
    EXPECT_TRUE(worker.wait(120000));
    return outcome;
  }

  QTemporaryDir dir_;
  test_support::ScopedValue<QString> output_{tachfileexcel::output_folder_override, out()};
};

TEST_F(SplitWorker, CallsTheProgramInTheOrderOfTheSplit) {
  recording_excel::Recorder recorder;
  const Outcome outcome = run(config({QStringLiteral("HN")}), &recorder);
  ASSERT_EQ(outcome.finished.size(), 1u);
  EXPECT_TRUE(std::get<0>(outcome.finished[0])) << std::get<1>(outcome.finished[0]).toStdString();
  const std::vector<std::string> expected = {
      "create Excel.Application",
      "Excel.Hwnd",  // to know the instance by, should it hang at the program's end
      "Excel.Visible=false",
      "Excel.DisplayAlerts=false",
      "Excel.ScreenUpdating=false",
      // The master copy: split sheet active, cut to the columns of the ranges.
      "Excel.Workbooks",
      "Workbooks.Open(\"WORK/master.xlsx\")",
      "Workbook.Sheets(\"Data\")",
      "Sheet.Activate",
      "Sheet.Range(\"A1\")",
      "Excel.Goto(<Range>, true)",
      "Sheet.Range(\"A3:D9\")",
      "Range.Column",
      "Range.Columns",
      "Range.Count",
      "Sheet.Range(\"A1:D2\")",
      "Range.Column",
      "Range.Columns",
      "Range.Count",
      "Sheet.Columns",
      "Range.Count",
      "Sheet.Columns(5)",
      "Sheet.Columns(16384)",
      "Sheet.Range(<Range>, <Range>)",
      "Range.EntireColumn",
      "Range.Delete",
      "Workbook.Save",
      "Workbook.Close",
      // The filter's header row as it shows once its column fits, read from the master closed unsaved.
      "Excel.Workbooks",
      "Workbooks.Open(\"WORK/master.xlsx\")",
      "Workbook.Sheets(\"Data\")",
      "Sheet.Range(\"A3:D9\")",
      "Range.Cells(1, 2)",
      "Range.EntireColumn",
      "Range.AutoFit",
      "Range.Cells(1, 2)",
      "Range.Text",
      // Nothing in column B below the data range but the signature's rows: the split goes on.
      "Sheet.Range(\"A3:D9\")",
      "Range.Row",
      "Range.Rows",
      "Range.Count",
      "Sheet.Range(\"A3:D9\")",
      "Range.Column",
      "Sheet.Range(\"A12:D13\")",
      "Range.Row",
      "Range.Rows",
      "Range.Count",
      "Sheet.Rows",
      "Range.Count",
      "Sheet.Cells(1048576, 2)",
      "Range.Text",
      "Sheet.Cells(1048576, 2)",
      "Range.End(-4162)",
      "Range.Row",
      "Workbook.Close(false)",
      // The file of HN.
      "Excel.Workbooks",
      "Workbooks.Open(\"WORK/split.xlsx\")",
      "Workbook.Sheets",
      "Sheets.Count",
      "Sheets.Item(1)",
      "Sheets.Item(2)",
      "Sheets.Item(3)",
      "Sheet.Name",
      "Sheet.Name",
      "Sheet.Name",
      "Sheet.Delete",
      "Workbook.Sheets(\"Data\")",
      "Sheet.Range(\"A12:D13\")",
      "Range.Copy",
      "Range.Clear",
      "Sheet.Range(\"A3:D9\")",
      "Range.AutoFilter(Field:=2, Criteria1:=\"<>HN\")",
      // The filter's header row holds HN itself: it is left out of the deletion.
      "Range.Rows",
      "Range.Count",
      "Range.Columns",
      "Range.Count",
      "Range.Cells(2, 1)",
      "Range.Cells(7, 4)",
      "Sheet.Range(<Range>, <Range>)",
      "Range.SpecialCells(12)",
      "Range.EntireRow",
      "Range.Delete",
      "Sheet.AutoFilterMode=false",
      // Renumbering rows 3 to 5 from the last filled row of column 2.
      "Sheet.Rows",
      "Range.Count",
      "Sheet.Cells(1048576, 2)",
      "Range.End(-4162)",
      "Range.Row",
      "Sheet.Range(\"A1:D2\")",
      "Range.Row",
      "Range.Rows",
      "Range.Count",
      "Sheet.Cells(3, 1)",
      "Range.Value=1",
      "Sheet.Cells(4, 1)",
      "Range.Value=2",
      "Sheet.Cells(5, 1)",
      "Range.Value=3",
      // The signature two rows below.
      "Sheet.Rows",
      "Range.Count",
      "Sheet.Cells(1048576, 2)",
      "Range.End(-4162)",
      "Range.Row",
      "Sheet.Cells(7, 1)",
      "Range.PasteSpecial(Paste:=-4104)",
      "Workbook.Save",
      "Workbook.Close",
      "Excel.Quit",
  };
  // The split's own folder, with a random part in its name.
  const std::string open = recorder.calls().at(6);
  const QString work = QFileInfo(QString::fromStdString(open.substr(16, open.size() - 18))).path();
  EXPECT_EQ(QFileInfo(work).path(), out());
  EXPECT_TRUE(QFileInfo(work).fileName().startsWith(QStringLiteral(".~brevantis-split-")));
  EXPECT_EQ(recorder.calls({{work, QStringLiteral("WORK")}}), expected);
  EXPECT_EQ(outcome.quit_when_finished, 0);  // the outcome is told before the clean-up
  EXPECT_TRUE(outcome.master_when_finished);
  EXPECT_FALSE(QFileInfo::exists(work));
  EXPECT_EQ(recorder.quit(), recorder.started());
}

TEST_F(SplitWorker, ReportsEachValueThenTheOutcome) {
  const Outcome outcome = run(config({QStringLiteral("HN"), QStringLiteral("HCM")}));
  const std::vector<std::pair<int, QString>> progress = {
      {0, "Đang chuẩn bị file chuẩn..."},
      {0, "Đang xử lý..."},
      {0, "Hoàn thành"},
      {1, "Đang xử lý..."},
      {1, "Hoàn thành"},
  };
  EXPECT_EQ(outcome.progress, progress);
  ASSERT_EQ(outcome.finished.size(), 1u);
  EXPECT_EQ(outcome.finished[0], std::make_tuple(true, QStringLiteral("Tách file thành công!"), out()));
}

// What a finished split file holds.
TEST_F(SplitWorker, EachFileKeepsItsOwnRowsRenumberedWithTheSignatureBelow) {
  // An older file of the same name is replaced; other files stay.
  QDir().mkpath(out());
  QFile::copy(source(), out_file(QStringLiteral("DS_HN.xlsx")));
  QFile keep(out_file(QStringLiteral("notes.txt")));
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.write("x");
  keep.close();

  const Outcome outcome = run(config({QStringLiteral("HN"), QStringLiteral("A~B"), QStringLiteral("AB")}));
  ASSERT_TRUE(std::get<0>(outcome.finished.at(0))) << std::get<1>(outcome.finished.at(0)).toStdString();
  EXPECT_TRUE(QFileInfo::exists(out_file(QStringLiteral("notes.txt"))));
  EXPECT_TRUE(work_folders().isEmpty());

  using Row = std::map<int, QString>;
  const QString S = QStringLiteral("Người lập"), K = QStringLiteral("Ký tên");
  // HN: its rows of any letter case, the first data row included.
  const split_fixture::Grid hn =
      split_fixture::read_grid(out_file(QStringLiteral("DS_HN.xlsx")), QStringLiteral("Data"));
  EXPECT_EQ(hn.at(1), (Row{{1, QStringLiteral("Báo cáo doanh số")}}));  // F1 was cut
  EXPECT_EQ(hn.at(3), (Row{{1, "1"}, {2, "HN"}, {3, "1000"}, {4, QStringLiteral("ghi chú 1")}}));
  EXPECT_EQ(hn.at(4), (Row{{1, "2"}, {2, "hn"}, {3, "3000"}, {4, QStringLiteral("ghi chú 3")}}));
  EXPECT_EQ(hn.at(5), (Row{{1, "3"}, {2, "HN"}, {3, "6000"}, {4, QStringLiteral("ghi chú 6")}}));
  EXPECT_FALSE(hn.count(6));
  EXPECT_EQ(hn.at(7), (Row{{1, S}}));
  EXPECT_EQ(hn.at(8), (Row{{1, K}}));
  EXPECT_EQ(hn.size(), 7u);
  // A~B is not a pattern: AB stays out of its file, and AB's file has only AB.
  const auto wild = split_fixture::read_grid(out_file(QStringLiteral("DS_A~B.xlsx")), QStringLiteral("Data"));
  EXPECT_EQ(wild.at(3), (Row{{1, "1"}, {2, "A~B"}, {3, "4000"}, {4, QStringLiteral("ghi chú 4")}}));
  EXPECT_FALSE(wild.count(4));
  EXPECT_EQ(wild.at(5), (Row{{1, S}}));
  const auto ab = split_fixture::read_grid(out_file(QStringLiteral("DS_AB.xlsx")), QStringLiteral("Data"));
  EXPECT_EQ(ab.at(3).at(2), "AB");
  EXPECT_FALSE(ab.count(4));

  // Sheets, formats, widths and merges of the source.
  const auto book = xlsx::Workbook::open(out_file(QStringLiteral("DS_HN.xlsx")));
  ASSERT_EQ(book.sheets().size(), 2u);
  EXPECT_EQ(book.sheets()[0].name, "Data");
  EXPECT_EQ(book.sheets()[1].name, "Notes");
  const auto cells = book.read_regions(0, std::vector<xlsx::Range>{{1, 1, 8, 4}});
  EXPECT_EQ(cells.merged, (std::vector<xlsx::Range>{{1, 1, 1, 4}, {7, 1, 7, 2}}));
  EXPECT_TRUE(book.format(cells.find(1, 1)->style).bold);
  EXPECT_TRUE(book.format(cells.find(2, 2)->style).fill_color.has_value());
  EXPECT_TRUE(book.format(cells.find(7, 1)->style).bold);
  const std::string sheet_xml =
      xlsx_fixture::read_zip(out_file(QStringLiteral("DS_HN.xlsx"))).at("xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet_xml.find("<col min=\"2\" max=\"2\" width=\"25.7109375\""), std::string::npos);
  EXPECT_NE(sheet_xml.find("<c r=\"C4\" s=\""), std::string::npos);  // the amount keeps its format
}

TEST_F(SplitWorker, AnyWorkbookKindGivesFilesNamedXlsx) {
  SplitConfig c = config({QStringLiteral("HCM")});
  c.file_path = dir_.filePath(QStringLiteral("macros.xlsm"));
  ASSERT_TRUE(QFile::copy(source(), c.file_path));
  const Outcome outcome = run(c);
  EXPECT_TRUE(std::get<0>(outcome.finished.at(0)));
  EXPECT_EQ(QDir(out()).entryList(QDir::Files), QStringList{QStringLiteral("DS_HCM.xlsx")});
}

TEST_F(SplitWorker, AnEmptyValueListPreparesTheMasterAndSucceeds) {
  recording_excel::Recorder recorder;
  const Outcome outcome = run(config({}), &recorder);
  EXPECT_EQ(outcome.finished.at(0), std::make_tuple(true, QStringLiteral("Tách file thành công!"), out()));
  EXPECT_TRUE(outcome.master_when_finished);
  EXPECT_EQ(QDir(out()).entryList(QDir::Files), QStringList());
  EXPECT_EQ(recorder.quit(), 1);
}

TEST_F(SplitWorker, FailuresEndTheSplitAndAreReportedWithTheFolder) {
  struct Case {
    const char* name;
    std::function<void(recording_excel::Recorder&, SplitConfig&)> arrange;
    const char* message_part;
    int done;           // files finished
    bool last_started;  // a status "Đang xử lý..." is left on the failing value
    QStringList files;
  };
  const QStringList values = {QStringLiteral("HN"), QStringLiteral("HCM"), QStringLiteral("AB")};
  const Case cases[] = {
      {"the program cannot start",
       [](auto& r, auto&) { r.fail_to_start("không có chương trình"); },
       "không có chương trình",
       0,
       false,
       {}},
      {"the split sheet is missing",
       [](auto&, SplitConfig& c) { c.active_sheet_name = QStringLiteral("Nowhere"); },
       "Nowhere",
       0,
       false,
       {}},
      {"the source cannot be copied",
       [](auto&, SplitConfig& c) { c.file_path += QStringLiteral(".gone"); },
       "Không sao chép được",
       0,
       false,
       {}},
      {"the filter column is no number",
       [](auto&, SplitConfig& c) { c.filter_col = QStringLiteral("x"); },
       "không phải là số",
       0,
       false,
       {}},
      {"the third value cannot be saved",
       [](auto& r, auto&) { r.fail("Workbook.Save", 4, "đĩa đầy"); },
       "đĩa đầy",
       2,
       true,
       {"DS_HCM.xlsx", "DS_HN.xlsx"}},
      {"the program went away",
       [](auto& r, auto&) { r.fail("Workbook.Save", 4, "RPC server unavailable", automation::Failure::gone); },
       "Excel đã đóng trong khi tách file.",
       2,
       true,
       {"DS_HCM.xlsx", "DS_HN.xlsx"}},
      {"the second value's name clashes with the first's",
       [](auto&, SplitConfig& c) { c.unique_values[1] = QStringLiteral("hn"); },
       "\"HN\"",
       1,
       true,
       {"DS_HN.xlsx"}},
      {"the apartment cannot start",
       [](auto&, auto&) {
         automation::Apartment::start_hook = [] { throw automation::Error("không khởi tạo được COM"); };
       },
       "không khởi tạo được COM",
       0,
       false,
       {}},
      {"a name Windows refuses",
       [](auto&, SplitConfig& c) { c.unique_values[1] = QStringLiteral("H\tCM"); },
       "\"H\tCM\"",
       1,
       true,
       {"DS_HN.xlsx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(out()).removeRecursively();
    recording_excel::Recorder recorder;
    SplitConfig split = config(values);
    test_support::ScopedValue<std::function<void()>> apartment(automation::Apartment::start_hook, {});
    c.arrange(recorder, split);
    const Outcome outcome = run(split, &recorder);
    ASSERT_EQ(outcome.finished.size(), 1u);
    const auto& [success, message, folder] = outcome.finished[0];
    EXPECT_FALSE(success);
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.message_part))) << message.toStdString();
    EXPECT_EQ(folder, out());
    int done = 0;
    for (const auto& [index, status] : outcome.progress) done += status == QStringLiteral("Hoàn thành");
    EXPECT_EQ(done, c.done);
    if (c.last_started) {
      EXPECT_EQ(outcome.progress.back(), std::make_pair(c.done, QStringLiteral("Đang xử lý...")));
    }
    QStringList files = QDir(out()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(recorder.quit(), recorder.started());
    EXPECT_EQ(outcome.quit_when_finished, 0);
  }
}

TEST_F(SplitWorker, AFailedValueLeavesItsOlderFileAsItWas) {
  QDir().mkpath(out());
  QFile older(out_file(QStringLiteral("DS_AB.xlsx")));
  ASSERT_TRUE(older.open(QIODevice::WriteOnly));
  older.write("from an earlier split");
  older.close();
  recording_excel::Recorder recorder;
  recorder.fail("Range.AutoFilter", 3, "lọc hỏng");
  const Outcome outcome = run(config({QStringLiteral("HN"), QStringLiteral("HCM"), QStringLiteral("AB")}), &recorder);
  EXPECT_FALSE(std::get<0>(outcome.finished.at(0)));
  ASSERT_TRUE(older.open(QIODevice::ReadOnly));
  EXPECT_EQ(older.readAll(), "from an earlier split");
  QStringList files = QDir(out()).entryList(QDir::Files | QDir::Hidden);
  files.sort();
  EXPECT_EQ(files, (QStringList{"DS_AB.xlsx", "DS_HCM.xlsx", "DS_HN.xlsx"}));
}

// A kill at any moment: every file named for a value holds that value's rows
// and nothing else, and the next split leaves none of our working files. The
// killed split runs in a fresh process (the test program started again for
// it), working in this test's folder.
struct KillPoint {
  const char* kind;  // "call": the n-th member call of the program; "step": the n-th step of the split
  int n;
};

class SplitWorkerKilled : public SplitWorker, public testing::WithParamInterface<KillPoint> {};

TEST_P(SplitWorkerKilled, LeavesNoWrongFileAndTheNextSplitTidiesUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const QStringList values = {QStringLiteral("HN"), QStringLiteral("HCM")};
  const KillPoint point = GetParam();
  test_support::ScopedEnv folder("BREVANTIS_TEST_KILL_DIR", dir_.path().toUtf8());
  EXPECT_EXIT(
      {
        // The new process has a folder of its own; it works in this one's.
        const QDir shared(qEnvironmentVariable("BREVANTIS_TEST_KILL_DIR"));
        tachfileexcel::output_folder_override = shared.filePath(QStringLiteral("Output"));
        SplitConfig c = config(values);
        c.file_path = shared.filePath(QStringLiteral("Doanh số.xlsx"));
        recording_excel::Recorder recorder;
        int seen = 0;
        if (std::string(point.kind) == "call") recorder.end_process_at(point.n);
        else
          ExcelWorker::step_hook = [&](const char*) {
            if (++seen == point.n) _exit(0);
          };
        ExcelWorker worker(c);
        worker.start();
        worker.wait();
        _exit(0);  // a point past the split's end: it ran whole
      },
      testing::ExitedWithCode(0), "");

  // What a whole split makes, in a folder apart.
  std::map<QString, split_fixture::Grid> whole;
  {
    const QString apart = dir_.filePath(QStringLiteral("whole"));
    test_support::ScopedValue<QString> output(tachfileexcel::output_folder_override, apart);
    ASSERT_TRUE(std::get<0>(run(config(values)).finished.at(0)));
    for (const QString& name : QDir(apart).entryList(QDir::Files))
      whole[name] = split_fixture::read_grid(QDir(apart).filePath(name), QStringLiteral("Data"));
    ASSERT_EQ(whole.size(), 2u);
  }
  for (const QString& file : QDir(out()).entryList(QDir::Files | QDir::Hidden)) {
    ASSERT_TRUE(whole.count(file)) << file.toStdString();
    EXPECT_EQ(split_fixture::read_grid(out_file(file), QStringLiteral("Data")), whole[file]) << file.toStdString();
  }
  // What a save cut short leaves in the killed split's folder: the stand-in's
  // temporary and the ZIP library's, which renames it into place.
  QDir().mkpath(out());
  for (const QString& work : work_folders())
    for (const char* left : {".~split.xlsx.77-0.tmp", ".~split.xlsx.77-0.tmp.Ab12Cd", "~$split.xlsx"})
      test_support::write_file(out_file(work + u'/' + QString::fromUtf8(left)), "x");
  // Files of the user's whose names once were our working files' stay.
  const QStringList users = {"_temp_master.xlsx", "_temp_split.xlsx", "~$_temp_split.xlsx",
                             ".~_temp_split.xlsx.77-0.tmp", ".~_temp_master.xlsx.9-12.tmp.Xy34Zw"};
  for (const QString& name : users) test_support::write_file(out_file(name), "mine");
  // The next split starts by removing what this one left.
  ASSERT_TRUE(std::get<0>(run(config({QStringLiteral("HCM")})).finished.at(0)));
  EXPECT_EQ(work_folders(), QStringList());
  for (const QString& file : QDir(out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
    EXPECT_TRUE(whole.count(file) || users.contains(file)) << file.toStdString();
  for (const QString& name : users) EXPECT_EQ(test_support::read_file(out_file(name)), "mine") << name.toStdString();
}

// A split running in another program keeps its working folder: only a
// folder whose marker nobody holds is left over.
TEST_F(SplitWorker, LeftoversAreFoldersOfOursThatNobodyHolds) {
  QDir().mkpath(out());
  const QString prefix = QString::fromUtf8(tachfileexcel::WORK_FOLDER_PREFIX);
  const QString marker = QString::fromUtf8(tachfileexcel::WORK_MARKER_NAME);
  auto folder = [&](const QString& name, const QByteArray& marker_bytes) {
    QDir(out()).mkdir(name);
    if (!marker_bytes.isNull()) test_support::write_file(out_file(name + u'/' + marker), marker_bytes);
    test_support::write_file(out_file(name + QStringLiteral("/master.xlsx")), "x");
  };
  folder(prefix + "held", {});
  QLockFile held(out_file(prefix + "held/" + marker));
  ASSERT_TRUE(held.tryLock(0));
  folder(prefix + "dead", "999999999\nbrevantis\n\n");
  folder(prefix + "garbage", "");
  folder(prefix + "unmarked", QByteArray());
  QDir(out()).mkdir(prefix + "empty");
  folder(QStringLiteral("mine"), "999999999\nbrevantis\n\n");

  tachfileexcel::remove_leftovers(out());
  QStringList left = QDir(out()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  left.sort();
  EXPECT_EQ(left, (QStringList{prefix + "held", prefix + "unmarked", "mine"}));
}

INSTANTIATE_TEST_SUITE_P(AtCalls, SplitWorkerKilled,
                         testing::Values(KillPoint{"call", 1}, KillPoint{"call", 20}, KillPoint{"call", 27},
                                         KillPoint{"call", 28}, KillPoint{"call", 30}, KillPoint{"call", 45},
                                         KillPoint{"call", 70}, KillPoint{"call", 95}, KillPoint{"call", 96},
                                         KillPoint{"call", 97}, KillPoint{"call", 98}, KillPoint{"call", 120},
                                         KillPoint{"call", 150}, KillPoint{"call", 165}, KillPoint{"call", 166},
                                         KillPoint{"call", 167}, KillPoint{"call", 100000}));
INSTANTIATE_TEST_SUITE_P(AtSteps, SplitWorkerKilled,
                         testing::Values(KillPoint{"step", 1}, KillPoint{"step", 2}, KillPoint{"step", 3},
                                         KillPoint{"step", 4}, KillPoint{"step", 5}, KillPoint{"step", 6},
                                         KillPoint{"step", 7}, KillPoint{"step", 8}));

TEST_F(SplitWorker, IgnoredFailuresLeaveTheSplitGoing) {
  struct Case {
    const char* call;
    int nth;
  };
  const Case cases[] = {{"Range.EntireColumn", 1}, {"Range.SpecialCells", 0}, {"Excel.Quit", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    QDir(out()).removeRecursively();
    recording_excel::Recorder recorder;
    recorder.fail(c.call, c.nth, "bỏ qua");
    const Outcome outcome = run(config({QStringLiteral("HCM")}), &recorder);
    EXPECT_TRUE(std::get<0>(outcome.finished.at(0)));
    EXPECT_TRUE(work_folders().isEmpty());
    const auto grid = split_fixture::read_grid(out_file(QStringLiteral("DS_HCM.xlsx")), QStringLiteral("Data"));
    if (std::string(c.call) == "Range.EntireColumn") {
      EXPECT_EQ(grid.at(1).at(6), QStringLiteral("ngoài"));
    }
    if (std::string(c.call) == "Range.SpecialCells") {
      EXPECT_EQ(grid.at(9).at(2), "HCM");  // nothing deleted
    }
  }
}

TEST_F(SplitWorker, AnOutputFolderThatCannotBeMadeFailsBeforeAnyFile) {
  QFile blocker(dir_.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  test_support::ScopedValue<QString> output(tachfileexcel::output_folder_override, blocker.fileName() + "/Output");
  const Outcome outcome = run(config({QStringLiteral("HN")}));
  EXPECT_FALSE(std::get<0>(outcome.finished.at(0)));
  EXPECT_EQ(std::get<2>(outcome.finished.at(0)), blocker.fileName() + "/Output");
  EXPECT_TRUE(outcome.progress.empty());
}

TEST_F(SplitWorker, TheWorkerKeepsItsOwnCopyOfTheConfiguration) {
  SplitConfig c = config({QStringLiteral("HN")});
  ExcelWorker worker(c);
  c.unique_values.clear();
  c.prefix = QStringLiteral("other");
  EXPECT_EQ(worker.config.unique_values, QStringList{QStringLiteral("HN")});
  EXPECT_EQ(worker.config.prefix, QStringLiteral("DS"));
}

TEST_F(SplitWorker, ReadingsFindTheSheetsAndTheShownValues) {
  recording_excel::Recorder recorder;
  QString active;
  std::vector<std::int64_t> used;
  QStringList others;
  tachfileexcel::read_workbook(source(), {[&](const QString& s) { active = s; },
                                          [&](std::int64_t c, std::int64_t n, std::int64_t r) {
                                            used = {c, n, r};
                                          },
                                          [&](const QString& s) { others << s; }});
  EXPECT_EQ(active, "Data");
  EXPECT_EQ(used, (std::vector<std::int64_t>{1, 6, 13}));
  EXPECT_EQ(others, (QStringList{"Notes", "Other"}));
  // The amounts as shown; column 3 of the range; the region column beyond the range's width too.
  EXPECT_EQ(tachfileexcel::read_unique_values(source(), "Data", "A3:C5", 3), (QStringList{"1,000", "2,000", "3,000"}));
  // hn is HN's: the filter does not tell them apart.
  EXPECT_EQ(tachfileexcel::read_unique_values(source(), "Data", "A3:A9", 2), (QStringList{"HN", "HCM", "A~B", "AB"}));
  // Dates in a column too narrow for them read as dates; the workbook itself keeps its widths.
  const QString dated = QDir(dir_.path()).filePath(QStringLiteral("dated.xlsx"));
  split_fixture::write_dated_book(dated);
  const QByteArray dated_bytes = test_support::read_file(dated);
  EXPECT_EQ(tachfileexcel::read_unique_values(dated, "Thu", "A2:C7", 1),
            (QStringList{"01/06/2024", "02/06/2024", "03/06/2024"}));
  EXPECT_EQ(test_support::read_file(dated), dated_bytes);
  EXPECT_THROW(tachfileexcel::read_unique_values(source(), "Data", "A3:", 2), error::Error);
  EXPECT_THROW(tachfileexcel::read_unique_values(source(), "Nowhere", "A3:A9", 2), error::Error);
  EXPECT_THROW(tachfileexcel::read_workbook(source() + ".gone", {}), error::Error);
  // Every reading closed its workbook and quit, failed or not.
  EXPECT_EQ(recorder.quit(), recorder.started());
  EXPECT_EQ(recorder.started(), 7);
  const auto calls = recorder.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Workbook.Close(false)"), 6);
}

}  // namespace
