#include "automation/standins.h"

namespace automation {

// Each stand-in of this platform is registered here.
void install_default_stand_ins() {}

}  // namespace automation
