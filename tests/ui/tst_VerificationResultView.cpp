/*
 * Checks VerificationResultView, which turns a verification report into one widget row per line,
 * and the WrappingLabel it uses for each message. parseLine maps a leading upper-case tag in
 * brackets followed by a blank to a symbol name, a tint and the message after the tag; in the rows
 * tested, other lines keep their whole text, no symbol and the Primary tint. setText rebuilds the
 * rows, which carry row, symbol and tint properties that the test reads back. The wrapping tests
 * drive a WrappingLabel alone with a fixed-pitch font, so widths counted in characters are exact.
 */
#include "support/TestEnvironment.h"
#include "ui/SymbolLabel.h"
#include "ui/VerificationResultView.h"
#include "ui/WrappingLabel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QTest>

using namespace tw;
using theme::Tint;
using Line = VerificationResultView::Line;

class tst_VerificationResultView : public QObject
{
    Q_OBJECT

private slots:
    void parsesTags_data();
    void parsesTags();
    void rendersOneRowPerLine();
    void longLinesWrap_data();
    void longLinesWrap();
};

void tst_VerificationResultView::parsesTags_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("symbol");
    // Tints travel through the table as int, so the column needs no metatype for theme::Tint.
    QTest::addColumn<int>("tint");
    QTest::addColumn<QString>("message");

    // Adds one data row; the strings are read as UTF-8 so the bullet character survives.
    const auto row = [](const char *name, const char *line, const char *symbol, Tint tint,
                        const char *message) {
        QTest::newRow(name) << QString::fromUtf8(line) << QString::fromUtf8(symbol) << int(tint)
                            << QString::fromUtf8(message);
    };
    row("ok", "[OK] File is properly signed", "checkmark.circle.fill", Tint::Green,
        "File is properly signed");
    row("fail", "[FAIL] Signature invalid", "xmark.circle.fill", Tint::Red, "Signature invalid");
    row("warn", "[WARN] Size differs", "exclamationmark.triangle.fill", Tint::Orange, "Size differs");
    row("info", "[INFO] Downloading", "magnifyingglass.circle.fill", Tint::Blue, "Downloading");
    // ISSUES shares the warning symbol with WARN but is tinted red.
    row("issues", "[ISSUES] Issues Found:", "exclamationmark.triangle.fill", Tint::Red, "Issues Found:");
    row("tip", "[TIP] Recommendations:", "lightbulb.circle.fill", Tint::Yellow, "Recommendations:");
    row("help", "[HELP] How to fix:", "wrench.and.screwdriver.fill", Tint::Secondary, "How to fix:");
    // Each of these breaks one condition: a blank after the tag, upper case, or the tag at the
    // line's start; all keep the whole line as the message.
    row("tag without blank", "[OK]done", "", Tint::Primary, "[OK]done");
    row("lower-case tag", "[ok] fine", "", Tint::Primary, "[ok] fine");
    row("tag not at start", " [OK] indented", "", Tint::Primary, " [OK] indented");
    row("bullet", "\u2022 Rebuild the app", "", Tint::Primary, "\u2022 Rebuild the app");
    row("value line", "  Size: 12 bytes", "", Tint::Primary, "  Size: 12 bytes");
    // The blank is removed with the tag, leaving an empty message that still has a symbol.
    row("only the tag", "[FAIL] ", "xmark.circle.fill", Tint::Red, "");
}

void tst_VerificationResultView::parsesTags()
{
    QFETCH(QString, line);
    QFETCH(QString, symbol);
    QFETCH(int, tint);
    QFETCH(QString, message);
    const Line parsed = VerificationResultView::parseLine(line);
    // An absent symbol reads as empty text; the next check tells an empty symbol apart from none.
    QCOMPARE(parsed.symbol.value_or(QString()), symbol);
    QCOMPARE(parsed.symbol.has_value(), !symbol.isEmpty());
    QCOMPARE(int(parsed.tint), tint);
    QCOMPARE(parsed.message, message);
}

