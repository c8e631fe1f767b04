// Fuzzes the CSV reader and writer together: whatever the reader accepts,
// written back record by record (after a byte-order mark, as the program's
// own files are) and read again, gives the same fields. A failure to read
// must be a csv::Error, never anything else.

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lists/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
  std::vector<csv::Record> first;
  try {
    first = csv::parse(input);
  } catch (const csv::Error&) {
    return 0;
  }
  QByteArray written = csv::BOM.toByteArray();
  for (const csv::Record& record : first)
    written += csv::format_record(QStringList(record.fields.begin(), record.fields.end()));
  const std::vector<csv::Record> second = csv::parse(written);  // must not throw
  // A record of one empty field is written as an empty line, which reads as no record.
  std::size_t j = 0;
  for (const csv::Record& record : first) {
    if (record.fields.size() == 1 && record.fields[0].isEmpty()) continue;
    if (j >= second.size() || second[j].fields != record.fields) std::abort();
    ++j;
  }
  if (j != second.size()) std::abort();
  return 0;
}
