#pragma once

#include <string_view>

#include "automation/automation.h"

// The platform's side of the automation layer.
namespace automation {

// Off Windows: registers the stand-ins of the programs the product drives
// (Outlook, Excel). Called once, before the first object is created.
void install_default_stand_ins();

#ifdef _WIN32
// The system's own object through COM (IDispatch).
ObjectPtr create_system_object(std::string_view progid);
#endif

}  // namespace automation
