// Files on Windows, run under Wine: Vietnamese letters in every path the
// program builds (folders, values, prefixes, list files), the system's own
// failure texts, and update archive members whose names Windows reads as
// something else.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/automation.h"
#include "composer/template_store.h"
#include "lists/list_reader.h"
#include "platform/credentials.h"
#include "platform/error.h"
#include "platform/file_write.h"
#include "platform/native_file.h"
#include "sending/send_log.h"
#include "splitter/split_worker.h"
#include "standins/excel/excel_standin.h"
#include "startup/installer.h"
#include "support/xlsx_fixture.h"

namespace {

// A folder below the temporary one whose name the ANSI code page lacks.
class VietnameseFolder : public testing::Test {
 protected:
  QString path(const QString& name) const { return QDir(folder_).filePath(name); }

  // The fixture writers take narrow (ANSI) paths on Windows: they write under
  // a plain name, and the file is then moved to its Vietnamese one.
  void place(const QString& target, const std::function<void(const QString&)>& write) const {
    const QString plain = QDir(dir_.path()).filePath(QStringLiteral("fixture.tmp"));
    write(plain);
    ASSERT_TRUE(QFile::rename(plain, target)) << target.toStdString();
  }
  void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder_)); }

  QTemporaryDir dir_;
  const QString folder_ = QDir(dir_.path()).filePath(QStringLiteral("Nguyễn Văn A"));
};

QByteArray bytes_of(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

TEST_F(VietnameseFolder, RenameReplacesTheOlderFileUnderItsOwnName) {
  write_file(path(QStringLiteral("Đà Nẵng.tmp")), "new");
  write_file(path(QStringLiteral("Đà Nẵng.xlsx")), "old");
  EXPECT_EQ(native_file::rename_replacing(path(QStringLiteral("Đà Nẵng.tmp")), path(QStringLiteral("Đà Nẵng.xlsx"))),
            QString());
  EXPECT_EQ(bytes_of(path(QStringLiteral("Đà Nẵng.xlsx"))), "new");
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("Đà Nẵng.tmp"))));
}

TEST_F(VietnameseFolder, FailuresSayWhatTheSystemSaid) {
  // A Win32 failure read as an errno value (or the other way round) gives a
  // text about something else, or none.
  const QString rename_failure =
      native_file::rename_replacing(path(QStringLiteral("không có.tmp")), path(QStringLiteral("x.xlsx")));
  EXPECT_FALSE(rename_failure.isEmpty());
  EXPECT_FALSE(rename_failure.contains(QStringLiteral("Unknown error"), Qt::CaseInsensitive))
      << rename_failure.toStdString();
  EXPECT_EQ(native_file::c_runtime_error(ENOENT), QString::fromLocal8Bit(std::strerror(ENOENT)));
}

// A write of ours that the system refuses says why in Vietnamese, then in
// the system's words; a file read elsewhere is still read as a regular file.
TEST_F(VietnameseFolder, AFailedWriteSaysWhyInVietnamese) {
  const QString file = path(QStringLiteral("đang mở.json"));
  ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
  EXPECT_EQ(native_file::not_a_file(file), QString());
  // Held open by another program that shares nothing.
  HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(file.utf16()), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    file_write::replace_whole(file, "{}");
    ADD_FAILURE() << "written over a file held by another program";
  } catch (const error::Error& e) {
    const QString text = e.description();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Không ghi được file ")));
    EXPECT_TRUE(text.contains(QStringLiteral(": không có quyền truy cập — ")) ||
                text.contains(QStringLiteral(": file đang được một chương trình khác dùng — ")))
        << text.toStdString();
  }
  CloseHandle(held);
}

TEST_F(VietnameseFolder, TemplateStoreKeepsItsTemplates) {
  const QString file = path(QStringLiteral("templates.json"));
  template_store::save_template(file, QStringLiteral("Thư mời Đà Nẵng"), QStringLiteral("<p>Kính gửi</p>"));
  const auto contents = template_store::read(file);
  EXPECT_EQ(template_store::html_of(contents.templates, QStringLiteral("Thư mời Đà Nẵng")),
            QStringLiteral("<p>Kính gửi</p>"));
}

