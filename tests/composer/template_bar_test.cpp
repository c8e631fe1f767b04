/*
 * Drives the template bar of the composer window by choosing, typing and clicking, then checks the
 * widgets, the JSON store on disk and the message boxes that were shown. A test writes the store
 * before it builds the composer, because building fills the list from the file. Message boxes are
 * scripted: an answer is queued before the action that asks, and a question with no queued answer
 * counts as No. The boxes shown are recorded in order and pile up until cleared, so tests check
 * them by position or clear the record between steps.
 */
#include <QLabel>

#include "composer/composer_support.h"
#include "composer/template_store.h"

namespace {

class TemplateBar : public ComposerFixture {
 protected:
  QComboBox* combo() const { return named<QComboBox>("combo_templates"); }
  QStringList combo_items() const {
    QStringList items;
    for (int i = 0; i < combo()->count(); ++i) items << combo()->itemText(i);
    return items;
  }
  void write_store(const QByteArray& bytes) { test_support::write_file(template_file(), bytes); }
  // Reads the file again at each call, so a check sees what the program wrote and not what the
  // combo box lists.
  QStringList stored_names() const { return template_store::names(template_store::read(template_file()).templates); }
  QString stored(const QString& name) const {
    return template_store::html_of(template_store::read(template_file()).templates, name).value_or("<none>");
  }

  // The user types a subject and a body, then presses "💾 Lưu".
  void save_as(const QString& subject, const QString& body) {
    window.ent_subject->setText(subject);
    editor()->setPlainText(body);
    click("💾 Lưu");
  }
  // findText gives -1 for a name that isn't listed, and setting that index clears the choice, so
  // the name must match a listed one exactly.
  void choose(const QString& name) { combo()->setCurrentIndex(combo()->findText(name)); }

