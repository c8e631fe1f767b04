#pragma once

#include <QLockFile>
#include <QString>

// Taking a lock file that another window of the program may hold: the one
// attempt that the template store and the send log repeat while they wait.
namespace lock_file {

struct Attempt {
  enum class Kind {
    taken,
    held,             // a live owner has it: wait and try again
    folder_in_place,  // a folder stands at the lock file's path
    cannot_create,    // `reason` says why
  };
  Kind kind = Kind::held;
  QString reason;
};

// One attempt at `lock`, whose file is `path`. A lock file naming no owner is
// taken over once it is a second old (or dated in the future): a held file
// cannot be removed, but an owner creates its file a moment before it holds it
// and writes its name. Anything but a regular file at `path` (a pipe, a
// device, a link) is never opened: `cannot_create` says what is there.
Attempt try_take(QLockFile& lock, const QString& path);

}  // namespace lock_file
