#pragma once

// Names of the parts inside an XLSX package and of their relations files.

#include <string>

namespace xlsx::detail {

// A relation's target resolved against the part that holds the relation:
// "xl/workbook.xml" + "worksheets/sheet1.xml" -> "xl/worksheets/sheet1.xml".
std::string resolve_target(const std::string& source_part, const std::string& target);

// The relations file of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels";
// the package's own relations for the empty name.
std::string rels_of(const std::string& part);

}  // namespace xlsx::detail
