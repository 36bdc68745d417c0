/*
 * Qt Test cases that drive a GeneratorStatusView through its view model and settings, then read
 * its child widgets by object name to check panel visibility, label text, clipboard copies, icons
 * and panel heights. Each test builds a fresh View bundle, so no state carries over between cases.
 * Changes go in through model.status(), model.keys() or the settings fixture, and the view is
 * expected to follow at once without any explicit refresh. The one data-driven case pairs input
 * flags with the panels expected to show.
 */
#include "support/ModelFixture.h"
#include "ui/BlueButton.h"
#include "ui/GeneratorStatusView.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace tw;
using namespace tw::test;

class tst_GeneratorStatusView : public QObject
{
    Q_OBJECT

private slots:
    void showsThePanelsThatApply_data();
    void showsThePanelsThatApply();
    void detailedErrorsRuleAndCopying();
    void successSplitsFirstLineFromDetails();
    void successWhileKeysAreGenerated();
    void panelsFitShortAndCapLongMessages();

private:
    // Members are built in declaration order and destroyed in reverse. The fixture therefore
    // exists before the model reference is taken from it, and the model exists before the view
    // that binds to it.
    struct View
    {
        ResourceFolderScope noResources{QString()};
        ModelFixture models;
        AppcastGeneratorViewModel &model = models.make();
        GeneratorStatusView view{model};
        // The view is shown so that isVisible() can be true for its children; Qt reports false for
        // any child of a widget that has never been shown.
        View() { view.show(); }
        QWidget *panel(const char *name) const
        {
            // Returns nullptr when no child carries that object name.
            return view.findChild<QWidget *>(QString::fromLatin1(name));
        }
    };
};

// The busy panel shows only while processing with neither message set. A message set before
// processing keeps its own panel, as in "processing over an old error": the error shows and busy
// stays hidden.
void tst_GeneratorStatusView::showsThePanelsThatApply_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("processing");
    QTest::addColumn<bool>("errorShown");
    QTest::addColumn<bool>("successShown");
    QTest::addColumn<bool>("busyShown");

    QTest::newRow("nothing") << false << false << false << false << false << false;
    QTest::newRow("error") << true << false << false << true << false << false;
    QTest::newRow("success") << false << true << false << false << true << false;
    QTest::newRow("both messages") << true << true << false << true << true << false;
    QTest::newRow("processing") << false << false << true << false << false << true;
    QTest::newRow("processing over an old error") << true << false << true << true << false << false;
    QTest::newRow("processing over a report") << false << true << true << false << true << false;
}

void tst_GeneratorStatusView::showsThePanelsThatApply()
{
    QFETCH(bool, error);
    QFETCH(bool, success);
    QFETCH(bool, processing);
    View v;
    if (error)
        v.model.status().setErrorMessage(QStringLiteral("Something failed"));
    if (success)
        v.model.status().setSuccessMessage(QStringLiteral("Done"));
    // Called on every row, including false, so each row sets the processing state explicitly.
    v.model.status().setIsProcessing(processing);
    QTEST(v.panel("errorPanel")->isVisible(), "errorShown");
    QTEST(v.panel("successPanel")->isVisible(), "successShown");
    QTEST(v.panel("busyPanel")->isVisible(), "busyShown");

    // Clearing the messages leaves at most the busy panel.
    v.model.clearMessages();
    // Once both messages are cleared, the busy panel depends on the processing flag alone.
    QVERIFY(!v.panel("errorPanel")->isVisible());
    QVERIFY(!v.panel("successPanel")->isVisible());
    QCOMPARE(v.panel("busyPanel")->isVisible(), processing);
}

void tst_GeneratorStatusView::detailedErrorsRuleAndCopying()
{
    View v;
    // A three-line message whose first line is "Signing failed", used to tell the short display
    // apart from the full one.
    const QString error = QStringLiteral("Signing failed\nsign_update said: no key\nexit code 1");
    auto *text = v.view.findChild<QLabel *>(QStringLiteral("errorText"));

    // Default (absent): the whole message.
    v.model.status().setErrorMessage(error);
    QCOMPARE(text->text(), error);

    // Switched off in the settings: the panel follows at once, with no model change.
    v.models.settings.setValue(GeneratorStatusView::detailedErrorsKey, false);
    QCOMPARE(text->text(), QStringLiteral("Signing failed"));
    v.model.status().setErrorMessage(QStringLiteral("Other failure\nwith detail"));
    QCOMPARE(text->text(), QStringLiteral("Other failure"));
    v.model.status().setErrorMessage(error);
    QCOMPARE(text->text(), QStringLiteral("Signing failed"));

    // Copying copies every line, from the button and from a click on the panel.
    v.view.findChild<BlueButton *>(QStringLiteral("copyErrorButton"))->click();
    QCOMPARE(v.models.desktop.clipboard.value_or(QString()), error);
    v.models.desktop.clipboard.reset();
    // A click at (4, 4) on the panel itself, away from the button, copies the same full text.
    QTest::mouseClick(v.panel("errorPanel"), Qt::LeftButton, {}, QPoint(4, 4));
    QCOMPARE(v.models.desktop.clipboard.value_or(QString()), error);
    QCOMPARE(v.panel("errorPanel")->toolTip(), QStringLiteral("Click to copy error message"));

    // A stored value that is not a boolean counts as on.
    v.models.settings.setValue(GeneratorStatusView::detailedErrorsKey, QStringLiteral("no"));
    v.model.status().setErrorMessage(error + QStringLiteral("\n"));
    QCOMPARE(text->text(), error + QStringLiteral("\n"));

    // With detailed errors off, a message with no newline comes back unchanged.
    QCOMPARE(GeneratorStatusView::displayedErrorMessage(QStringLiteral("one line"), false),
             QStringLiteral("one line"));
}

