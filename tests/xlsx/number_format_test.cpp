#include <gtest/gtest.h>

#include <string>

#include <QLocale>

#include "xlsx/displayed_text.h"
#include "xlsx/number_format.h"

namespace {

enum class Setting { us, vietnamese, date1904 };

struct Case {
  const char* family;
  std::string code;
  double value;
  const char* text;
  Setting setting = Setting::us;
};

std::string builtin(int id) { return std::string(xlsx::builtin_number_format(id)); }

// What the spreadsheet program shows for a value under a format code, by its
// documented rules: United States settings unless the case says otherwise.
TEST(DisplayedText, NumbersUnderTheirFormats) {
  const Case cases[] = {
      // General: at most eleven characters of digits and point.
      {"general", "General", 0, "0"},
      {"general", "General", 123, "123"},
      {"general", "General", -4, "-4"},
      {"general", "General", 812.5, "812.5"},
      {"general", "General", 0.1 + 0.2, "0.3"},
      {"general", "General", 1.0 / 3, "0.333333333"},
      {"general", "General", 200.0 / 3, "66.66666667"},
      {"general", "General", 1234567890.12, "1234567890"},
      {"general", "General", 12345678901, "12345678901"},
      // ... except whole numbers of up to fifteen digits (accounts, tax and phone numbers).
      {"general", "General", 123456789012, "123456789012"},
      {"general", "General", 1234567890123, "1234567890123"},
      {"general", "General", -84912345678901, "-84912345678901"},
      {"general", "General", 999999999999999, "999999999999999"},
      {"general", "General", 1e15, "1E+15"},
      {"general", "General", 1234567890123456, "1.23457E+15"},
      {"general", "General", 123456789012.5, "1.23457E+11"},
      {"general", "General", 1e20, "1E+20"},
      {"general", "General", 0.0001234, "0.0001234"},
      {"general", "General", 0.00000001234, "1.234E-08"},
      {"general", "General", -1234.5678, "-1234.5678"},
      {"general", "General\" kg\"", 7, "7 kg"},
      // Decimals: rounded half away from zero on the decimal digits shown.
      {"decimals", "0.00", 1234.567, "1234.57"},
      {"decimals", "0.00", 2.675, "2.68"},
      {"decimals", "0.00", 1.005, "1.01"},
      {"decimals", "0", -0.4, "-0"},  // the sign of the value, not of what is shown
      {"decimals", "#.##", 0.5, ".5"},
      {"decimals", "0.0#", 2.5, "2.5"},
      {"decimals", "0.0#", 2.567, "2.57"},
      {"decimals", "??0.0", 5, "  5.0"},
      {"decimals", "000-000", 12345, "012-345"},
      // Thousands separator, and commas that scale by thousands.
      {"thousands", "#,##0", 1234567.8, "1,234,568"},
      {"thousands", "#,##0", 732000, "732,000"},
      {"thousands", "#,##0.00", -1234.5, "-1,234.50"},
      {"thousands", "#,##0,\"K\"", 1234567, "1,235K"},
      {"thousands", "0.0,,\"M\"", 2500000, "2.5M"},
      // Percent.
      {"percent", "0%", 0.125, "13%"},
      {"percent", "0.00%", 0.12345, "12.35%"},
      {"percent", "0.0%", 0.0005, "0.1%"},
      // Scientific.
      {"scientific", "0.00E+00", 12345, "1.23E+04"},
      {"scientific", "0.00E+00", 0.000123, "1.23E-04"},
      {"scientific", "0.0E-0", 12345, "1.2E4"},
      {"scientific", "##0.0E+0", 12345, "12.3E+3"},
      // Fractions: the closest fraction the denominator's digits allow, or a
      // fixed denominator, not reduced.
      {"fractions", "# ?/?", 1.25, "1 1/4"},
      {"fractions", "# ?/?", -1.25, "-1 1/4"},
      {"fractions", "# ?/?", 0.5, " 1/2"},
      {"fractions", "# ?/?", 3, "3    "},
      {"fractions", "# ?\?/?\?", 5.75, "5  3/4 "},
      {"fractions", "?/?", 2.5, "5/2"},
      {"fractions", "# ?/4", 1.5, "1 2/4"},
      {"fractions", "?/8", 0.125, "1/8"},
      // Sections: positive; negative (shown without its minus); zero; and
      // conditions choosing among them. Colours change nothing in the text.
      {"sections", "0.00;(0.00)", -3, "(3.00)"},
      {"sections", "0.00;(0.00)", 3, "3.00"},
      {"sections", "0;-0;\"zero\"", 0, "zero"},
      {"sections", "0;;", 0, ""},
      {"sections", "[>100]0;0.00", 5, "5.00"},
      {"sections", "[>100]0;0.00", 500, "500"},
      {"sections", "[=1]\"one\";[=2]\"two\";0", 2, "two"},
      {"sections", "[=1]\"one\";[=2]\"two\";0", 3, "3"},
      {"sections", "[<=100]\"low\";\"high\"", 150, "high"},
      {"colours", "[Red]0.00", 1.5, "1.50"},
      {"colours", "0.00;[Red]\\(0.00\\)", -3, "(3.00)"},
      {"colours", "[Color10]0", 7, "7"},
      {"colours", "[Red]", 7, "7"},
      // Literal text, quoted text, escapes, padding, currency.
      {"literals", "\"$\"#,##0.00", 5, "$5.00"},
      {"literals", "$0.00", 5, "$5.00"},
      {"literals", "#,##0 \"đ\"", 732000, "732,000 đ"},
      {"literals", "\\#0", 5, "#5"},
      {"literals", "0_)", 5, "5 "},
      {"literals", "[$€-407]#,##0.00", 5, "€5.00"},
      {"literals", "[$-409]General", 5, "5"},
      {"literals", "[$-F800]dddd, mmmm dd, yyyy", 45322, "Wednesday, January 31, 2024"},
      {"literals", "_(* #,##0.00_)", 1234.5, " 1,234.50 "},  // the fill needs a column width: none
      {"literals", "\"Số \"0", 12, "Số 12"},
      // Dates: d dd ddd dddd, m mm mmm mmmm mmmmm, yy yyyy.
      {"dates", "m/d/yyyy", 45322, "1/31/2024"},
      {"dates", "dd/mm/yyyy", 45322, "31/01/2024"},
      {"dates", "d/m/yy", 45295, "4/1/24"},
      {"dates", "ddd dd-mmm", 45322, "Wed 31-Jan"},
      {"dates", "dddd", 45322, "Wednesday"},
      {"dates", "mmmm d, yyyy", 45322, "January 31, 2024"},
      {"dates", "mmmmm", 45322, "J"},
      {"dates", "yyyy-mm-dd", 1, "1900-01-01"},
      {"dates", "yyyy-mm-dd", 60, "1900-02-29"},
      {"dates", "yyyy-mm-dd", 61, "1900-03-01"},
      {"dates", "yyyy-mm-dd", 0, "1904-01-01", Setting::date1904},
      {"dates", "yyyy-mm-dd", 45322, "2028-02-01", Setting::date1904},
      {"dates", "yyyy-mm-dd", -1, "-1"},
      {"dates", "yyyy-mm-dd", 3000000, "3000000"},
      // Times: h hh, m mm as minutes next to hours or seconds, ss, AM/PM.
      {"times", "h:mm AM/PM", 45322.75, "6:00 PM"},
      {"times", "h:mm:ss AM/PM", 0.75, "6:00:00 PM"},
      {"times", "h AM/PM", 0, "12 AM"},
      {"times", "h:mm a/p", 0.25, "6:00 a"},
      {"times", "hh:mm:ss", 0.5, "12:00:00"},
      {"times", "yyyy-mm-dd hh:mm", 45322.5, "2024-01-31 12:00"},
      {"times", "yyyy-mm-dd hh:mm:ss", 45322.9999999, "2024-02-01 00:00:00"},
      {"times", "mm:ss.0", 0.000011574, "00:01.0"},
      // Elapsed time: the whole count, past a day.
      {"elapsed", "[h]:mm", 1.5, "36:00"},
      {"elapsed", "[h]:mm:ss", 2.5, "60:00:00"},
      {"elapsed", "[mm]:ss", 0.5 / 24, "30:00"},
      {"elapsed", "[ss]", 1.0 / 1440, "60"},
      // Text placeholder: a number under "@" shows as General.
      {"text", "@", 42, "42"},
      {"text", "0.00;@", 42, "42.00"},
      // The system's separators: Vietnamese ones.
      {"separators", "#,##0.00", 1234567.5, "1.234.567,50", Setting::vietnamese},
      {"separators", "#,##0", 732000, "732.000", Setting::vietnamese},
      {"separators", "0.0%", 0.125, "12,5%", Setting::vietnamese},
      {"separators", "General", 812.5, "812,5", Setting::vietnamese},
      {"separators", "General", 1.5e20, "1,5E+20", Setting::vietnamese},
      // Built-in formats, as the program shows them with United States settings.
      {"built-in", builtin(0), 1234.5, "1234.5"},
      {"built-in", builtin(1), 1234.5, "1235"},
      {"built-in", builtin(2), 1234.5, "1234.50"},
      {"built-in", builtin(3), 1234.5, "1,235"},
      {"built-in", builtin(4), 1234.5, "1,234.50"},
      {"built-in", builtin(5), -1234.5, "($1,235)"},
      {"built-in", builtin(7), 1234.5, "$1,234.50 "},
      {"built-in", builtin(9), 0.25, "25%"},
      {"built-in", builtin(10), 0.25, "25.00%"},
      {"built-in", builtin(11), 1234.5, "1.23E+03"},
      {"built-in", builtin(12), 1.25, "1 1/4"},
      {"built-in", builtin(13), 1.25, "1  1/4 "},
      {"built-in", builtin(14), 45322, "1/31/2024"},
      {"built-in", builtin(15), 45322, "31-Jan-24"},
      {"built-in", builtin(16), 45322, "31-Jan"},
      {"built-in", builtin(17), 45322, "Jan-24"},
      {"built-in", builtin(18), 45322.75, "6:00 PM"},
      {"built-in", builtin(19), 45322.75, "6:00:00 PM"},
      {"built-in", builtin(20), 45322.75, "18:00"},
      {"built-in", builtin(21), 45322.75, "18:00:00"},
      {"built-in", builtin(22), 45322.75, "1/31/2024 18:00"},
      {"built-in", builtin(37), -1234, "(1,234)"},
      {"built-in", builtin(38), 1234, "1,234 "},
      {"built-in", builtin(39), -1234.5, "(1,234.50)"},
      {"built-in", builtin(40), -1234.5, "(1,234.50)"},
      {"built-in", builtin(41), 1234.5, " 1,235 "},
      {"built-in", builtin(41), 0, " - "},
      {"built-in", builtin(43), 0, " -   "},
      {"built-in", builtin(44), 1234.5, " $1,234.50 "},
      {"built-in", builtin(45), 0.5 / 24, "30:00"},
      {"built-in", builtin(46), 1.5, "36:00:00"},
      {"built-in", builtin(47), 0.000011574, "00:01.0"},
      {"built-in", builtin(48), 1234.5, "1.2E+3"},
      {"built-in", builtin(49), 1234.5, "1234.5"},
  };
  const xlsx::NumberSymbols vietnamese{",", "."};
  for (const Case& c : cases) {
    const std::string text = c.setting == Setting::vietnamese
                                 ? xlsx::number_text(c.value, c.code, false, vietnamese)
                                 : xlsx::number_text(c.value, c.code, c.setting == Setting::date1904);
    EXPECT_EQ(text, c.text) << c.family << ": " << c.code << " with " << c.value;
  }
}

TEST(DisplayedText, EveryBuiltInFormatHasACode) {
  for (int id = 0; id < 50; ++id) EXPECT_FALSE(xlsx::builtin_number_format(id).empty()) << id;
  EXPECT_TRUE(xlsx::builtin_number_format(50).empty());
  EXPECT_TRUE(xlsx::builtin_number_format(-1).empty());
}

TEST(DisplayedText, TextUnderItsFormat) {
  EXPECT_EQ(xlsx::text_under_format("HN", "General"), "HN");
  EXPECT_EQ(xlsx::text_under_format("HN", "0.00"), "HN");
  EXPECT_EQ(xlsx::text_under_format("HN", "@"), "HN");
  EXPECT_EQ(xlsx::text_under_format("HN", "\"Mã: \"@"), "Mã: HN");
  EXPECT_EQ(xlsx::text_under_format("x", "0;0;0;\"T:\"@"), "T:x");
  EXPECT_EQ(xlsx::text_under_format("x", "0.00;@\" (VN)\""), "x (VN)");
  EXPECT_EQ(xlsx::text_under_format("x", "0;-0;0"), "x");
}

TEST(DisplayedText, OverlongCodeShowsGeneral) {
  const std::string code = "0.00" + std::string(10'000, ',');
  EXPECT_EQ(xlsx::number_text(1.5, code), "1.5");
}

// Vietnamese regional settings: dots group thousands, a comma marks decimals.
TEST(DisplayedText, SeparatorsOfAVietnameseLocale) {
  const xlsx::NumberSymbols symbols = xlsx::number_symbols(QLocale(QLocale::Vietnamese, QLocale::Vietnam));
  EXPECT_EQ(xlsx::number_text(12500000, "#,##0 \"₫\"", false, symbols), "12.500.000 ₫");
  EXPECT_EQ(xlsx::number_text(0.125, "0.0 %", false, symbols), "12,5 %");
  EXPECT_EQ(xlsx::number_text(1234.5, "General", false, symbols), "1234,5");
}

// Codes from no real workbook: each value costs work in proportion to the
// code and shows no more than a few copies of its text; numbers a format
// cannot show show as General.
TEST(DisplayedText, HostileCodesStayBounded) {
  const xlsx::NumberFormat commas("0" + std::string(4095, ','));
  EXPECT_EQ(commas.number(1e300), "0");
  const xlsx::NumberFormat ats(std::string(4096, '@'));
  EXPECT_EQ(ats.text("ab"), "abababab");
  const struct {
    std::string code;
    double value;
    std::string text;
  } cases[] = {
      {"# ?/?", 1e300, "1E+300"},
      {"# ?/?", -1e300, "-1E+300"},
      {"?/?", 1e18, "1E+18"},
      {"?/8", 1e15, "1E+15"},
      {"?/8", 2.5, "20/8"},
      {"# ?/?", 2.5, "2 1/2"},
      {"dd/mm/yyyy", 3e6, "3000000"},
      {"[h]:mm", 1e12, "1000000000000"},
      {"0.00", 1e300, "1" + std::string(300, '0') + ".00"},
  };
  for (const auto& c : cases) EXPECT_EQ(xlsx::number_text(c.value, c.code), c.text) << c.code << " with " << c.value;
}

}  // namespace
