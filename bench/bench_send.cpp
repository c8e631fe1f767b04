#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "automation/automation.h"
#include "lists/csv.h"
#include "sending/send.h"
#include "sending/send_log.h"
#include "standins/outlook/outlook_standin.h"
#include "standins/standins.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

// A send run of 1,000 rows through this platform's mail program: a 30 KB
// template with the ten placeholders, one 200 KB attachment per mail, no
// pause. Each mail's cost is split by where the time goes:
//   merge     everything outside the mail program: the merge, the sender's own
//             work, the list check before the run and the run log (its share
//             alone: BM_LogLine)
//   building  CreateItem, the fields and Attachments.Add (the file is read in)
//   writing   Save and Send (the message file is encoded and made durable)
namespace {

using Clock = std::chrono::steady_clock;

// Wall time and this thread's processor time: on a busy machine the first
// includes waiting for a processor, the second does not.
struct Stamp {
  Clock::time_point wall = Clock::now();
  double cpu = thread_cpu_seconds();

  static double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
  }
};

struct Span {
  double wall = 0;
  double cpu = 0;
  void add_since(const Stamp& start) {
    wall += std::chrono::duration<double>(Clock::now() - start.wall).count();
    cpu += Stamp::thread_cpu_seconds() - start.cpu;
  }
};

constexpr int ROWS = 1000;

struct Timings {
  Span building;
  Span writing;
};

Timings& timings() {
  static Timings t;
  return t;
}

// Passes every call on to the real object and adds its time to the phase.
class Timed : public automation::Object {
 public:
  explicit Timed(automation::ObjectPtr inner) : inner_(std::move(inner)) {}

  automation::Value get(std::string_view name, const std::vector<automation::Value>& arguments) override {
    const Stamp start;
    automation::Value value = wrap(inner_->get(name, arguments));
    timings().building.add_since(start);
    return value;
  }
  void set(std::string_view name, const automation::Value& value) override {
    const Stamp start;
    inner_->set(name, value);
    timings().building.add_since(start);
  }
  automation::Value call(std::string_view name, const std::vector<automation::Value>& arguments,
                         const std::vector<automation::NamedArgument>& named) override {
    const Stamp start;
    automation::Value value = wrap(inner_->call(name, arguments, named));
    (name == "Save" || name == "Send" ? timings().writing : timings().building).add_since(start);
    return value;
  }

 private:
  static automation::Value wrap(automation::Value value) {
    if (auto* object = std::get_if<automation::ObjectPtr>(&value); object && *object)
      return automation::ObjectPtr(std::make_shared<Timed>(*object));
    return value;
  }

  automation::ObjectPtr inner_;
};

QString template_html() {
  QString html = QStringLiteral("<h2>Thông báo công nợ tháng 3</h2><p>Kính gửi [DATA1] [DATA2],</p>");
  int paragraph = 0;
  while (html.size() < 15 * 1024) {
    html += QStringLiteral(
                "<p>Đoạn %1: Công ty xin thông báo số dư của quý khách (mã <b>&lt;DATA3&gt;</b>) là "
                "<span style=\"color:#c00\">[DATA4]</span> đồng, hạn thanh toán [DATA5]. Địa chỉ: [DATA6]; "
                "hợp đồng [DATA7], ghi chú [DATA8] [DATA9] [DATA10].</p>")
                .arg(++paragraph);
  }
  return html;
}

