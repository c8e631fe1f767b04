#pragma once

class CorvanaApp;

// The workspace reset behind "🔄 Refresh".
namespace refresh {

// Empties the grid, the subject and attachment fields and takes down the
// composer, returning the centre to its large button. The delay, the table
// configuration, the split window and the number of attachment rows stay.
// Never fails outward: a failure ends the reset and is printed as one line.
void khoi_dong_lai_he_thong(CorvanaApp* main_window);

}  // namespace refresh