  const std::vector<dialogs::Shown>& boxes() const { return dialogs::scripted::shown(); }
};

TEST_F(TemplateBar, BarListsTheStoredNamesAndBuildingChoosesNothing) {
  write_store(R"({"Thư mời": "<p>mời</p>", "": "<p>trống</p>", "Báo giá": "<p>giá</p>"})");
  build_composer();

  auto* bar = named<QFrame>("menu_frame");
  EXPECT_EQ(bar->findChild<QLabel*>()->text(), "<b>Template:</b>");
  EXPECT_FALSE(combo()->isEditable());
  EXPECT_EQ(combo()->placeholderText(), "Chọn template đã lưu...");
  EXPECT_EQ(named<QPushButton>("btn_save")->text(), "💾 Lưu");
  EXPECT_EQ(named<QPushButton>("btn_save")->styleSheet(),
            "background-color: #4caf50; color: white; border-radius: 4px; padding: 5px 10px;");
  EXPECT_EQ(named<QPushButton>("btn_delete")->text(), "🗑️ Xóa");
  EXPECT_EQ(named<QPushButton>("btn_delete")->styleSheet(),
            "background-color: #f44336; color: white; border-radius: 4px; padding: 5px 10px;");

  // The list follows the order of the file, not the alphabet, and an entry with the empty name
  // gets a row like the others.
  EXPECT_EQ(combo_items(), QStringList({"Thư mời", "", "Báo giá"}));
  // Index -1 means that no row is chosen, which is also when the placeholder shows. Row 1 has
  // empty text too, so the index is checked rather than the text.
  EXPECT_EQ(combo()->currentIndex(), -1);
  EXPECT_TRUE(window.ent_subject->text().isEmpty());
  EXPECT_TRUE(editor()->toPlainText().isEmpty());
}

TEST_F(TemplateBar, SavingWithNothingChosenKeepsTheWorkAndListsTheNameInStoreOrder) {
  build_composer();
  save_as("Mẫu A", "first body");
  save_as("Mẫu B", "second body");
  // Taken while the editor still holds the second body. The store keeps the editor's HTML, so the
  // plain text typed in could not be compared with it later.
  const QString first_html = editor()->toHtml();
  dialogs::scripted::answer_button(QMessageBox::Yes);  // "Ghi đè mẫu "Mẫu A"?"
  save_as("Mẫu A", "replaced body");

  EXPECT_EQ(combo_items(), QStringList({"Mẫu A", "Mẫu B"}));
  EXPECT_EQ(stored_names(), QStringList({"Mẫu A", "Mẫu B"}));
  // The third save replaced the body of "Mẫu A" in its old place; the list above still has it
  // first.
  EXPECT_EQ(stored("Mẫu A"), editor()->toHtml());
  EXPECT_EQ(stored("Mẫu B"), first_html);
  // Saving lists the names again but chooses none of them, so the subject and the body just saved
  // stay in the window.
  EXPECT_EQ(combo()->currentIndex(), -1);
  EXPECT_EQ(window.ent_subject->text(), "Mẫu A");
  EXPECT_EQ(editor()->toPlainText(), "replaced body");

  // Three saves give four boxes: a notice for each of the first two, then the overwrite question
  // at index 2, then the notice for the replacement.
  ASSERT_EQ(boxes().size(), 4u);
  EXPECT_EQ(boxes()[2].text, "Ghi đè mẫu \"Mẫu A\"?");
  for (const auto& box : {boxes()[0], boxes()[1], boxes()[3]}) {
    EXPECT_EQ(box.kind, dialogs::Kind::information);
    EXPECT_EQ(box.parent, &window);
    EXPECT_EQ(box.title, "Thành công");
    EXPECT_EQ(box.text, "Đã lưu!");
  }
}

TEST_F(TemplateBar, ChoosingSetsTheSubjectToTheNameAndTheEditorToItsHtml) {
  write_store(R"({"a": "<p>first</p>", "  b  ": "<p><b>second</b></p>"})");
  build_composer();

  // The spaces around the name are part of it. A bar that trimmed names would not find this entry
  // or would show another subject.
  choose("  b  ");
  EXPECT_EQ(window.ent_subject->text(), "  b  ");
  EXPECT_EQ(editor()->toPlainText(), "second");
  // The file is read afresh at each choice.
  write_store(R"({"a": "<p>changed on disk</p>", "  b  ": ""})");
  // Nothing was typed since the last choice, so no question comes up. The row dates from building,
  // while the body comes from the file as it is now.
  choose("a");
  EXPECT_EQ(editor()->toPlainText(), "changed on disk");
}

// Here a save ends differently from one with nothing chosen: the subject is emptied, and the
// editor takes the body stored under the empty name. In the second case it therefore ends with
// "unnamed"; in the first there is no such entry and it ends empty.
TEST_F(TemplateBar, SavingWithANameChosenEmptiesTheSubjectAndLoadsTheEmptyName) {
  struct Case {
    const char* what;
    QByteArray store;
    QString editor_after;
  };
  const std::vector<Case> cases = {
      {"no entry with the empty name", R"({"a": "<p>A</p>"})", ""},
      {"an entry with the empty name", R"({"a": "<p>A</p>", "": "<p>unnamed</p>"})", "unnamed"},
  };
  for (const Case& c : cases) {
    write_store(c.store);
    build_composer();
    choose("a");
    // Choosing "a" has set the subject to "a", and only the body is edited, so the save goes to a
    // stored name and has to ask before it overwrites.
    editor()->setPlainText("A edited");
    dialogs::scripted::answer_button(QMessageBox::Yes);  // overwrite "a"
    click("💾 Lưu");

    EXPECT_TRUE(window.ent_subject->text().isEmpty()) << c.what;
    EXPECT_EQ(editor()->toPlainText(), c.editor_after) << c.what;
    EXPECT_EQ(combo()->currentIndex(), -1) << c.what;
    EXPECT_TRUE(stored("a").contains("A edited")) << c.what;
    // The next round builds the composer again in the same window, so deletions put off during
    // this one are run first.
    run_deferred_deletes();
  }
}

TEST_F(TemplateBar, DeleteRemovesTheChosenTemplateAndKeepsTheWorkInTheWindow) {
  write_store(R"({"a": "1", "": "2", "b": "3"})");
  build_composer();
  choose("a");
  window.ent_subject->setText("subject being written");
  editor()->setHtml("<p>unsaved <b>work</b></p>");
  // Read back from the editor because Qt gives out a whole HTML document, not the fragment that
  // was set. Comparing HTML also shows a loss of the bold text, which plain text would hide.
  const QString before = editor()->toHtml();
  dialogs::scripted::answer_button(QMessageBox::Yes);
  click("🗑️ Xóa");

  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text, "Xóa mẫu \"a\"?");
  // The whole file is compared, so the order and spacing of the remaining entries count, and the
  // entry with the empty name must survive.
  EXPECT_EQ(test_support::read_file(template_file()), R"({"": "2", "b": "3"})");
  EXPECT_EQ(combo_items(), QStringList({"", "b"}));
  EXPECT_EQ(combo()->currentIndex(), -1);
  EXPECT_EQ(window.ent_subject->text(), "subject being written");
  EXPECT_EQ(editor()->toHtml(), before);