TEST_F(VietnameseFolder, SendLogIsWrittenThere) {
  const QString logs = path(QStringLiteral("Nhật ký"));
  send_log::Log log(logs, QDateTime::currentDateTime());
  log.finish(QDateTime::currentDateTime(), QStringLiteral("Hoàn tất"));
  EXPECT_TRUE(log.path().startsWith(logs)) << log.path().toStdString();
  EXPECT_TRUE(bytes_of(log.path()).contains("Hoàn tất"));
}

TEST_F(VietnameseFolder, ListFileNamedInVietnameseIsRead) {
  const QString list = path(QStringLiteral("Danh sách Đà Nẵng.csv"));
  write_file(list, "To,CC\nkh@example.com,\n");
  EXPECT_EQ(list_reader::read_list(list).value(0, 0).text, QStringLiteral("kh@example.com"));
}

TEST_F(VietnameseFolder, SplitWritesOneFilePerValueUnderItsName) {
  const automation::ScopedStandIn excel(excel_standin::PROGID, [] { return excel_standin::create_application(); });
  const QString source = path(QStringLiteral("Doanh số Đà Nẵng.xlsx"));
  place(source, [](const QString& plain) {
    xlsx_fixture::write(plain, [](lxw_workbook* book) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Data");
    worksheet_write_string(sheet, 0, 0, "Khách", nullptr);
    worksheet_write_string(sheet, 0, 1, "Tỉnh", nullptr);
    const char* rows[][2] = {{"An", "Đà Nẵng"}, {"Bình", "Huế"}, {"Chi", "Đà Nẵng"}};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 2; ++c) worksheet_write_string(sheet, lxw_row_t(r + 1), lxw_col_t(c), rows[r][c], nullptr);
    });
  });
  const QString out = path(QStringLiteral("Kết quả"));
  tachfileexcel::output_folder_override = out;
  tachfileexcel::SplitConfig config;
  config.file_path = source;
  config.active_sheet_name = QStringLiteral("Data");
  config.unique_values = {QStringLiteral("Đà Nẵng"), QStringLiteral("Huế")};
  config.prefix = QStringLiteral("Nguyễn");
  config.header_range = QStringLiteral("A1:B1");
  config.data_range = QStringLiteral("A2:B4");
  config.filter_col = QStringLiteral("2");
  tachfileexcel::ExcelWorker worker(config);
  bool success = false;
  QString message;
  QObject::connect(
      &worker, &tachfileexcel::ExcelWorker::finished_signal, &worker,
      [&](bool ok, const QString& text, const QString&) {
        success = ok;
        message = text;
      },
      Qt::DirectConnection);
  worker.start();
  ASSERT_TRUE(worker.wait(120000));
  tachfileexcel::output_folder_override.clear();
  EXPECT_TRUE(success) << message.toStdString();
  QStringList files = QDir(out).entryList(QDir::Files);
  files.sort();
  EXPECT_EQ(files, (QStringList{QStringLiteral("Nguyễn_Huế.xlsx"), QStringLiteral("Nguyễn_Đà Nẵng.xlsx")}));
  // Each file keeps its own rows.
  const auto danang = list_reader::read_list(QDir(out).filePath(QStringLiteral("Nguyễn_Đà Nẵng.xlsx")));
  ASSERT_EQ(danang.rows.size(), 2u);
  EXPECT_EQ(danang.value(0, 0).text, QStringLiteral("An"));
  EXPECT_EQ(danang.value(1, 0).text, QStringLiteral("Chi"));
}

// Update archives whose member names Windows would write as something else.
struct HostileMember {
  const char* name;
  std::map<std::string, std::string> members;
  friend void PrintTo(const HostileMember& member, std::ostream* out) { *out << member.name; }
};

class SpecialMemberNames : public VietnameseFolder, public testing::WithParamInterface<HostileMember> {};