void fill(CorvanaApp& window, const QString& folder, int rows = ROWS) {
  window.tree->setRowCount(rows);
  for (int row = 0; row < rows; ++row) {
    const QStringList cells{QStringLiteral("khachhang%1@example.com").arg(row),
                            row % 3 ? QString() : QStringLiteral("ketoan%1@example.com").arg(row),
                            QStringLiteral("hoso.bin"),
                            QString(),
                            QString(),
                            QString(),
                            row % 2 ? QStringLiteral("Anh") : QStringLiteral("Chị"),
                            QStringLiteral("Nguyễn Thị Thu Hương %1").arg(row),
                            QStringLiteral("KH%1").arg(row, 6, 10, QLatin1Char('0')),
                            QString::number(1500000 + row * 7),
                            QStringLiteral("2026-04-%1").arg(row % 28 + 1, 2, 10, QLatin1Char('0')),
                            QStringLiteral("Hà Nội, quận %1").arg(row % 12 + 1),
                            QStringLiteral("HĐ-%1").arg(row),
                            QStringLiteral("—"),
                            QString(),
                            QStringLiteral("cảm ơn")};
    for (int column = 0; column < cells.size(); ++column)
      window.tree->setItem(row, column, new QTableWidgetItem(cells[column]));
    giaodien::add_status_cell(window.tree, row);
  }
  QByteArray attachment(200 * 1024, Qt::Uninitialized);
  QRandomGenerator generator(7);
  generator.fillRange(reinterpret_cast<quint32*>(attachment.data()), attachment.size() / 4);
  QFile file(QDir(folder).filePath(QStringLiteral("hoso.bin")));
  file.open(QIODevice::WriteOnly);
  file.write(attachment);
  file.close();
  window.ent_dynamic_folder->setText(folder);
  window.ent_subject->setText(QStringLiteral("Thông báo công nợ — tháng 3"));

  auto* editor = new QTextEdit(window.stack->widget(1));
  editor->setObjectName(QStringLiteral("main_editor"));
  editor->setHtml(template_html());
}

// Arg: the delay field ("0": Send alone; "5": a delivery time, Save, then Send).
// The files go to BENCH_SEND_DIR when it is set (say /dev/shm, to take the
// disk out of the figures), else to the temporary folder.
void BM_SendRun(benchmark::State& state) {
  const QString base = qEnvironmentVariable("BENCH_SEND_DIR");
  QTemporaryDir dir(base.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_send-XXXXXX")
                                   : base + QStringLiteral("/bench_send-XXXXXX"));
  const QString mailbox = dir.filePath(QStringLiteral("mailbox"));
  const automation::ScopedStandIn timed("outlook.application", [mailbox] {
    return std::make_shared<Timed>(outlook_standin::create_application(mailbox.toStdString()));
  });
  dialogs::scripted::enable();
  // The list holds an empty placeholder, so the confirmation would default to Cancel.
  const auto confirm = [] { dialogs::scripted::always_answer(QStringLiteral("Xác nhận gửi"), QStringLiteral("Gửi")); };
  confirm();
  CorvanaApp window;
  fill(window, dir.path());
  window.ent_timer->setText(QString::number(state.range(0)));
  state.counters["template_kb"] =
      window.stack->widget(1)->findChild<QTextEdit*>(QStringLiteral("main_editor"))->toHtml().toUtf8().size() / 1024.0;
  const sending::Options options{0, dir.filePath(QStringLiteral("logs")), {}, {}};

  timings() = {};
  Span total;
  int mails = 0;
  for (auto _ : state) {
    const Stamp start;
    sending::xu_ly_gui_email(&window, options);
    total.add_since(start);
    mails += ROWS;

    state.PauseTiming();
    for (int row = 0; row < ROWS; ++row) giaodien::set_row_status(window.tree, row, giaodien::statuses().front());
    QDir(mailbox).removeRecursively();
    QDir(options.log_folder).removeRecursively();
    dialogs::scripted::clear();
    confirm();
    state.ResumeTiming();
  }
  const double per_mail_ms = 1000.0 / mails;
  const Timings& t = timings();
  state.counters["total_ms"] = total.wall * per_mail_ms;
  state.counters["merge_ms"] = (total.wall - t.building.wall - t.writing.wall) * per_mail_ms;
  state.counters["building_ms"] = t.building.wall * per_mail_ms;
  state.counters["writing_ms"] = t.writing.wall * per_mail_ms;
  state.counters["total_cpu_ms"] = total.cpu * per_mail_ms;
  state.counters["merge_cpu_ms"] = (total.cpu - t.building.cpu - t.writing.cpu) * per_mail_ms;
  state.counters["building_cpu_ms"] = t.building.cpu * per_mail_ms;
  state.counters["writing_cpu_ms"] = t.writing.cpu * per_mail_ms;
}
BENCHMARK(BM_SendRun)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The longest time the event loop goes without turning while a call runs: a
// 1 ms timer ticks only when the loop turns. The time from the last tick to
// the call's end counts too: a call that never lets the loop turn has no tick.
class LoopGap {
 public:
  LoopGap() {
    ticker_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
  }
  template <typename Call>
  void measure(Call call) {
    last_tick_ = Clock::now();
    ticker_.start(1);
    call();
    ticker_.stop();
    tick();
  }
  double longest_ms() const { return longest_ms_; }

