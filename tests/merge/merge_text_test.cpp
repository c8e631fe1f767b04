#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "merge/merge_text.h"
#include "platform/error.h"

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

table::DataValues values_from(const std::map<int, const char*>& by_number) {
  table::DataValues values;
  for (const auto& [n, text] : by_number) values[std::size_t(n - 1)] = q(text);
  return values;
}

struct MergeCase {
  const char* name;
  const char* template_html;
  std::map<int, const char*> values;
  const char* table;  // what the table step gives
  const char* expected;
  int table_calls;
};

// The table step records the filter values it was asked for.
struct TableStub {
  QString html;
  std::vector<QString> asked;
  table::TableForFilter function() {
    return [this](const QString& filter) {
      asked.push_back(filter);
      return html;
    };
  }
};

class MergeCases : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeCases, GivesTheMergedText) {
  const MergeCase& c = GetParam();
  TableStub table{q(c.table), {}};
  const table::MergedText merged =
      table::merge_text(values_from(c.values), q("KV1"), q(c.template_html), table.function());
  EXPECT_EQ(merged.text.toStdString(), c.expected);
  EXPECT_FALSE(merged.table_error);
  EXPECT_EQ(int(table.asked.size()), c.table_calls);
  for (const QString& filter : table.asked) EXPECT_EQ(filter, q("KV1"));
}

const MergeCase MERGE_CASES[] = {
    {"escaped_form_from_the_editor", "<p>Chào &lt;DATA1&gt;!</p>", {{1, "Anh"}}, "", "<p>Chào Anh!</p>", 0},
    {"raw_form", "<p><DATA2></p>", {{2, "x"}}, "", "<p>x</p>", 0},
    {"bracketed_form", "[DATA3]-[DATA3]", {{3, "y"}}, "", "y-y", 0},
    {"all_three_forms_of_every_n",
     "<DATA1>&lt;DATA5&gt;[DATA10]|[DATA1]<DATA5>&lt;DATA10&gt;",
     {{1, "a"}, {5, "e"}, {10, "j"}},
     "",
     "aej|aej",
     0},
    {"one_is_no_prefix_of_ten",
     "[DATA1] [DATA10] <DATA1><DATA10> &lt;DATA1&gt;&lt;DATA10&gt;",
     {{1, "A"}, {10, "B"}},
     "",
     "A B AB AB",
     0},
    {"empty_value_removes_the_placeholder", "a[DATA4]b&lt;DATA4&gt;c", {}, "", "abc", 0},
    {"blanks_and_markup_in_values_stay",
     "<td>[DATA1]</td>",
     {{1, "  <b>x</b> & y  "}},
     "",
     "<td>  <b>x</b> & y  </td>",
     0},
    {"value_holding_a_later_placeholder_is_filled", "[DATA1]", {{1, "&lt;DATA2&gt;!"}, {2, "two"}}, "", "two!", 0},
    {"value_holding_an_earlier_placeholder_stays", "[DATA2]", {{1, "one"}, {2, "[DATA1]"}}, "", "[DATA1]", 0},
    {"value_holding_a_later_form_of_its_own_n", "<DATA1>", {{1, "[DATA1]."}}, "", "[DATA1]..", 0},
    {"inserted_text_is_not_rescanned", "[DATA1]", {{1, "[DATA1][DATA1]"}}, "", "[DATA1][DATA1]", 0},
    // A placeholder made by a value and the text around it, as replacing in turn makes it.
    {"value_opening_a_later_placeholder", "<DATA1>3]", {{1, "[DATA"}, {3, "three"}}, "", "three", 0},
    {"value_inside_a_later_placeholder", "<DA<DATA5>7>", {{5, "TA"}, {7, "seven"}}, "", "seven", 0},
    {"empty_value_joining_a_later_placeholder", "[DATA<DATA1>9]", {{9, "nine"}}, "", "nine", 0},
    {"value_closing_an_earlier_placeholder", "[DATA<DATA2>", {{1, "one"}, {2, "1]"}}, "", "[DATA1]", 0},
    {"value_holding_a_marker_gets_the_table", "<p>[DATA1]</p>", {{1, "{table}"}}, "<table/>", "<p><table/></p>", 1},
    {"no_marker_no_table", "<p>TABLE [TABLES] (TABLE)</p>", {}, "<table/>", "<p>TABLE [TABLES] (TABLE)</p>", 0},
    {"two_markers_one_table", "[TABLE]<br>&lt;table&gt;", {}, "<t/>", "<t/><br><t/>", 1},
    {"replacement_taken_literally", "x[TABLE]y", {}, R"(\1 $1 $& & \n \\ $0)", R"(x\1 $1 $& & \n \\ $0y)", 1},
    {"unconfigured_table_removes_markers", "<p>a[TABLE]b</p>", {}, "", "<p>ab</p>", 1},
};

