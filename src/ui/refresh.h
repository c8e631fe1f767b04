#pragma once

class CorvanaApp;

// The workspace reset behind "🔄 Refresh".
namespace refresh {

// Empties the grid, the subject and attachment fields and takes down the
// composer, returning the centre to its large button. The delay, the table
// configuration, the split window and the number of attachment rows stay.
// Never fails outward: a failure ends the reset and is printed as one line.
void khoi_dong_lai_he_thong(CorvanaApp* main_window);

// The button's action: when the grid, the subject or the composer's message
// holds anything, asks first (No is the default) and resets only on Yes;
// with nothing to lose, resets at once.
void reset_after_asking(CorvanaApp* main_window);

}  // namespace refresh
