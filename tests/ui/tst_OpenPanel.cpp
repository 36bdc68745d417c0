/*
 * Drives OpenPanelDialog through its name field and its item views, and checks what the panel
 * takes as a choice. Each test builds a fresh temporary folder with Items and a request pointing
 * at it with intakeRequest. It then shows the dialog and waits for it to be exposed before sending
 * keys. typedNameAndReturn is data-driven: each row gives a typed name and either the path
 * expected in chosenFiles or, when that column is empty, the folder the still-open panel should
 * show. filtersStartWithEverySupportedItem reads the name filters built from the request's types
 * without showing the dialog.
 */
#include "support/TestEnvironment.h"
#include "ui/OpenPanelDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace tw;

namespace {

// The intake's panel: files of four kinds, folders, one item at a time.
OpenPanelRequest intakeRequest(const QString &directory, bool foldersToo = true)
{
    OpenPanelRequest request;
    request.title = QStringLiteral("Select an item");
    request.canChooseFiles = true;
    // With foldersToo false only files can be chosen; the files-only rows of typedNameAndReturn
    // switch on this.
    request.canChooseDirectories = foldersToo;
    request.directory = directory;
    // The Folder entry, with no extensions and its third field true, gives no line of its own in
    // nameFilters, as filtersStartWithEverySupportedItem expects.
    request.allowedTypes = {{QStringLiteral("ZIP archive"), {QStringLiteral("zip")}, false},
                            {QStringLiteral("Folder"), {}, true},
                            {QStringLiteral("Application bundle"), {QStringLiteral("app")}, false},
                            {QStringLiteral("Windows executable"), {QStringLiteral("exe")}, false}};
    return request;
}

// A folder holding a bundle with contents, a plain folder, and an archive.
struct Items
{
    // Removed with its contents when Items is destroyed, so each test starts from the same three
    // items.
    QTemporaryDir dir;
    // Absolute path of a name inside the temporary folder; tests compare chosenFiles and directory
    // against these.
    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
    Items()
    {
        // mkpath also creates the intermediate folders, so Notes.app is a folder with nested
        // contents rather than an empty one.
        QDir(dir.path()).mkpath(QStringLiteral("Notes.app/Contents/MacOS"));
        QDir(dir.path()).mkpath(QStringLiteral("Releases"));
        QFile zip(path(QStringLiteral("Notes.zip")));
        zip.open(QIODevice::WriteOnly);
        // The bytes only make the archive a non-empty file; nothing here reads them back.
        zip.write("PK");
    }
};

// Returns the first view that is visible, has a model and has an object name ending in View, or
// null; hidden views are skipped so the caller gets the one the dialog is showing.
QAbstractItemView *visibleFileView(const QFileDialog &dialog)
{
    for (auto *view : dialog.findChildren<QAbstractItemView *>()) {
        if (view->isVisible() && view->model() && view->objectName().endsWith(QLatin1String("View")))
            return view;
    }
    return nullptr;
}

// Looks only at the direct children of the view's root index, column 0, matching on display text;
// returns an invalid index when no row matches.
QModelIndex rowNamed(QAbstractItemView *view, const QString &name)
{
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
        const QModelIndex index = view->model()->index(row, 0, root);
        if (index.data().toString() == name)
            return index;
    }
    return {};
}

} // namespace

class tst_OpenPanel : public QObject
{
    Q_OBJECT

private slots:
    void typedNameAndReturn_data();
    void typedNameAndReturn();
    void openingABundleChoosesIt();
    void filtersStartWithEverySupportedItem();
};

void tst_OpenPanel::typedNameAndReturn_data()
{
    QTest::addColumn<bool>("foldersToo");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen"); // empty: the panel stays open
    QTest::addColumn<QString>("shownFolder");

    QTest::newRow("bundle") << true << "Notes.app"
                            << "Notes.app"
                            << "";
    // A bundle is still chosen on a panel that cannot choose folders.
    QTest::newRow("bundle, files-only panel") << false << "Notes.app"
                                              << "Notes.app"
                                              << "";
    QTest::newRow("folder") << true << "Releases"
                            << "Releases"
                            << "";
    // Here the typed folder is not a choice: Return enters it, nothing is chosen, and shownFolder
    // names where the panel now is.
    QTest::newRow("folder, files-only panel opens it") << false << "Releases"
                                                       << ""
                                                       << "Releases";
    QTest::newRow("archive") << true << "Notes.zip"
                             << "Notes.zip"
                             << "";
}

void tst_OpenPanel::typedNameAndReturn()
{
    QFETCH(bool, foldersToo);
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QFETCH(QString, shownFolder);
    Items items;
    OpenPanelDialog dialog(intakeRequest(items.dir.path(), foldersToo));
    dialog.show();
    // Keys are only sent once the window is exposed, so the name field can take focus.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setFocus();
    QTest::keyClicks(name, typed);
    // Return alone decides the outcome; the branches below check either the still-open panel or
    // the accepted result.
    QTest::keyClick(name, Qt::Key_Return);

    if (chosen.isEmpty()) {
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.chosenFiles(), QStringList());
        // Both sides are absolute paths, so the directory the dialog reports and the temporary
        // folder path compare in the same form.
        QCOMPARE(QDir(dialog.directory()).absolutePath(), items.path(shownFolder));
    } else {
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.chosenFiles(), QStringList{items.path(chosen)});
    }
}

void tst_OpenPanel::openingABundleChoosesIt()
{
    Items items;
    OpenPanelDialog dialog(intakeRequest(items.dir.path()));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QAbstractItemView *view = visibleFileView(dialog);
    QVERIFY(view);

    // Polls until the Notes.app row exists and has a non-empty rectangle, meaning the folder is
    // listed and laid out; an invalid index gives an empty rectangle, so this also waits for the
    // row to appear.
    QTRY_VERIFY(!view->visualRect(rowNamed(view, QStringLiteral("Notes.app"))).isEmpty());
    // Opening it (Return on the highlighted row, as a double-click does) chooses it.
    view->setFocus();
    view->setCurrentIndex(rowNamed(view, QStringLiteral("Notes.app")));
    QTest::keyClick(view, Qt::Key_Return);
    // Polls until the dialog has closed after the key press.
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.chosenFiles(), QStringList{items.path(QStringLiteral("Notes.app"))});
}

void tst_OpenPanel::filtersStartWithEverySupportedItem()
{
    Items items;
    OpenPanelDialog dialog(intakeRequest(items.dir.path()));
    // The summary line comes first and joins the extensions in request order; Folder adds no line.
    QCOMPARE(dialog.nameFilters(),
             (QStringList{"All supported items (*.zip *.app *.exe)", "ZIP archive (*.zip)",
                          "Application bundle (*.app)", "Windows executable (*.exe)"}));
    QCOMPARE(dialog.selectedNameFilter(), dialog.nameFilters().constFirst());
    // A single kind needs no summary line.
    QCOMPARE(OpenPanelDialog::nameFiltersFor({{"Key file", {"pem"}, false}}),
             QStringList{"Key file (*.pem)"});
}

TW_TEST_MAIN_IMPL(tst_OpenPanel, QApplication)
#include "tst_OpenPanel.moc"
