/*
 * Loads the Vietnamese translation from the embedded resources and installs it for the
 * application.
 */
#include "ui/qt_texts.h"

#include <QCoreApplication>
#include <QTranslator>

namespace qt_texts {

bool install_vietnamese(QCoreApplication& application) {
  auto* translator = new QTranslator(&application);
  if (!translator->load(QStringLiteral(":/brevantis/translations/qt_vi.qm")) ||
      !QCoreApplication::installTranslator(translator)) {
    // Otherwise the failed translator would stay allocated as the application's child.
    delete translator;
    return false;
  }
  return true;
}

}  // namespace qt_texts