TEST_P(SpecialMemberNames, AreRefusedBeforeAnythingIsWritten) {
  const QString archive = path(QStringLiteral("gói.zip"));
  place(archive, [this](const QString& plain) { xlsx_fixture::write_zip(plain, GetParam().members); });
  const QString target = path(QStringLiteral("Giải nén"));
  try {
    installer::extract_archive(archive, target);
    ADD_FAILURE() << "extracted";
  } catch (const installer::Error& error) {
    EXPECT_TRUE(error.description().contains(QStringLiteral("không giải nén"))) << error.description().toStdString();
  }
  // Nothing inside the target, nothing beside it.
  EXPECT_TRUE(QDir(target).isEmpty()) << target.toStdString();
  QStringList beside = QDir(folder_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  beside.removeAll(QStringLiteral("gói.zip"));
  beside.removeAll(QStringLiteral("Giải nén"));
  EXPECT_TRUE(beside.isEmpty()) << beside.join(u',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SpecialMemberNames,
    testing::Values(HostileMember{"trailing_blank", {{"a. ", "1"}, {"a", "2"}}},
                    HostileMember{"dot_dot_blank", {{".. /x.txt", "1"}}},
                    HostileMember{"stream", {{"a.txt", "1"}, {"a.txt:s", "2"}}},
                    HostileMember{"device", {{"CON", "1"}}},
                    HostileMember{"device_with_extension", {{"sub/COM1.dll", "1"}}},
                    HostileMember{"letter_case", {{"Brevantis.exe", "1"}, {"BREVANTIS.EXE", "2"}}},
                    HostileMember{"file_and_folder", {{"lib", "1"}, {"LIB/x.dll", "2"}}}),
    [](const testing::TestParamInfo<HostileMember>& info) { return std::string(info.param.name); });

TEST_F(VietnameseFolder, AnOrdinaryArchiveIsExtractedWhole) {
  const QString archive = path(QStringLiteral("gói.zip"));
  place(archive, [](const QString& plain) {
    xlsx_fixture::write_zip(plain, {{"Brevantis.exe", "exe"}, {"Brevantis_internal/tcl8.6/init.tcl", "tcl"}});
  });
  const QString target = path(QStringLiteral("Giải nén"));
  installer::extract_archive(archive, target);
  EXPECT_EQ(bytes_of(QDir(target).filePath(QStringLiteral("Brevantis_internal/tcl8.6/init.tcl"))), "tcl");
}

// A mail account's password is kept by the system, under the user's and the
// server's names, and is gone once removed.
TEST(Credentials, AreKeptByTheSystemAndRemoved) {
  const QString target = credentials::smtp_target(QStringLiteral("Nguyễn.Văn.A@example.test"), QStringLiteral("smtp.example.test"));
  EXPECT_EQ(target, QStringLiteral("Brevantis/SMTP/Nguyễn.Văn.A@example.test@smtp.example.test"));
  credentials::remove(target);
  EXPECT_EQ(credentials::read(target), std::nullopt);
  credentials::write(target, QStringLiteral("mật khẩu ứng dụng ễ"));
  EXPECT_EQ(credentials::read(target), QStringLiteral("mật khẩu ứng dụng ễ"));
  credentials::write(target, QStringLiteral("khác"));
  EXPECT_EQ(credentials::read(target), QStringLiteral("khác"));
  credentials::remove(target);
  EXPECT_EQ(credentials::read(target), std::nullopt);
}

// A thread's thread_local objects are destroyed while their storage still
// holds them. The destructor first churns the heap, so storage freed before
// it ran would already be reused; Qt keeps such objects on every thread that
// matches a regular expression.
TEST(ThreadLocals, AreDestroyedBeforeTheirStorageIsFreed) {
  struct Held {
    std::string* seen;
    char text[48] = "what the thread left";
    ~Held() {
      std::vector<std::unique_ptr<char[]>> churn;
      for (int i = 0; i < 64; ++i) {
        churn.emplace_back(new char[sizeof(Held) + 8 * (i % 4)]);
        std::memset(churn.back().get(), 'X', sizeof(Held));
      }
      *seen = text;
    }
  };
  std::string seen;
  std::thread([&seen] {
    thread_local Held held;
    held.seen = &seen;
  }).join();
  EXPECT_EQ(seen, "what the thread left");
}

// The stand-ins' COM servers as the system's COM runtime serves them: names
// looked up through IDispatch, arguments as COM delivers them. Run by
// scripts/test-windows once it has registered the servers (it sets
// BREVANTIS_COM_SERVERS); skipped before.
class ComServers : public VietnameseFolder {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("BREVANTIS_COM_SERVERS")) GTEST_SKIP() << "the COM servers are not registered";
    VietnameseFolder::SetUp();
  }
  static std::string failure_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const automation::Error& e) {
      return e.what();
    }
    return {};
  }
  automation::Apartment apartment_;
};

