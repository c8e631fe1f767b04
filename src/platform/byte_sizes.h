#pragma once

#include <QString>

#include <cstdint>

// Sizes as messages give them.
namespace byte_sizes {

// Whole gibibytes as "4 GiB", anything else in mebibytes with one decimal,
// "21.0 MB" (the unit people know, as the system's own dialogs write it).
QString text(std::uint64_t bytes);

}  // namespace byte_sizes
