#include "automation/standins.h"

#ifndef _WIN32
#include "automation/excel_standin.h"
#include "automation/outlook_standin.h"
#endif

namespace automation {

// Each stand-in of this platform is registered here.
void install_default_stand_ins() {
#ifndef _WIN32
  register_stand_in(outlook_standin::PROGID,
                    [] { return outlook_standin::create_application(outlook_standin::default_root()); });
  register_stand_in(excel_standin::PROGID, [] { return excel_standin::create_application(); });
#endif
}

}  // namespace automation
