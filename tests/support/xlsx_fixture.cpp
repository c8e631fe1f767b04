#include "support/xlsx_fixture.h"

#include <QFile>

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace xlsx_fixture {

void write(const QString& path, const std::function<void(lxw_workbook*)>& build) {
  lxw_workbook* workbook = workbook_new(QFile::encodeName(path).constData());
  if (!workbook) throw std::runtime_error("libxlsxwriter could not start a workbook");
  build(workbook);
  const lxw_error error = workbook_close(workbook);
  if (error != LXW_NO_ERROR) throw std::runtime_error(std::string("libxlsxwriter: ") + lxw_strerror(error));
}

std::map<std::string, std::string> read_zip(const QString& path) {
  int code = 0;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
  if (!archive) throw std::runtime_error("not a ZIP file");
  std::map<std::string, std::string> members;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
    zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
    std::string bytes(stat.size, '\0');
    if (stat.size) zip_fread(file, bytes.data(), stat.size);
    zip_fclose(file);
    members[stat.name] = std::move(bytes);
  }
  zip_discard(archive);
  return members;
}

void write_zip(const QString& path, const std::map<std::string, std::string>& members) {
  QFile::remove(path);
  int code = 0;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("cannot create ZIP file");
  // libzip reads the buffers when the archive is closed; `members` outlives that.
  for (const auto& [name, bytes] : members) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add ZIP member");
    }
  }
  if (zip_close(archive) < 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write ZIP file");
  }
}

namespace {

// A repeated member being read by libzip.
struct Reading : RepeatedMember {
  std::uint64_t at = 0;
  std::uint64_t size() const { return head.size() + body.size() * times + tail.size(); }
};

zip_int64_t repeated_source(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* r = static_cast<Reading*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      r->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto* out = static_cast<char*>(data);
      zip_uint64_t written = 0;
      const std::uint64_t body_end = r->head.size() + r->body.size() * r->times;
      while (written < length && r->at < r->size()) {
        std::string_view piece;
        if (r->at < r->head.size())
          piece = std::string_view(r->head).substr(r->at);
        else if (r->at < body_end)
          piece = std::string_view(r->body).substr((r->at - r->head.size()) % r->body.size());
        else
          piece = std::string_view(r->tail).substr(r->at - body_end);
        const std::size_t take = std::min<std::uint64_t>(piece.size(), length - written);
        std::memcpy(out + written, piece.data(), take);
        written += take;
        r->at += take;
      }
      return zip_int64_t(written);
    }
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = r->size();
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_FREE:
      delete r;
      return 0;
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_ERROR:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

}  // namespace

void write_repeated_zip(const QString& path, const std::map<std::string, RepeatedMember>& members) {
  QFile::remove(path);
  int code = 0;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("cannot create ZIP file");
  for (const auto& [name, member] : members) {
    zip_source_t* source = zip_source_function(archive, repeated_source, new Reading{member});
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add ZIP member");
    }
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(archive) < 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write ZIP file");
  }
}

void patch_member(const QString& path, const std::string& member, const std::string& from, const std::string& to) {
  auto members = read_zip(path);
  auto found = members.find(member);
  ASSERT_NE(found, members.end()) << member;
  std::string& text = found->second;
  std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << "'" << from << "' not in " << member << ":\n" << text;
  while (at != std::string::npos) {
    text.replace(at, from.size(), to);
    at = text.find(from, at + to.size());
  }
  write_zip(path, members);
}

}  // namespace xlsx_fixture
