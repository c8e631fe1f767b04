#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/error.h"
#include "platform/paths.h"

// The message templates kept in one JSON file in the application data folder:
// an object from name to the editor's whole HTML, in the order the names were
// first saved. Every use reads the file afresh and every change writes it
// whole; nothing is cached. The composer's template bar and brevantis-dev
// both work through here.
namespace template_store {

class Error : public error::Error {
 public:
  using error::Error::Error;
};

// Name to HTML, members in file order.
using Templates = nlohmann::ordered_json;

// The folder of the store: the program's data folder.
using paths::app_data_dir;
// "templates.json" in app_data_dir().
QString template_file();

// What the file held when it was read.
struct Contents {
  Templates templates = Templates::object();
  // The file exists but could not be read or parsed as a JSON object, or its
  // values nest deeper than 64 levels; it is copied aside before anything
  // rewrites it.
  bool unreadable = false;
};

// Never fails: a missing file is an empty store, and so is a file that can't
// be read or parsed (reported in `unreadable`).
Contents read(const QString& file);

// The names in store order.
QStringList names(const Templates& templates);

// The HTML stored under the name, if there is such an entry.
std::optional<QString> html_of(const Templates& templates, const QString& name);

// The file's bytes for the store: one line, ", " between members, ": " after
// each key, no final newline, UTF-8 with non-ASCII characters as themselves
// and only the escapes JSON requires.
QByteArray serialise(const Templates& templates);

// Replaces the file's content atomically, creating its folder if needed. When
// the file was unreadable as last read, it is first copied to the first free
// name of "<file>.bak", "<file>.bak1", "<file>.bak2", …; a failed copy stops
// the write. Throws Error.
void write(const QString& file, const Templates& templates, bool keep_old_aside);

// Read, change, write: the whole of a save and of a delete, holding the lock
// file "<file>.lock" throughout (waiting a few seconds at most for another
// process to release it). A save replaces an entry of the same name in its
// place and appends a new name at the end; a delete writes the file also when
// there was no such entry. Throw Error.
// When the file exists but can't be read, copies it aside (as write() does)
// and replaces it by an empty store, so later writes need no copy of their
// own; gives the copy's path, nothing when the file was readable or missing.
// Throws Error, the file then left as it was.
std::optional<QString> set_aside_if_unreadable(const QString& file);

void save_template(const QString& file, const QString& name, const QString& html);
void delete_template(const QString& file, const QString& name);

}  // namespace template_store