TEST_F(ComServers, NamesOutsideTheProgramsMembersAreUnknown) {
  for (const char* progid : {"Outlook.Application", "Excel.Application"}) {
    const automation::ObjectPtr application = automation::create_object(progid);
    EXPECT_NE(failure_of([&] { application->get("Version"); }).find("0x80020006"), std::string::npos) << progid;
  }
  const automation::ObjectPtr outlook = automation::create_object("Outlook.Application");
  const std::string named = failure_of([&] { outlook->call("CreateItem", {}, {{"Kind", std::int64_t{0}}}); });
  EXPECT_NE(named.find("CreateItem(Kind:=)"), std::string::npos) << named;
}

TEST_F(ComServers, ArgumentsArriveAsTheirKinds) {
  const QString book_path = path(QStringLiteral("Sổ Đà Nẵng.xlsx"));
  place(book_path, [](const QString& plain) {
    xlsx_fixture::write(plain, [](lxw_workbook* book) {
      lxw_worksheet* sheet = workbook_add_worksheet(book, "Dữ liệu");
      worksheet_write_string(sheet, 0, 0, "Tỉnh", nullptr);
      worksheet_write_string(sheet, 1, 0, "Huế", nullptr);
      worksheet_write_number(sheet, 1, 1, 2.5, nullptr);
    });
  });
  const automation::ObjectPtr excel = automation::create_object("Excel.Application");
  excel->set("DisplayAlerts", false);  // VT_BOOL
  const automation::ObjectPtr book = automation::as_object(
      automation::as_object(excel->get("Workbooks"), "Workbooks")->call("Open", {book_path.toStdString()}), "Open");
  const automation::ObjectPtr sheet = automation::as_object(book->get("Sheets", {std::string("Dữ liệu")}), "Sheets");
  // BSTR both ways, Vietnamese letters kept; VT_I4 indexes; VT_R8 back.
  EXPECT_EQ(automation::as_text(automation::as_object(sheet->get("Cells", {std::int64_t{2}, std::int64_t{1}}), "Cells")
                                    ->get("Text"),
                                "Text"),
            "Huế");
  EXPECT_EQ(std::get<double>(automation::as_object(sheet->get("Range", {std::string("B2")}), "Range")->get("Value")),
            2.5);
  // Objects as arguments (VT_DISPATCH): the block of columns A to B.
  const automation::ObjectPtr block = automation::as_object(
      sheet->get("Range", {sheet->get("Columns", {std::int64_t{1}}), sheet->get("Columns", {std::int64_t{2}})}),
      "Range");
  EXPECT_EQ(automation::as_integer(automation::as_object(block->get("Columns"), "Columns")->get("Count"), "Count"), 2);
  // Named arguments reach the member by name: the filter hides the one data row.
  automation::as_object(sheet->get("Range", {std::string("A1:B2")}), "Range")
      ->call("AutoFilter", {}, {{"Criteria1", std::string("<>Huế")}, {"Field", std::int64_t{1}}});
  const automation::ObjectPtr row = automation::as_object(sheet->get("Range", {std::string("A2:B2")}), "Range");
  EXPECT_NE(failure_of([&] { row->call("SpecialCells", {std::int64_t{12}}); }), "");
  book->call("Close", {false});
  excel->call("Quit");
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
