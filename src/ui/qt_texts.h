#pragma once

class QCoreApplication;

// Qt's own texts (the buttons of boxes, the colour and file dialogs it draws,
// the edit menus) in Vietnamese, from the catalogue built into the program.
namespace qt_texts {

// Installs the catalogue on the application; false when it can't be loaded.
bool install_vietnamese(QCoreApplication& application);

}  // namespace qt_texts