  // The work is stored nowhere now: choosing another template asks first.
  dialogs::scripted::clear();
  // No answer is queued, so the question counts as refused: the box appears and the editor keeps
  // its text.
  choose("b");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text, "Thay nội dung đang soạn bằng mẫu \"b\"?");
  EXPECT_EQ(editor()->toHtml(), before);
}

// A combo box with no row chosen reports empty text, and this store has an entry with just that
// name. The delete must tell the two apart, or it would offer to remove the entry named "".
TEST_F(TemplateBar, DeleteWithNoTemplateChosenSaysSoAndChangesNothing) {
  const QByteArray store = R"({"a": "1", "": "the empty name"})";
  write_store(store);
  build_composer();
  window.ent_subject->setText("typed subject");
  editor()->setPlainText("typed body");
  click("🗑️ Xóa");

  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, dialogs::Kind::information);
  EXPECT_EQ(boxes()[0].parent, &window);
  EXPECT_EQ(boxes()[0].text, "Chưa chọn mẫu nào để xóa.");
  EXPECT_EQ(test_support::read_file(template_file()), store);
  EXPECT_EQ(combo_items(), QStringList({"a", ""}));
  EXPECT_EQ(window.ent_subject->text(), "typed subject");
  EXPECT_EQ(editor()->toPlainText(), "typed body");
}

TEST_F(TemplateBar, BrokenFileListsNothingAndIsKeptAsideBySave) {
  write_store("{ not json");
  build_composer();
  // A file that can't be parsed gives an empty list and doesn't keep the window from being built.
  EXPECT_EQ(combo()->count(), 0);

  save_as("new", "body");
  // The save copies the broken bytes to the .bak file before it writes a store that holds the new
  // entry alone.
  EXPECT_EQ(test_support::read_file(template_file() + ".bak"), "{ not json");
  EXPECT_EQ(combo_items(), QStringList{"new"});
}

TEST_F(TemplateBar, FailedWriteShowsTheErrorAndStopsTheHandler) {
  write_store(R"({"a": "<p>A</p>"})");
  build_composer();
  choose("a");
  editor()->setPlainText("A edited");
  // The data folder is replaced by a file, so nothing can be written there.
  QDir(dir.filePath("Brevantis")).removeRecursively();
  test_support::write_file(dir.filePath("Brevantis"), "in the way");

  // Both buttons are tried in the same window. The delete needs "a" still chosen to have something
  // to ask about, so the second round also depends on the failed save having left the choice
  // alone.
  for (const QString button : {"💾 Lưu", "🗑️ Xóa"}) {
    dialogs::scripted::clear();
    // The store can't be read now, so only the delete has a name to ask about.
    const bool asks = button == "🗑️ Xóa";
    if (asks) dialogs::scripted::answer_button(QMessageBox::Yes);
    click(button);
    // The delete shows two boxes, its question and then the error; the save shows just the error.
    ASSERT_EQ(boxes().size(), asks ? 2u : 1u) << button.toStdString();  // no "Đã lưu!" after the failure
    const auto& box = boxes().back();
    EXPECT_EQ(box.kind, dialogs::Kind::critical);
    EXPECT_EQ(box.parent, &window);
    EXPECT_EQ(box.title, "Lỗi");
    EXPECT_TRUE(box.text.startsWith("Chi tiết lỗi: ")) << box.text.toStdString();
    // The text must be longer than its prefix, so some reason has to follow it; which one is left
    // open here.
    EXPECT_GT(box.text.size(), QString("Chi tiết lỗi: ").size());
    // The handler stopped: nothing relisted, nothing emptied.
    EXPECT_EQ(combo()->currentText(), "a");
    EXPECT_EQ(window.ent_subject->text(), "a");
    EXPECT_EQ(editor()->toPlainText(), "A edited");
  }
}

