#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

// One program window per application data folder: two would each write the
// workspace over the other's. The running window holds "window.lock" in the
// folder for as long as it runs; the system lets go of it when the process
// ends, however it ends.
namespace one_window {

inline const QString ELSEWHERE = QStringLiteral("Brevantis đang mở ở một cửa sổ khác.");

// Takes the folder's lock for this start: true when it may open its window
// (`held` then keeps the lock; it stays empty when no lock could be made, and
// the start goes on as before). False when another live window holds it: that
// window was brought to the front where the system allows it, or the user was
// told ELSEWHERE.
bool claim(const QString& data_folder, std::unique_ptr<QLockFile>& held);

}  // namespace one_window
