#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "platform/error.h"

#include <functional>
#include <stdexcept>
#include <vector>

// Comma-separated text in UTF-8. Reader and writer share one set of quoting
// rules, so whatever the writer produces reads back field for field.
namespace csv {

inline constexpr char SEPARATOR = ',';
inline constexpr char QUOTE = '"';
inline constexpr QByteArrayView RECORD_END = "\r\n";
inline constexpr QByteArrayView BOM = "\xEF\xBB\xBF";

// A file that can't be read as CSV.
class Error : public error::Error {
 public:
  using error::Error::Error;
};

// One record and the line of the file where it starts (counted from 1).
struct Record {
  int line = 0;
  std::vector<QString> fields;
};

// Splits UTF-8 text (a leading byte-order mark is skipped) into records.
// Records end at LF, CR LF or CR; a quoted field may hold separators, line
// breaks and doubled quotes. Lines with nothing on them are no records.
// Throws Error for bytes that are not UTF-8 and for a quote left open.
std::vector<Record> parse(QByteArrayView data);

// The same, handing each record over as soon as it is complete; the callee
// may move the fields away. The record object is reused for the next record.
void parse(QByteArrayView data, const std::function<void(Record&)>& on_record);

// Whether a field has to be written between quotes.
bool needs_quotes(QStringView field);

// The record as it is written: fields quoted where needed, joined by the
// separator, ended by CR LF, in UTF-8.
QByteArray format_record(const QStringList& fields);

}  // namespace csv