// Runs each action twice, once refused and once accepted, each time from a fresh store and a new
// composer with "a" loaded and then edited. The question must look the same in both runs; what
// differs is what happened to the work afterwards.
TEST_F(TemplateBar, EachWayOfLosingWorkAsksFirstAndNoKeepsEverything) {
  struct Case {
    const char* what;
    std::function<void()> act;
    QString question;
    std::function<void()> check_yes;  // what Yes did
  };
  const std::vector<Case> cases = {
      {"choosing over unsaved work", [this] { choose("b"); },
       "Thay nội dung đang soạn bằng mẫu \"b\"?",
       [this] {
         EXPECT_EQ(editor()->toPlainText(), "stored b");
         EXPECT_EQ(window.ent_subject->text(), "b");
       }},
      {"deleting", [this] { click("🗑️ Xóa"); }, "Xóa mẫu \"a\"?",
       [this] {
         EXPECT_EQ(stored_names(), QStringList{"b"});
         EXPECT_EQ(editor()->toPlainText(), "my unsaved work");
       }},
      {"saving over a stored name", [this] { click("💾 Lưu"); }, "Ghi đè mẫu \"a\"?",
       [this] { EXPECT_TRUE(stored("a").contains("my unsaved work")); }},
  };
  for (const Case& c : cases) {
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
      SCOPED_TRACE(std::string(c.what) + (answer == QMessageBox::Yes ? ", yes" : ", no"));
      write_store(R"({"a": "<p>stored a</p>", "b": "<p>stored b</p>"})");
      // The window stays the same through all rounds while the composer is built anew, so the
      // subject left by the last round is cleared by hand.
      window.ent_subject->clear();
      build_composer();
      choose("a");  // nothing typed yet: nothing asked
      ASSERT_TRUE(boxes().empty());
      editor()->setPlainText("my unsaved work");
      const QByteArray store_before = test_support::read_file(template_file());
      // Nothing is queued for No, since an unanswered question already counts as one.
      if (answer == QMessageBox::Yes) dialogs::scripted::answer_button(QMessageBox::Yes);
      c.act();

      ASSERT_FALSE(boxes().empty());
      // The question has to be the first box. After Yes a save adds its own notice, so the number
      // of boxes is checked for No alone. The reference points into the record, which is why the
      // record is cleared only at the end of the round.
      const dialogs::Shown& asked = boxes().front();
      EXPECT_EQ(asked.kind, dialogs::Kind::question);
      EXPECT_EQ(asked.parent, &window);
      EXPECT_EQ(asked.text, c.question);
      EXPECT_EQ(asked.buttons, QMessageBox::Yes | QMessageBox::No);
      // No is the default button, so pressing Enter without reading keeps the work.
      EXPECT_EQ(asked.default_button, QMessageBox::No);
      if (answer == QMessageBox::No) {
        EXPECT_EQ(boxes().size(), 1u);
        EXPECT_EQ(editor()->toPlainText(), "my unsaved work");
        EXPECT_EQ(window.ent_subject->text(), "a");
        EXPECT_EQ(combo()->currentText(), "a");
        // A refusal must leave the file the same byte for byte, not just with the same names.
        EXPECT_EQ(test_support::read_file(template_file()), store_before);
      } else {
        c.check_yes();
      }
      dialogs::scripted::clear();
      run_deferred_deletes();
    }
  }
}

}  // namespace
