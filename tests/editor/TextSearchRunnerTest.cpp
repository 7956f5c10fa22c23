// The shader editors' search runner on a QsciScintilla document: find in
// both directions from the caret or the start, replace runs with answers,
// the runs that must end (empty matches, a replacement holding the search
// text, the engine's match limit), invalid patterns, captures, whole words,
// the selection as scope, bytes outside UTF-8, the dialogs' presets and go
// to line.
#include "editor/controls/TextSearchRunner.h"

#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <random>
#include <QTest>
#include <QTimer>

#include "editor/controls/dlgSearchText.h"
#include "tests/support/TestSupport.h"

namespace gd::test {
namespace {

using Sci = QsciScintillaBase;

class EditorTextSearchRunner : public ::testing::Test {
 protected:
  EditorTextSearchRunner() : runner(nullptr) {
    runner.ShowError = [this](const QString& e) { errors << e; };
    runner.AskReplace = [this](QsciScintilla&, const QString&) {
      ++asked;
      const TReplaceAnswer a = answers.empty() ? TReplaceAnswer::Yes : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return a;
    };
  }
  void SetBytes(const std::string& bytes) {
    ed.SendScintilla(Sci::SCI_CLEARALL);
    ed.SendScintilla(Sci::SCI_ADDTEXT, bytes.size(), bytes.data());
    ed.SendScintilla(Sci::SCI_EMPTYUNDOBUFFER);
    Select(0, 0);
  }
  std::string Bytes() {
    const auto n = static_cast<std::size_t>(ed.SendScintilla(Sci::SCI_GETLENGTH));
    const auto* p = reinterpret_cast<const char*>(ed.SendScintilla(Sci::SCI_GETCHARACTERPOINTER));
    return std::string(p, n);
  }
  void Select(long anchor, long caret) { ed.SendScintilla(Sci::SCI_SETSEL, anchor, caret); }
  std::pair<long, long> Selection() {
    return {ed.SendScintilla(Sci::SCI_GETSELECTIONSTART), ed.SendScintilla(Sci::SCI_GETSELECTIONEND)};
  }
  int Replace(const QString& search, const QString& with, bool regex = false) {
    runner.Settings.SearchText = search;
    runner.Settings.ReplaceText = with;
    runner.Settings.RegularExpression = regex;
    return runner.RunSearch(ed, true, false).Count;
  }