 private:
  void tick() {
    const Clock::time_point now = Clock::now();
    longest_ms_ = std::max(longest_ms_, std::chrono::duration<double, std::milli>(now - last_tick_).count());
    last_tick_ = now;
  }

  QTimer ticker_;
  Clock::time_point last_tick_;
  double longest_ms_ = 0;
};

// How long the window goes without its event loop turning during a run of
// 500 rows with the usual pause of 100 ms: a 1 ms timer ticks only when the
// loop turns, and the longest time between two ticks is the longest freeze.
// Its goal: under 100 ms plus the cost of one row (row_max_ms, from the start
// of a row's work to its end).
void BM_EventLoopGap(benchmark::State& state) {
  constexpr int RUN_ROWS = 500;
  const QString base = qEnvironmentVariable("BENCH_SEND_DIR");
  QTemporaryDir dir(base.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_send-XXXXXX")
                                   : base + QStringLiteral("/bench_send-XXXXXX"));
  const QString mailbox = dir.filePath(QStringLiteral("mailbox"));
  const automation::ScopedStandIn stand_in(
      "outlook.application", [mailbox] { return outlook_standin::create_application(mailbox.toStdString()); });
  dialogs::scripted::enable();
  dialogs::scripted::always_answer(QStringLiteral("Xác nhận gửi"), QStringLiteral("Gửi"));
  CorvanaApp window;
  window.show();
  fill(window, dir.path(), RUN_ROWS);
  window.ent_timer->setText(QStringLiteral("0"));

  double row_max = 0;
  double row_total = 0;
  Clock::time_point row_start;
  sending::Options options{static_cast<int>(state.range(0)), dir.filePath(QStringLiteral("logs")), {}, {}};
  options.progress_shown = [&](const QString&) { row_start = Clock::now(); };
  options.row_handled = [&](int) {
    const double row = std::chrono::duration<double, std::milli>(Clock::now() - row_start).count();
    row_max = std::max(row_max, row);
    row_total += row;
  };
  LoopGap gap;
  for (auto _ : state) gap.measure([&] { sending::xu_ly_gui_email(&window, options); });
  state.counters["longest_gap_ms"] = gap.longest_ms();
  state.counters["row_max_ms"] = row_max;
  state.counters["row_mean_ms"] = row_total / RUN_ROWS;
  state.counters["goal_ms"] = 100 + row_max;
}
BENCHMARK(BM_EventLoopGap)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One line of the run log, made durable as the sender does for every row.
void BM_LogLine(benchmark::State& state) {
  QTemporaryDir dir;
  send_log::Log log(dir.path(), QDateTime::currentDateTime());
  send_log::Line line{QDateTime::currentDateTime(),
                      1,
                      QStringLiteral("khachhang1@example.com"),
                      QString(),
                      QStringLiteral("Thông báo công nợ — tháng 3"),
                      QStringLiteral("Đã gửi"),
                      QString(),
                      {dir.filePath(QStringLiteral("hoso.bin"))},
                      {},
                      QString(),
                      QStringLiteral("370081335f04f65ef8796558710221b7")};
  for (auto _ : state) log.append(line);
}
BENCHMARK(BM_LogLine)->Unit(benchmark::kMicrosecond);

// What /proc/self/status says of this process, in KiB (Linux).
long status_kib(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').front().toLong();
  return -1;
}