INSTANTIATE_TEST_SUITE_P(Merge, MergeCases, testing::ValuesIn(MERGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct MarkerCase {
  const char* text;
  bool matches;
};

class MarkerCases : public testing::TestWithParam<MarkerCase> {};

// Each text stands alone in the template: it is either replaced whole by the
// table or left exactly as it was, and the table is asked for only then.
TEST_P(MarkerCases, IsReplacedWholeOrNotAtAll) {
  const MarkerCase& c = GetParam();
  TableStub table{q("@"), {}};
  const QString tmpl = q("<p>") + q(c.text) + q("</p>");
  const table::MergedText merged = table::merge_text({}, {}, tmpl, table.function());
  EXPECT_EQ(merged.text, c.matches ? q("<p>@</p>") : tmpl);
  EXPECT_EQ(table.asked.size(), c.matches ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Merge, MarkerCases,
                         testing::Values(MarkerCase{"[TABLE]", true}, MarkerCase{"{table}", true},
                                         MarkerCase{"[Table}", true}, MarkerCase{"&lt;TABLE&gt;", true},
                                         MarkerCase{"[ TABLE ]", true}, MarkerCase{"{\n\ttAbLe }", true},
                                         MarkerCase{"[<span style='color:#ff0000;'>TABLE</span>]", true},
                                         MarkerCase{"[</span><span>TABLE</span><span>]", true},
                                         MarkerCase{"[<span a='1'><b>TABLE</b></span>]", true},
                                         MarkerCase{"&lt;<i>table </i>&gt;", true},
                                         MarkerCase{"&lt;<i>table</i> &gt;", false}, MarkerCase{"[TABLES]", false},
                                         MarkerCase{"TABLE", false}, MarkerCase{"(TABLE)", false},
                                         MarkerCase{"[ <span>TABLE</span>]", false}, MarkerCase{"<TABLE>", false},
                                         MarkerCase{"[TA BLE]", false}, MarkerCase{"[TABLE", false}));

// The blanks around the word are Unicode white space: every code point that
// counts as one, and none of the invisible characters that do not.
TEST(Merge, MarkerBlanksAreUnicodeWhiteSpace) {
  const char32_t blanks[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
                             0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                             0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t not_blanks[] = {0x08, 0x1B, 0x7F, 0xAD, 0x180E, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF};
  const auto marker_with = [](char32_t code_point) {
    const QString blank(QChar(static_cast<char16_t>(code_point)));  // all in the first plane
    return q("<p>[") + blank + q("TABLE") + blank + blank + q("]</p>");
  };
  for (const char32_t code_point : blanks) {
    TableStub table{q("@"), {}};
    EXPECT_EQ(table::merge_text({}, {}, marker_with(code_point), table.function()).text, q("<p>@</p>"))
        << std::hex << "U+" << static_cast<unsigned>(code_point);
  }
  for (const char32_t code_point : not_blanks) {
    TableStub table{q("@"), {}};
    EXPECT_EQ(table::merge_text({}, {}, marker_with(code_point), table.function()).text, marker_with(code_point))
        << std::hex << "U+" << static_cast<unsigned>(code_point);
    EXPECT_TRUE(table.asked.empty());
  }
}

TEST(Merge, TableFailureKeepsTheMarkersAndSaysWhy) {
  const table::MergedText merged =
      table::merge_text(values_from({{1, "An"}}), q("KV1"), q("<p>[DATA1]: [TABLE] {table}</p>"),
                        [](const QString&) -> QString { throw error::Error(QStringLiteral("đĩa hỏng")); });
  EXPECT_EQ(merged.text, q("<p>An: [TABLE] {table}</p>"));
  ASSERT_TRUE(merged.table_error);
  EXPECT_EQ(*merged.table_error, q("đĩa hỏng"));

  const table::MergedText other = table::merge_text(
      {}, {}, q("[TABLE]"), [](const QString&) -> QString { throw std::runtime_error("out of luck"); });
  EXPECT_EQ(other.text, q("[TABLE]"));
  ASSERT_TRUE(other.table_error);
  EXPECT_TRUE(other.table_error->contains(q("out of luck"))) << other.table_error->toStdString();
}

// Data n holds ten copies of [DATA n+1], eight levels deep: a short row that
// would grow to hundreds of millions of characters.
table::DataValues chain_row() {
  table::DataValues values;
  for (int n = 1; n <= 8; ++n) values[std::size_t(n - 1)] = QStringLiteral("[DATA%1]").arg(n + 1).repeated(10);
  values[8] = q("0123456789");
  return values;
}

TEST(Merge, AStepThatWouldPassTheBoundFailsTheRowBeforeItIsBuilt) {
  TableStub table{q("<table/>"), {}};
  try {
    table::merge_text(chain_row(), {}, q("<p>[DATA1]</p>"), table.function());
    ADD_FAILURE() << "the chain row was merged";
  } catch (const table::Error& error) {
    // 10^6 copies of [DATA7] become 10^7 of [DATA8]: 70 million characters.
    EXPECT_EQ(error.description(), q("Nội dung thư sẽ vượt quá 128 MB khi thay [DATA7]; dòng này không được trộn."));
  }

  // A thousand markers, each to receive a 100,000-character table.
  table.html = QString(100'000, u't');
  try {
    table::merge_text(values_from({{1, "{table}"}}), {}, q("[DATA1]").repeated(1000), table.function());
    ADD_FAILURE() << "the table step was made";
  } catch (const table::Error& error) {
    EXPECT_EQ(error.description(), q("Nội dung thư sẽ vượt quá 128 MB khi chèn bảng Excel; dòng này không được trộn."));
  }
  EXPECT_EQ(table.asked.size(), 1u);
}

TEST(Merge, TheBoundIsTheMergedTextsSize) {
  constexpr qsizetype LIMIT = table::MAX_MERGED_BYTES / 2;  // UTF-16 code units
  table::DataValues values;
  values[0] = QString(LIMIT / 64, u'v');
  const QString at_the_bound = q("[DATA1]").repeated(64);
  const table::MergedText merged = table::merge_text(values, {}, at_the_bound, {});
  EXPECT_EQ(merged.text.size(), LIMIT);
  EXPECT_THROW(table::merge_text(values, {}, at_the_bound + u'x', {}), table::Error);
  // A step that makes the text shorter is made, whatever its size.
  EXPECT_EQ(table::merge_text({}, {}, merged.text + q("[DATA2]"), {}).text.size(), LIMIT);
}

}  // namespace
