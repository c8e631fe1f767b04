#pragma once

#include <QStringList>

#include "lists/list_reader.h"

class CorvanaApp;
class QTableWidget;

// Importing a recipient list into the main window's grid.
namespace myimport {

// Asks for a CSV or XLSX file and replaces the grid's rows with its data rows.
// A file that can't be read leaves the grid as it was and is reported in a box.
void import_danh_sach_email(CorvanaApp* app);

// The list's header texts of the columns that fill Data 1 to Data 10 (empty
// text past the list's width).
QStringList data_names(const list_reader::Table& table);

// Replaces the grid's rows with the table's data rows, each with a new status cell.
void fill_grid(QTableWidget* tree, const list_reader::Table& table);

}  // namespace myimport
