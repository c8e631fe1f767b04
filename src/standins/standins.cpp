#include "standins/standins.h"

#include "automation/automation.h"

#ifndef _WIN32
#include "standins/excel/excel_standin.h"
#include "standins/outlook/outlook_standin.h"
#endif

namespace standins {

void install() {
#ifndef _WIN32
  automation::register_stand_in(outlook_standin::PROGID,
                                [] { return outlook_standin::create_application(outlook_standin::default_root()); });
  automation::register_stand_in(excel_standin::PROGID, [] { return excel_standin::create_application(); });
#endif
}

}  // namespace standins
