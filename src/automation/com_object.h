#pragma once

#ifdef _WIN32
#include <string_view>

#include "automation/automation.h"

// The system's side of the automation layer on Windows.
namespace automation {

// The system's own object through COM (IDispatch).
ObjectPtr create_system_object(std::string_view progid);

// Whether an object of the program is in the running-object table.
bool system_object_running(std::string_view progid);

}  // namespace automation
#endif
