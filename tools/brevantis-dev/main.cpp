#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

#include "commands.h"
#include "standins/standins.h"

int run_render_table(int argc, char** argv);

int run_read_list(int argc, char** argv);

int run_merge(int argc, char** argv);

int run_send(int argc, char** argv);
int run_check(int argc, char** argv);

int run_version_newer(int argc, char** argv);
int run_check_update(int argc, char** argv);
int run_download(int argc, char** argv);
int run_apply_update(int argc, char** argv);
int run_pack_update(int argc, char** argv);

int run_templates(int argc, char** argv);

int run_split(int argc, char** argv);

int run_smtp_check(int argc, char** argv);

namespace {

struct Entry {
  const char* name;
  const char* usage;
  DevCommand run;
};

// Subcommands, in the order --help lists them.
const Entry COMMANDS[] = {
    {"read-list", "read-list FILE", run_read_list},
    {"render-table",
     "render-table XLSX HEADER_RANGE DATA_RANGE FILTER_COL_IDX FILTER_VALUE [--as-shown | --raw-values]",
     run_render_table},
    {"merge",
     "merge TEMPLATE_FILE LIST_FILE ROW|FIRST-LAST [--table XLSX HEADER DATA FILTER_COL_IDX DATA_VAR_IDX "
     "[--as-shown | --raw-values]] [--subject S]",
     run_merge},
    {"send",
     "send LIST TEMPLATE_FILE --subject S [--attach PATH]... [--folder DIR] [--delay TEXT] "
     "[--table XLSX HEADER DATA FILTER_COL_IDX DATA_VAR_IDX [--raw-values]] [--pause-ms N] [--rate R] "
     "[--stop-after K] [--resume yes|no|cancel] [--confirm yes|no] [--test-to ADDR --row N]",
     run_send},
    {"check",
     "check LIST TEMPLATE_FILE [--subject S] [--attach PATH]... [--folder DIR] "
     "[--table XLSX HEADER DATA FILTER_COL_IDX DATA_VAR_IDX [--as-shown | --raw-values]]",
     run_check},
    {"version-newer", "version-newer LATEST CURRENT", run_version_newer},
    {"check-update", "check-update [--bases B1,B2,B3] [--current V]", run_check_update},
    {"download", "download [--bases B1,B2,B3] PATH DEST", run_download},
    {"split",
     "split XLSX --data RANGE --filter-col TEXT [--header RANGE] [--sign RANGE] [--prefix P] [--keep SHEET]... "
     "[--reindex] [--keep-rows-below] [--output DIR]",
     run_split},
    {"smtp-check",
     "smtp-check --smtp HOST:PORT --smtp-security tls|starttls --smtp-user U --smtp-password-file F [--smtp-ca PEM]",
     run_smtp_check},
    {"templates", "templates list | templates save NAME HTML_FILE | templates delete NAME", run_templates},
    {"apply-update", "apply-update [--bases B1,B2,B3] [--current V] [--packaged EXE_DIR EXE_NAME] [--public-key B64]",
     run_apply_update},
    {"pack-update", "pack-update FOLDER ARCHIVE [--secret-key-file FILE]", run_pack_update},
    {nullptr, nullptr, nullptr},
};

void print_help() {
  std::printf("brevantis-dev: the core of Brevantis from the command line\n\nUsage:\n");
  for (const auto& entry : COMMANDS)
    if (entry.name) std::printf("  brevantis-dev %s\n", entry.usage);
  std::printf("  brevantis-dev --help\n");
  std::printf(
      "\nOptions of merge, send and check:\n"
      "  --raw-values            the table shows the workbook's raw values; without it numbers and dates\n"
      "                          show as the workbook shows them (--as-shown, the same, is still accepted)\n"
      "Options of send:\n"
      "  --resume yes|no|cancel  the answer when earlier runs handed rows over: yes skips those rows, no\n"
      "                          sends them all, cancel (the default) sends nothing; when the logs only\n"
      "                          hold lines that can't be read, yes and no both send\n"
      "  --confirm yes|no        the answer to the confirmation before the run (\"Xác nhận gửi\")\n");
}

}  // namespace

#ifdef _WIN32
namespace {

// The arguments in UTF-8, from the wide command line: the narrow argv is in
// the ANSI code page, which has no room for Vietnamese letters.
std::vector<std::string> utf8_arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide && i < count; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), length, nullptr, nullptr);
    arguments.push_back(std::move(argument));
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  std::vector<std::string> arguments = utf8_arguments();
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  argv = pointers.data();
#endif
  standins::install();
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    print_help();
    return argc < 2 ? 2 : 0;
  }
  for (const auto& entry : COMMANDS)
    if (entry.name && std::strcmp(argv[1], entry.name) == 0) return entry.run(argc - 1, argv + 1);
  std::fprintf(stderr, "brevantis-dev: unknown command '%s' (see --help)\n", argv[1]);
  return 2;
}
