#include <gtest/gtest.h>

#include "standins/excel/number_format.h"

namespace {

TEST(DisplayedText, NumbersUnderTheirFormats) {
  struct Case {
    double value;
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      // General
      {0, "General", "0"},
      {123, "General", "123"},
      {-4, "General", "-4"},
      {812.5, "General", "812.5"},
      {0.1 + 0.2, "General", "0.3"},
      {1.0 / 3, "General", "0.333333333"},
      {200.0 / 3, "General", "66.66666667"},
      {12345678901, "General", "12345678901"},
      {123456789012, "General", "1.23457E+11"},
      {1e20, "General", "1E+20"},
      {0.0001234, "General", "0.0001234"},
      {0.00000001234, "General", "1.234E-08"},
      {-1234.5678, "General", "-1234.5678"},
      // Numbers
      {1234.567, "0.00", "1234.57"},
      {2.675, "0.00", "2.68"},
      {1234567.8, "#,##0", "1,234,568"},
      {-1234.5, "#,##0.00", "-1,234.50"},
      {0.125, "0%", "13%"},
      {0.12345, "0.00%", "12.35%"},
      {12345, "0.00E+00", "1.23E+04"},
      {12345, "##0.0E+0", "12.3E+3"},
      {1234567, "#,##0,\"K\"", "1,235K"},
      {5, "\"$\"#,##0.00", "$5.00"},
      {5, "[$€-407]#,##0.00", "€5.00"},
      {-3, "0.00;(0.00)", "(3.00)"},
      {-3, "0.00;[Red]\\(0.00\\)", "(3.00)"},
      {0, "0;-0;\"zero\"", "zero"},
      {0.5, "#.##", ".5"},
      {12345, "000-000", "012-345"},
      {2.5, "0.0#", "2.5"},
      {2.567, "0.0#", "2.57"},
      {5, "??0.0", "  5.0"},
      {1234.5, "_(* #,##0.00_)", " 1,234.50 "},  // the fill needs a column width: none
      {7, "General\" kg\"", "7 kg"},
      // Dates and times
      {45322, "m/d/yyyy", "1/31/2024"},
      {45322, "d-mmm-yy", "31-Jan-24"},
      {45322, "dd/mm/yyyy", "31/01/2024"},
      {45322, "mmmm d, yyyy", "January 31, 2024"},
      {45322, "dddd", "Wednesday"},
      {45322.75, "h:mm AM/PM", "6:00 PM"},
      {0.5, "hh:mm:ss", "12:00:00"},
      {1.5, "[h]:mm", "36:00"},
      {45322.5, "yyyy-mm-dd hh:mm", "2024-01-31 12:00"},
      {45322.9999999, "yyyy-mm-dd hh:mm:ss", "2024-02-01 00:00:00"},
      {0.000011574, "mm:ss.0", "00:01.0"},
      {60, "yyyy-mm-dd", "1900-02-29"},
      {1, "yyyy-mm-dd", "1900-01-01"},
      {61, "yyyy-mm-dd", "1900-03-01"},
      // What falls back to General
      {0.5, "# ?/?", "0.5"},
      {5, "[>100]0;0.00", "5"},
      {-1, "yyyy-mm-dd", "-1"},
      {3000000, "yyyy-mm-dd", "3000000"},
      {42, "@", "42"},
  };
  for (const Case& c : cases) EXPECT_EQ(xlsx::number_text(c.value, c.code), c.text) << c.code << " " << c.value;
}

TEST(DisplayedText, BuiltInFormatsAndTheNineteenOFourSystem) {
  EXPECT_EQ(xlsx::number_text(45322, xlsx::builtin_number_format(14)), "1/31/2024");
  EXPECT_EQ(xlsx::number_text(0.25, xlsx::builtin_number_format(10)), "25.00%");
  EXPECT_EQ(xlsx::number_text(1234.5, xlsx::builtin_number_format(4)), "1,234.50");
  EXPECT_EQ(xlsx::number_text(-1234.5, xlsx::builtin_number_format(39)), "(1,234.50)");
  EXPECT_TRUE(xlsx::builtin_number_format(13).empty());  // fractions: General
  EXPECT_TRUE(xlsx::builtin_number_format(31).empty());  // locale-dependent
  EXPECT_EQ(xlsx::number_text(0, "yyyy-mm-dd", true), "1904-01-01");
  EXPECT_EQ(xlsx::number_text(0, "0.00", true), "0.00");
}

TEST(DisplayedText, TextUnderItsFormat) {
  EXPECT_EQ(xlsx::text_under_format("HN", "General"), "HN");
  EXPECT_EQ(xlsx::text_under_format("HN", "0.00"), "HN");
  EXPECT_EQ(xlsx::text_under_format("HN", "@"), "HN");
  EXPECT_EQ(xlsx::text_under_format("HN", "\"Mã: \"@"), "Mã: HN");
  EXPECT_EQ(xlsx::text_under_format("x", "0;0;0;\"T:\"@"), "T:x");
}

}  // namespace