// The start of a run: the earlier runs' logs read back. Seven logs of
// 100,000 lines each (50,000 rows handed over and confirmed), all of the
// subject asked about, so every hand-over is kept. Goal: under 1 s of
// processor time and under 50 MB above what the process held before.
// Measured (Release, an idle 2-core machine): 0.63 s, 34 MiB.
void BM_ReadEarlierRuns(benchmark::State& state) {
  QTemporaryDir dir;
  const QString subject = QStringLiteral("Thông báo công nợ — tháng 3");
  const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
  for (int run = 0; run < 7; ++run) {
    QFile file(dir.filePath(start.addSecs(run).toString(QStringLiteral("'send-'yyyyMMdd-HHmmss'.csv'"))));
    file.open(QIODevice::WriteOnly);
    file.write(csv::BOM.toByteArray() + csv::format_record(send_log::header()));
    for (int row = 0; row < 50000; ++row) {
      const QString to = QStringLiteral("khachhang%1@example.com").arg(row);
      const QString key = send_log::row_key({to, QString::number(run)});
      const QString recipients = send_log::recipients_key(to, {});
      const QString time = start.addSecs(run * 60 + row / 100).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      for (const QString& outcome : {send_log::HANDING_OVER, QStringLiteral("Đã gửi")})
        file.write(
            csv::format_record({time, QString::number(row + 1), to, QString(), subject, outcome, QString(),
                                dir.filePath(QStringLiteral("hoso.bin")), QString(), QString(), key, recipients}));
    }
  }

  std::size_t found = 0;
  for (auto _ : state) {
    // The peak from here on (Linux: 5 resets the high-water mark).
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    clear.close();
    const long before = status_kib("VmRSS:");
    const Stamp began;
    const send_log::Earlier earlier = send_log::read_earlier_runs(dir.path(), start.addDays(-7), subject);
    Span took;
    took.add_since(began);
    found = earlier.handed_over.size();
    state.counters["cpu_s"] = took.cpu;
    state.counters["peak_above_MiB"] = double(status_kib("VmHWM:") - before) / 1024.0;
  }
  state.counters["hand_overs"] = double(found);
}
BENCHMARK(BM_ReadEarlierRuns)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The start of a run in the window with a busy week behind it: seven logs of
// 100,000 hand-overs each, all of the run's subject, the list's 5,000 rows
// among them. The run is cancelled at the question of what was sent before,
// so what is measured is the logs' reading and matching. Goals: the longest
// time without the event loop turning under 100 ms; under 50 MiB above what
// the process held before.
void BM_RunStartGap(benchmark::State& state) {
  constexpr int LIST_ROWS = 5000;
  constexpr int LOGGED_PER_RUN = 100000;
  QTemporaryDir dir;
  CorvanaApp window;
  window.show();
  fill(window, dir.path(), LIST_ROWS);
  window.ent_timer->setText(QStringLiteral("0"));
  const QString subject = window.ent_subject->text();
  const QString logs = dir.filePath(QStringLiteral("logs"));
  QDir().mkpath(logs);
  const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
  for (int run = 0; run < 7; ++run) {
    QFile file(QDir(logs).filePath(start.addSecs(run).toString(QStringLiteral("'send-'yyyyMMdd-HHmmss'.csv'"))));
    file.open(QIODevice::WriteOnly);
    file.write(csv::BOM.toByteArray() + csv::format_record(send_log::header()));
    for (int row = 0; row < LOGGED_PER_RUN; ++row) {
      // The list's rows as they are, then rows of other lists of the same subject.
      QStringList cells;
      for (int column = 0; column < 16; ++column)
        cells << (window.tree->item(row % LIST_ROWS, column) ? window.tree->item(row % LIST_ROWS, column)->text()
                                                             : QString());
      if (row >= LIST_ROWS) cells[0] = QStringLiteral("khach%1-%2@example.com").arg(run).arg(row);
      const QString key = send_log::row_key(cells);
      const QString recipients = send_log::recipients_key(cells[0], cells[1]);
      const QString time = start.addSecs(run * 60 + row / 100).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      for (const QString& outcome : {send_log::HANDING_OVER, QStringLiteral("Đã gửi")})
        file.write(
            csv::format_record({time, QString::number(row + 1), cells[0], cells[1], subject, outcome, QString(),
                                dir.filePath(QStringLiteral("hoso.bin")), QString(), QString(), key, recipients}));
    }
  }
  dialogs::scripted::enable();
  dialogs::scripted::always_answer(QStringLiteral("Danh sách đã gửi trước đó"), QStringLiteral("Hủy"));
  const sending::Options options{0, logs, {}, {}};

  LoopGap gap;
  for (auto _ : state) {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    clear.close();
    const long before = status_kib("VmRSS:");
    gap.measure([&] { sending::xu_ly_gui_email(&window, options); });
    state.counters["peak_above_MiB"] = double(status_kib("VmHWM:") - before) / 1024.0;
  }
  state.counters["longest_gap_ms"] = gap.longest_ms();
  dialogs::scripted::clear();
}
BENCHMARK(BM_RunStartGap)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  standins::install();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