void tst_VerificationResultView::rendersOneRowPerLine()
{
    VerificationResultView view;
    // Collects rows by object name and sorts them by their row property, giving the order the
    // checks below index into.
    const auto rows = [&view] {
        QList<QWidget *> result = view.findChildren<QWidget *>(QStringLiteral("reportRow"));
        std::sort(result.begin(), result.end(), [](QWidget *a, QWidget *b) {
            return a->property("row").toInt() < b->property("row").toInt();
        });
        return result;
    };
    const auto messageOf = [](QWidget *row) {
        return row->findChild<WrappingLabel *>(QStringLiteral("reportMessage"))->text();
    };

    // Four line feeds split the text into five lines: a tagged line, a value line, a blank line,
    // another tagged line and the empty line after the last feed.
    view.setText(QStringLiteral("[OK] File is properly signed\nSignature: abc\n\n[ISSUES] Issues Found:\n"));
    const QList<QWidget *> shown = rows();
    QCOMPARE(shown.size(), 5); // the trailing line feed gives a final empty row
    QCOMPARE(messageOf(shown[0]), QStringLiteral("File is properly signed"));
    QCOMPARE(shown[0]->property("symbol").toString(), QStringLiteral("checkmark.circle.fill"));
    // Only a tagged row has a SymbolLabel.
    QCOMPARE(shown[0]->findChildren<SymbolLabel *>().size(), 1);
    QCOMPARE(messageOf(shown[1]), QStringLiteral("Signature: abc"));
    QVERIFY(shown[1]->findChildren<SymbolLabel *>().isEmpty());
    QCOMPARE(messageOf(shown[2]), QString());
    QCOMPARE(messageOf(shown[3]), QStringLiteral("Issues Found:"));
    QCOMPARE(shown[3]->property("tint").toInt(), int(Tint::Red));
    QCOMPARE(messageOf(shown[4]), QString());

    // A new report replaces the old rows; an empty report is one empty row.
    view.setText(QString());
    // Polls because the old row widgets may go away only after the event loop runs.
    QTRY_COMPARE(rows().size(), 1);
    QCOMPARE(messageOf(rows().constFirst()), QString());
}

void tst_VerificationResultView::longLinesWrap_data()
{
    QTest::addColumn<bool>("words");
    QTest::addColumn<int>("maximumLines");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    // Widths are 10 characters of a fixed-pitch font.
    QTest::newRow("fits") << true << 0 << "short line" << QStringList{"short line"};
    // Lines break after blanks and keep the blank at their end.
    QTest::newRow("at blanks") << true << 0 << "alpha beta gamma delta"
                               << QStringList{"alpha beta ", "gamma ", "delta"};
    // A word longer than 10 characters is cut into 10-character pieces after the break at the
    // blank.
    QTest::newRow("long word broken")
        << true << 0 << "key: ABCDEFGHIJKLMNOP" << QStringList{"key: ", "ABCDEFGHIJ", "KLMNOP"};
    // With word breaks off, the text is cut every 10 characters whatever it holds.
    QTest::newRow("anywhere") << false << 0 << "/usr/local/bin/tools"
                              << QStringList{"/usr/local", "/bin/tools"};
    QTest::newRow("middle cut") << false << 1 << "/usr/local/bin/tools" << QStringList{"/usr\u2026ools"};
    // Empty text still gives one empty line, so the height is one line spacing.
    QTest::newRow("empty") << true << 0 << "" << QStringList{""};
}

void tst_VerificationResultView::longLinesWrap()
{
    QFETCH(bool, words);
    QFETCH(int, maximumLines);
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    WrappingLabel label;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    label.setFont(font);
    label.setBreaksAtWords(words);
    label.setMaximumLines(maximumLines);
    label.setText(text);
    // The width of ten x's; in a fixed-pitch font every character has this advance.
    const int width = QFontMetrics(font).horizontalAdvance(QString(10, QLatin1Char('x')));
    QStringList shown = label.linesForWidth(width);
    if (maximumLines == 1) {
        // Where exactly the ellipsis goes is the font's business: both ends stay, the middle goes.
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.first().startsWith(QStringLiteral("/u")));
        QVERIFY(shown.first().endsWith(QStringLiteral("ls")));
        QVERIFY(shown.first().contains(QChar(0x2026)));
        return;
    }
    QCOMPARE(shown, lines);
    // heightForWidth must agree with the lines shown: their count times the font's line spacing.
    QCOMPARE(label.heightForWidth(width), lines.size() * QFontMetrics(font).lineSpacing());
}

TW_TEST_MAIN_IMPL(tst_VerificationResultView, QApplication)
#include "tst_VerificationResultView.moc"