void tst_GeneratorStatusView::successSplitsFirstLineFromDetails()
{
    View v;
    auto *first = v.view.findChild<QLabel *>(QStringLiteral("successFirstLine"));
    auto *details = v.view.findChild<QLabel *>(QStringLiteral("successDetails"));

    v.model.status().setSuccessMessage(QStringLiteral("Appcast generated"));
    QCOMPARE(first->text(), QStringLiteral("Appcast generated"));
    // A one-line message leaves the details label hidden and puts everything in the first-line
    // label.
    QVERIFY(!details->isVisible());

    v.model.status().setSuccessMessage(
        QStringLiteral("Appcast generated\nPath: /tmp/appcast.xml\nSHA-256: abc"));
    QCOMPARE(first->text(), QStringLiteral("Appcast generated"));
    QVERIFY(details->isVisible());
    QCOMPARE(details->text(), QStringLiteral("Path: /tmp/appcast.xml\nSHA-256: abc"));
    // What the view asks for, not what this machine's font database happens to resolve it to.
    QVERIFY(details->font().fixedPitch());
    QCOMPARE(details->font().styleHint(), QFont::Monospace);

    auto *dismiss = v.view.findChild<BlueButton *>(QStringLiteral("dismissSuccessButton"));
    QVERIFY(dismiss->isVisible());
    // Dismissing clears the message in the model, not just in the view, and the panel hides as a
    // result.
    dismiss->click();
    QVERIFY(!v.model.status().successMessage());
    QVERIFY(!v.panel("successPanel")->isVisible());
}

void tst_GeneratorStatusView::successWhileKeysAreGenerated()
{
    View v;
    // While keys are generating, the success panel shows an hourglass in blue and offers no
    // dismiss button.
    v.model.keys().setIsGeneratingKeys(true);
    v.model.status().setSuccessMessage(QStringLiteral("Generating EdDSA keys..."));
    auto *icon = v.panel("successPanel")->findChild<SymbolLabel *>();
    QCOMPARE(icon->symbol(), QStringLiteral("hourglass"));
    QCOMPARE(icon->symbolColor(), theme::color(theme::Tint::Blue));
    QVERIFY(!v.view.findChild<BlueButton *>(QStringLiteral("dismissSuccessButton"))->isVisible());

    // Clearing the keys flag alone, with no new message, switches the icon to a green checkmark
    // and brings the dismiss button back.
    v.model.keys().setIsGeneratingKeys(false);
    QCOMPARE(icon->symbol(), QStringLiteral("checkmark.circle.fill"));
    QCOMPARE(icon->symbolColor(), theme::color(theme::Tint::Green));
    QVERIFY(v.view.findChild<BlueButton *>(QStringLiteral("dismissSuccessButton"))->isVisible());
}

void tst_GeneratorStatusView::panelsFitShortAndCapLongMessages()
{
    View v;
    // A fixed, roomy size keeps the height limits below independent of the default window size.
    v.view.resize(700, 900);
    auto *errorText = v.view.findChild<QLabel *>(QStringLiteral("errorText"));
    const int line = QFontMetrics(errorText->font()).lineSpacing();
    v.model.status().setErrorMessage(QStringLiteral("File or folder not found."));
    v.model.status().setSuccessMessage(QStringLiteral("Done"));
    // One line of text, the 24-point button and the panel's insets, with room for rounding.
    QTRY_VERIFY(v.panel("errorPanel")->height() <= 12 + 12 + qMax(24, line) + 8);
    QTRY_VERIFY(v.panel("successPanel")->height() <= 12 + 12 + qMax(24, line) + 8);

    // A very long error scrolls inside a panel of at most 450 points of text.
    QStringList many;
    // 200 lines are far taller than the cap, so the panel must hit its limit and scroll.
    for (int i = 0; i < 200; ++i)
        many << QStringLiteral("line %1 of a very long tool output").arg(i);
    v.model.status().setErrorMessage(many.join(QLatin1Char('\n')));
    QTRY_VERIFY(v.panel("errorPanel")->height() >= 450);
    // Upper bound 450 + 12 + 12 + 8 = 482: the capped text height plus the panel's insets.
    QVERIFY(v.panel("errorPanel")->height() <= 450 + 12 + 12 + 8);
}

// QApplication is named here because widgets require a QApplication rather than a
// QCoreApplication.
TW_TEST_MAIN_IMPL(tst_GeneratorStatusView, QApplication)
#include "tst_GeneratorStatusView.moc"
