#pragma once

// Test workbooks: written by libxlsxwriter (a producer independent of our
// reader), then optionally edited member by member to reach cases that
// libxlsxwriter never writes (theme fills, damaged parts, hostile archives).

#include <QString>

#include <xlsxwriter.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace xlsx_fixture {

// Writes `path` with libxlsxwriter; `build` fills the new workbook.
void write(const QString& path, const std::function<void(lxw_workbook*)>& build);

// Members of a ZIP file, by name.
std::map<std::string, std::string> read_zip(const QString& path);
// Writes a ZIP file holding exactly `members` (deflated).
void write_zip(const QString& path, const std::map<std::string, std::string>& members);

// A member's bytes: head, body repeated `times`, tail; made while libzip
// deflates it, so a member of a gigabyte needs no gigabyte in memory.
struct RepeatedMember {
  std::string head, body{}, tail{};
  std::uint64_t times = 0;
};
// Writes a ZIP file holding exactly `members` (deflated). Throws std::runtime_error.
void write_repeated_zip(const QString& path, const std::map<std::string, RepeatedMember>& members);

// Replaces every `from` with `to` in one member of the ZIP at `path`;
// fails the test when `from` does not occur.
void patch_member(const QString& path, const std::string& member, const std::string& from, const std::string& to);

}  // namespace xlsx_fixture