  QsciScintilla ed;
  TTextSearchRunner runner;
  QStringList errors;
  std::vector<TReplaceAnswer> answers;
  int asked = 0;
};

TEST_F(EditorTextSearchRunner, FindForwardBackwardFromCaretOrStart) {
  SetBytes("abc x abc y ABC");
  runner.Settings.SearchText = QStringLiteral("abc");
  Select(8, 8);
  // Not continuing: the whole text from its start.
  EXPECT_EQ(runner.RunSearch(ed, false, false).Count, 1);
  EXPECT_EQ(Selection(), std::make_pair(0L, 3L));
  runner.ContinueFromCaret = true;
  runner.SearchAgain(ed);
  EXPECT_EQ(Selection(), std::make_pair(6L, 9L));
  runner.SearchAgain(ed);
  EXPECT_EQ(Selection(), std::make_pair(12L, 15L));  // letter case ignored
  EXPECT_EQ(runner.RunSearch(ed, false, false).Count, 0);
  EXPECT_EQ(Selection(), std::make_pair(15L, 15L));  // collapsed to its end
  // Backwards from the caret: the hits before it, the caret at each start.
  runner.Settings.Backwards = true;
  runner.SearchAgain(ed);
  EXPECT_EQ(Selection(), std::make_pair(12L, 15L));
  EXPECT_EQ(ed.SendScintilla(Sci::SCI_GETCURRENTPOS), 12);
  runner.SearchAgain(ed);
  EXPECT_EQ(Selection(), std::make_pair(6L, 9L));
  runner.Settings.CaseSensitive = true;
  Select(15, 15);
  runner.SearchAgain(ed);
  EXPECT_EQ(Selection(), std::make_pair(6L, 9L));
  runner.SearchAgain(ed);
  runner.SearchAgain(ed);  // nothing before 0: collapsed to the start
  EXPECT_EQ(Selection(), std::make_pair(0L, 0L));
  EXPECT_EQ(Bytes(), "abc x abc y ABC");
  // Hits after a character outside the BMP and two-byte letters land on
  // their bytes.
  SetBytes("\xF0\x9F\x98\x80\xC3\xA4 x \xC3\xA4");
  runner.Settings = {};
  runner.Settings.SearchText = QString::fromUtf8("\xC3\x84");  // upper-case, letter case ignored
  runner.ContinueFromCaret = false;
  EXPECT_EQ(runner.RunSearch(ed, false, false).Count, 1);
  EXPECT_EQ(Selection(), std::make_pair(4L, 6L));
  runner.ContinueFromCaret = true;
  runner.SearchAgain(ed);
  EXPECT_EQ(Selection(), std::make_pair(9L, 11L));
}

TEST_F(EditorTextSearchRunner, ReplaceRunsAlwaysEnd) {
  using namespace std::string_literals;
  struct Case {
    std::string text, search, with;
    bool regex, multiLine;
    std::string want;
    int count;
  };
  const Case cases[] = {
      {"a b a", "a", "aa", false, false, "aa b aa", 2},           // the replacement holds the search text
      {"abc", "x*", "-", true, false, "-a-b-c-", 4},               // empty matches everywhere
      {"", "x*", "-", true, false, "-", 1},
      {"\xF0\x9F\x98\x80\xC3\xA4", "x*", "-", true, false, "-\xF0\x9F\x98\x80-\xC3\xA4-", 3},  // one step per character
      {"l1\nl2", "^", "> ", true, true, "> l1\n> l2", 2},         // multi line: ^ at every line
      // Without multi line each line is a subject of its own: ^ and $ at its
      // ends, no hit across a line break; CR LF, LF and a lone CR end lines.
      {"l1\r\nl2", "^", "> ", true, false, "> l1\r\n> l2", 2},
      {"x1\r\nx2", "\\d$", "#", true, false, "x#\r\nx#", 2},
      {"x1\rx2", "^x", "y", true, false, "y1\ry2", 2},
      {"a\r\nb", "a\\s+b", "-", true, false, "a\r\nb", 0},
      {"a\r\nb", "a\\s+b", "-", true, true, "-", 1},
      {"x1\r\nx2\r\n", "\\d$", "#", true, true, "x#\r\nx#\r\n", 2},  // multi line: $ before CR LF
      {"a.\r\n", ".$", "!", true, true, "a!\r\n", 1},                 // "." takes no CR
      {"ab", "(a)(b)", "\\2\\1$$", true, false, "ba$", 1},              // \n groups, $$ a dollar sign
      {"a=1 b=22", "(\\w+)=(\\d+)", "$2=${1}\\t", true, false, "1=a\t 22=b\t", 2},
      {"foo bar", "o", "", false, false, "f bar", 2},
      // Bytes that are no UTF-8 and NUL stay as they are between the hits.
      {"\xC3\xA4\xFF" "ab\0cab"s, "ab", "\xCE\xA9", false, false, "\xC3\xA4\xFF\xCE\xA9\0c\xCE\xA9"s, 2},
  };
  for (const Case& c : cases) {
    SetBytes(c.text);
    runner.Settings.MultiLine = c.multiLine;
    runner.ContinueFromCaret = false;
    const int n = Replace(QString::fromStdString(c.search), QString::fromStdString(c.with), c.regex);
    EXPECT_EQ(Bytes(), c.want) << c.search;
    EXPECT_EQ(n, c.count) << c.search;
  }
  // One undo step restores the text of a whole run.
  SetBytes("x x x");
  EXPECT_EQ(Replace(QStringLiteral("x"), QStringLiteral("yy")), 3);
  ed.undo();
  EXPECT_EQ(Bytes(), "x x x");
}

// Replace-all runs against Python's re.sub (which steps over empty matches
// the same way) on random texts, with patterns both engines read alike.
TEST_F(EditorTextSearchRunner, ReplaceAllMatchesPythonReSub) {
  struct Pattern {
    const char* text;
    bool groups;
  };
  const Pattern patterns[] = {{"a", false},      {"ab", false},     {"a*", false},    {"x*", false},
                              {"[ab]+", false},  {"b?", false},     {"^a", false},    {"a$", false},
                              {"^", false},      {"$", false},      {"(a)(b)?", true}, {"\\s+", false},
                              {"[^ab\n]", false}, {"a|b", false},  {"(ab|a)b", true}, {"\\bab\\b", false},
                              {"^$", false},     {"(\\w)\\1", true}};
  const char* const replacements[] = {"<$0>", "", "Z", "[$1]"};
  std::mt19937 rng(11);
  QJsonArray cases;
  struct Run {
    std::string text;
    QString pattern, replacement;
    bool ignoreCase, multiLine, backwards;
  };
  std::vector<Run> runs;
  for (int i = 0; i < 300; ++i) {
    Run r;
    const int n = static_cast<int>(rng() % 31);
    for (int k = 0; k < n; ++k) r.text += "aAbB x\n"[rng() % 7];
    const Pattern& p = patterns[rng() % std::size(patterns)];
    r.pattern = QString::fromLatin1(p.text);
    r.replacement = QString::fromLatin1(replacements[rng() % (p.groups ? 4 : 3)]);
    r.ignoreCase = rng() % 2;
    r.multiLine = rng() % 2;
    r.backwards = rng() % 2;
    // The one difference of the engines: in multi-line mode Python's ^ also
    // matches after a newline that ends the text, PCRE's does not.
    if (r.multiLine && r.pattern.startsWith('^') && !r.text.empty() && r.text.back() == '\n') r.text += 'x';
    QJsonObject o;
    o["text"] = QString::fromStdString(r.text);
    o["pattern"] = r.pattern;
    o["replacement"] = r.replacement;
    o["ignorecase"] = r.ignoreCase;
    o["multiline"] = r.multiLine;
    cases.append(o);
    runs.push_back(r);
  }
  TempDir dir;
  WriteText(dir / "cases.json", QJsonDocument(cases).toJson().toStdString());
  const RunResult py =
      RunProgram({"python3", (SourceDir() / "tests/data/editor/regex_sub_oracle.py").string(), (dir / "cases.json").string()});
  ASSERT_EQ(py.exitCode, 0) << py.err;
  const QJsonArray want = QJsonDocument::fromJson(QByteArray::fromStdString(py.out)).array();
  ASSERT_EQ(want.size(), static_cast<qsizetype>(runs.size()));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    SetBytes(r.text);
    runner.Settings.CaseSensitive = !r.ignoreCase;
    runner.Settings.MultiLine = r.multiLine;
    runner.Settings.RegularExpression = true;
    runner.Settings.SearchText = r.pattern;
    runner.Settings.ReplaceText = r.replacement;
    runner.ContinueFromCaret = false;
    const int count = runner.RunSearch(ed, true, r.backwards).Count;
    const QJsonObject w = want[static_cast<qsizetype>(i)].toObject();
    EXPECT_EQ(Bytes(), w["text"].toString().toStdString())
        << "text '" << r.text << "' pattern " << r.pattern.toStdString() << " with " << r.replacement.toStdString();
    EXPECT_EQ(count, w["count"].toInt()) << r.pattern.toStdString();
  }
}

TEST_F(EditorTextSearchRunner, AnswersEqualTextsAndErrors) {
  SetBytes("a a a a");
  answers = {TReplaceAnswer::No, TReplaceAnswer::Yes, TReplaceAnswer::Cancel};
  EXPECT_EQ(Replace(QStringLiteral("a"), QStringLiteral("b")), 1);
  EXPECT_EQ(Bytes(), "a b a a");
  EXPECT_EQ(asked, 3);
  answers = {TReplaceAnswer::No, TReplaceAnswer::All};
  asked = 0;
  EXPECT_EQ(Replace(QStringLiteral("a"), QStringLiteral("c")), 2);
  EXPECT_EQ(Bytes(), "a b c c");
  EXPECT_EQ(asked, 2);
  // A replacement equal to the search text: no question, no change.
  asked = 0;
  EXPECT_EQ(Replace(QStringLiteral("c"), QStringLiteral("c")), 0);
  EXPECT_EQ(asked, 0);
  // An invalid pattern shows its error and changes nothing.
  EXPECT_EQ(Replace(QStringLiteral("(a"), QStringLiteral("x"), true), 0);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_FALSE(errors[0].isEmpty());
  EXPECT_EQ(Bytes(), "a b c c");
  // Catastrophic backtracking ends at the engine's match limit: not found.
  SetBytes(std::string(20000, 'x') + "z");
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(Replace(QStringLiteral("^(x+x+)+(y|$)"), QStringLiteral("-"), true), 0);
  EXPECT_EQ(Bytes().size(), 20001u);
  std::printf("match-limit run: %lld ms\n", static_cast<long long>(t.elapsed()));
}

TEST_F(EditorTextSearchRunner, WholeWordsAndSelectionScope) {
  SetBytes("cat concat cat_x cat");
  runner.Settings.WholeWords = true;
  EXPECT_EQ(Replace(QStringLiteral("cat"), QStringLiteral("dog")), 2);
  EXPECT_EQ(Bytes(), "dog concat cat_x dog");
  runner.Settings.WholeWords = false;
  SetBytes("aa aa aa aa");
  runner.Settings.SelectedOnly = true;
  Select(3, 8);
  EXPECT_EQ(Replace(QStringLiteral("aa"), QStringLiteral("b")), 2);
  EXPECT_EQ(Bytes(), "aa b b aa");
}

TEST_F(EditorTextSearchRunner, DialogPresetsAndSearchAgain) {
  SetBytes("alpha beta  gamma");
  QString seen;
  bool accept = false;
  runner.ExecDialog = [&](TTextSearchDialog& d) {
    seen = d.SearchText();
    EXPECT_FALSE(d.cbRegularExpressionMultiLine->isChecked());
    if (!accept) return int(QDialog::Rejected);
    if (auto* r = dynamic_cast<TTextReplaceDialog*>(&d)) r->SetReplaceText(QStringLiteral("B"));
    d.btnOK->click();
    return d.result();
  };
  Select(6, 10);
  runner.FindOrReplace(ed, false);
  EXPECT_EQ(seen, QStringLiteral("beta"));  // the selection
  Select(2, 2);
  runner.FindOrReplace(ed, false);
  EXPECT_EQ(seen, QStringLiteral("alpha"));  // the word at the caret
  Select(11, 11);
  runner.FindOrReplace(ed, false);
  EXPECT_EQ(seen, QString());  // between two blanks, nothing stored
  // With the window's preset flag off the stored text is offered.
  runner.Settings.SearchText = QStringLiteral("stored");
  runner.SearchTextAtCaret = false;
  Select(2, 2);
  runner.FindOrReplace(ed, false);
  EXPECT_EQ(seen, QStringLiteral("stored"));
  runner.SearchTextAtCaret = true;
  runner.Settings.SearchText.clear();
  Select(11, 11);
  // F3 before any search does nothing.
  runner.SearchAgain(ed);
  EXPECT_EQ(Selection(), std::make_pair(11L, 11L));
  // Replace through the dialog: the history keeps the text; F3 replaces
  // again, asking each time.
  accept = true;
  Select(6, 10);
  runner.FindOrReplace(ed, true);
  EXPECT_EQ(Bytes(), "alpha B  gamma");
  EXPECT_EQ(runner.Settings.SearchHistory, QStringLiteral("beta"));
  EXPECT_TRUE(runner.ContinueFromCaret);
  EXPECT_EQ(asked, 1);
  ed.append(QStringLiteral(" beta"));
  runner.SearchAgain(ed);
  EXPECT_EQ(Bytes(), "alpha B  gamma B");
  EXPECT_EQ(asked, 2);
}

TEST_F(EditorTextSearchRunner, DefaultConfirmationAndGoToLine) {
  QWidget window;
  window.resize(800, 600);
  auto* editor = new QsciScintilla(&window);
  editor->setGeometry(0, 0, 800, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TTextSearchRunner r(&window);
  editor->setText(QStringLiteral("one two one\nthree one"));
  r.Settings.SearchText = QStringLiteral("one");
  r.Settings.ReplaceText = QStringLiteral("1");
  int shown = 0;
  std::function<void()> answer = [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (d == nullptr) {
      QTimer::singleShot(10, answer);
      return;
    }
    auto* c = dynamic_cast<TConfirmReplaceDialog*>(d);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->lblConfirmation->text(), QStringLiteral("Replace this occurence of \"one\"?"));
    ++shown;
    c->done(shown == 1 ? TConfirmReplaceDialog::No : TConfirmReplaceDialog::YesToAll);
    if (shown == 1) QTimer::singleShot(0, answer);
  };
  QTimer::singleShot(0, answer);
  EXPECT_EQ(r.RunSearch(*editor, true, false).Count, 2);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(editor->text(), QStringLiteral("one two 1\nthree 1"));

  TFormGoToLineNumber go;
  editor->setCursorPosition(0, 4);
  QTimer::singleShot(0, [&] {
    EXPECT_EQ(go.sSpinEditLineNumber->maximum(), 2);
    go.sSpinEditLineNumber->setValue(2);
    QTest::keyClick(go.sSpinEditLineNumber, Qt::Key_Return);
  });
  r.GoToLine(*editor, go);
  int line = 0, index = 0;
  editor->getCursorPosition(&line, &index);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(index, 4);
  editor->setText(QString());
  QTimer::singleShot(0, [&] {
    EXPECT_EQ(go.sSpinEditLineNumber->maximum(), 1);
    QTest::keyClick(go.sSpinEditLineNumber, Qt::Key_Escape);
  });
  r.GoToLine(*editor, go);
  EXPECT_FALSE(go.Accepted);
}

}  // namespace
}  // namespace gd::test
