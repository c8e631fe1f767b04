#include <gtest/gtest.h>

#include "standins/excel/references.h"

namespace {

using xlsx::Axis;
using xlsx::Deletion;

TEST(FormulaReferences, FollowDeletedRowsOfTheirSheet) {
  const Deletion rows_3_4({{3, 4}});
  struct Case {
    const char* formula;
    bool on_sheet;
    const char* after;
  };
  const Case cases[] = {
      {"A5", true, "A3"},
      {"A3", true, "#REF!"},
      {"$B$7*2", true, "$B$5*2"},
      {"SUM(A1:A10)", true, "SUM(A1:A8)"},
      {"SUM(A3:A4)", true, "SUM(#REF!)"},
      {"SUM(A3:A6)", true, "SUM(A3:A4)"},
      {"SUM(A5,B6)", true, "SUM(A3,B4)"},
      {"LOG10(A5)", true, "LOG10(A3)"},
      {"Data!A5+Other!A5", true, "Data!A3+Other!A5"},
      {"'Data'!A5", false, "'Data'!A3"},
      {"data!A5", false, "data!A3"},
      {"A5", false, "A5"},
      {"\"A5\"&A5", true, "\"A5\"&A3"},
      {"A:A", true, "A:A"},
      {"5:10", true, "3:8"},
      {"3:4", true, "#REF!"},
      {"A1:A1048576", true, "A1:A1048576"},
      {"Table1[Col]+A5", true, "Table1[Col]+A3"},
      {"[1]Data!A5", true, "[1]Data!A5"},
      {"Data:Other!A5", true, "Data:Other!A5"},
      {"#REF!+A5", true, "#REF!+A3"},
      {"IF(A5>0,TRUE,FALSE)", true, "IF(A3>0,TRUE,FALSE)"},
      {"1E+5+A5", true, "1E+5+A3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(xlsx::formula_after_deletion(c.formula, "Data", c.on_sheet, Axis::rows, rows_3_4), c.after) << c.formula;
}

TEST(FormulaReferences, FollowDeletedColumns) {
  const Deletion column_b({{2, 2}});
  struct Case {
    const char* formula;
    const char* after;
  };
  const Case cases[] = {
      {"C1", "B1"}, {"B1", "#REF!"}, {"A1:C1", "A1:B1"}, {"B:D", "B:C"}, {"1:1", "1:1"}, {"$D$4", "$C$4"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(xlsx::formula_after_deletion(c.formula, "Data", true, Axis::columns, column_b), c.after) << c.formula;
}

TEST(FormulaReferences, MoveWithACopiedFormula) {
  struct Case {
    const char* formula;
    int rows, columns;
    const char* after;
  };
  const Case cases[] = {
      {"A1", 2, 1, "B3"},
      {"$A$1", 2, 1, "$A$1"},
      {"A$1+$A1", 2, 1, "B$1+$A3"},
      {"SUM(A1:A3)", 2, 1, "SUM(B3:B5)"},
      {"Other!A1", 2, 0, "Other!A3"},
      {"A1", -1, 0, "#REF!"},
      {"A:A", 5, 1, "B:B"},
  };
  for (const Case& c : cases) EXPECT_EQ(xlsx::formula_moved(c.formula, c.rows, c.columns), c.after) << c.formula;
}

TEST(FormulaReferences, LoseADeletedSheet) {
  EXPECT_EQ(xlsx::formula_without_sheet("Data!A1+A1", "Data"), "#REF!A1+A1");
  EXPECT_EQ(xlsx::formula_without_sheet("SUM('data'!A1:B2)", "Data"), "SUM(#REF!A1:B2)");
  EXPECT_EQ(xlsx::formula_without_sheet("Other!A1", "Data"), "Other!A1");
  EXPECT_EQ(xlsx::formula_without_sheet("'It''s'!B2", "It's"), "#REF!B2");
}

TEST(RangeLists, KeepWhatSurvivesADeletion) {
  EXPECT_EQ(xlsx::sqref_after_deletion("A1:B2 A5 C3:C4", Axis::rows, Deletion({{3, 4}})), "A1:B2 A3");
  EXPECT_EQ(xlsx::sqref_after_deletion("C3:C4", Axis::rows, Deletion({{3, 4}})), "");
  EXPECT_EQ(xlsx::sqref_after_deletion("A1:Z9", Axis::columns, Deletion({{3, 16384}})), "A1:B9");
}

TEST(RangeLists, DeletionMapsLines) {
  const Deletion d({{5, 6}, {2, 2}, {6, 9}});
  EXPECT_EQ(d.spans().size(), 2u);  // merged: 2, 5-9
  EXPECT_EQ(d.map(1), 1);
  EXPECT_FALSE(d.map(2));
  EXPECT_EQ(d.map(3), 2);
  EXPECT_FALSE(d.map(7));
  EXPECT_EQ(d.map(10), 4);
  EXPECT_EQ(d.map_span(4, 12), std::make_pair(3, 6));
  EXPECT_FALSE(d.map_span(5, 9));
}

TEST(SheetQualifiers, QuoteWhenNeeded) {
  EXPECT_EQ(xlsx::sheet_qualifier("Data"), "Data!");
  EXPECT_EQ(xlsx::sheet_qualifier("Tháng1"), "Tháng1!");
  EXPECT_EQ(xlsx::sheet_qualifier("Doanh số"), "'Doanh số'!");
  EXPECT_EQ(xlsx::sheet_qualifier("It's"), "'It''s'!");
  EXPECT_EQ(xlsx::sheet_qualifier("A1"), "'A1'!");
  EXPECT_EQ(xlsx::sheet_qualifier("2024"), "'2024'!");
}

}  // namespace
