// generate_appcast's delta updates: three versions of an app in a folder, two signed deltas in
// the newest item, each applied by our applier and the independent one to the newest app.
#include "DeltaTestData.h"
#include "delta/DeltaApply.h"
#include "diskimage/DiskImageApps.h"
#include "diskimage/Udif.h"
#include "diskimage/VolumeTree.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <filesystem>

using namespace tw;
using namespace tw::test;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file and an empty one look
// the same to callers.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so callers can write deep into a bundle that does not exist
// yet. A failed check records the failure and returns from this helper only.
void write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// The short version is the first character plus ".0": "300" gives "3.0" and "1" gives "1.0". Every
// version shares the same identifier, name and executable, so the tool treats them as one app.
QVariantMap versions(const QString &version)
{
    return {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.rivet")},
            {QStringLiteral("CFBundleName"), QStringLiteral("Rivet")},
            {QStringLiteral("CFBundleExecutable"), QStringLiteral("Rivet")},
            {QStringLiteral("CFBundleVersion"), version},
            {QStringLiteral("CFBundleShortVersionString"), QString(version.left(1) + QStringLiteral(".0"))},
            {QStringLiteral("SUPublicEDKey"), QStringLiteral("AAAA")}};
}

// A version of the app: a large executable that changes a little from version to version, and
// the Sparkle framework the version embeds. Zipped into `folder` as Rivet-VERSION.zip, or as a
// compressed HFS+ disk image Rivet-VERSION.dmg made by our engine.
void addVersion(const QString &folder, const QString &version, const QString &sparkle, int edits,
                bool diskImage = false)
{
    // Holds the bundle only until the function returns; the zip or disk image is written into
    // `folder` first.
    QTemporaryDir staging;
    const QString app = makeAppBundle(staging.path(), QStringLiteral("Rivet.app"), versions(version));
    addSparkleFramework(app, sparkle);
    // Localizations, English and Base among them.
    for (const char *locale : {"Base", "de", "en", "fr"})
        write(app + QStringLiteral("/Contents/Frameworks/Sparkle.framework/Versions/A/Resources/%1.lproj/"
                                   "Sparkle.strings")
                        .arg(QLatin1String(locale)),
              "\"OK\" = \"OK\";\n");
    // Every version starts from the same noise(42, 300 KiB) call. Each edit i then overwrites 16
    // bytes at 1000 + i*20000 with 'a'+i. Three edits touch offsets 1000, 21000 and 41000, so
    // version 300 differs from version 200 (two edits) only in the run at 41000.
    QByteArray executable = noise(42, 300 * 1024);
    for (int i = 0; i < edits; ++i)
        executable.replace(1000 + i * 20000, 16, QByteArray(16, char('a' + i)));
    write(app + QStringLiteral("/Contents/MacOS/Rivet"), executable);
    // Mode 0755 on the executable; describe() records modes, so a delta that dropped the execute
    // bit would fail the comparison.
    QFile::setPermissions(app + QStringLiteral("/Contents/MacOS/Rivet"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // One notes file per version, so each delta must remove the earlier version's notes file and
    // add the new one.
    write(app + QStringLiteral("/Contents/Resources/notes-%1.txt").arg(version), version.toUtf8());
    if (!diskImage) {
        zipItem(staging.path(), QStringLiteral("Rivet.app"), folder + QStringLiteral("/Rivet-%1.zip").arg(version));
        return;
    }
    // Disk-image path: the staging folder becomes a volume tree named Rivet and is written as a
    // raw read/write image inside staging. It is then converted to UDZO in `folder`, and the raw
    // image goes away with staging.
    const auto items = diskimage::readFolderItems(staging.path());
    QVERIFY2(items, qPrintable(items.errorDescription()));
    const diskimage::VolumeTree tree{QStringLiteral("Rivet"), QDateTime::currentDateTimeUtc(), {}, items.value()};
    const QString raw = staging.filePath(QStringLiteral("Rivet.rw.dmg"));
    const auto written = diskimage::writeUdrwImage(raw, tree, diskimage::HfsOptions{});
    QVERIFY2(written, qPrintable(written.errorDescription()));
    const auto converted = diskimage::convertImage(raw, folder + QStringLiteral("/Rivet-%1.dmg").arg(version),
                                                   diskimage::UdifFormat::UDZO);
    QVERIFY2(converted, qPrintable(converted.errorDescription()));
}

// The attributes of one delta enclosure, kept as text (length aside) so they compare directly with
// expected strings.
struct DeltaSeen
{
    QString url, deltaFrom, signature;
    qint64 length = -1;
    QString executableSize, locales; // sparkle:deltaFromSparkleExecutableSize, ...Locales
};

// Returns the delta enclosures of the last item whose sparkle:version equals `version`, or an
// empty list if none does. Enclosures are gathered for every item and kept only at the item's end
// tag, so the sparkle:version element may come before or after sparkle:deltas.
QList<DeltaSeen> deltasOfItem(const QByteArray &feed, const QString &version)
{
    QList<DeltaSeen> deltas;
    QXmlStreamReader reader(feed);
    QString itemVersion;
    bool inDeltas = false;
    QList<DeltaSeen> current;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.qualifiedName() == QLatin1String("sparkle:deltas"))
            inDeltas = false;
        if (reader.isEndElement() && reader.qualifiedName() == QLatin1String("item") &&
            itemVersion == version)
            deltas = current;
        if (!reader.isStartElement())
            continue;
        if (reader.qualifiedName() == QLatin1String("item")) {
            itemVersion.clear();
            current.clear();
        } else if (reader.qualifiedName() == QLatin1String("sparkle:version") && !inDeltas) {
            itemVersion = reader.readElementText();
        } else if (reader.qualifiedName() == QLatin1String("sparkle:deltas")) {
            inDeltas = true;
        } else if (inDeltas && reader.qualifiedName() == QLatin1String("enclosure")) {
            const QXmlStreamAttributes a = reader.attributes();
            // A missing length attribute reads as 0 through toLongLong, not as the field's
            // default.
            current.append({a.value(QStringLiteral("url")).toString(),
                            a.value(QStringLiteral("sparkle:deltaFrom")).toString(),
                            a.value(QStringLiteral("sparkle:edSignature")).toString(),
                            a.value(QStringLiteral("length")).toLongLong(),
                            a.value(QStringLiteral("sparkle:deltaFromSparkleExecutableSize")).toString(),
                            a.value(QStringLiteral("sparkle:deltaFromSparkleLocales")).toString()});
        }
    }
    return deltas;
}

// The command's standard error becomes the failure message.
void unzip(const QString &zip, const QString &folder)
{
    const ProgramRun r = runProgram(QStringLiteral("/usr/bin/unzip"),
                                    {QStringLiteral("-qq"), zip, QStringLiteral("-d"), folder});
    QVERIFY2(r.exitCode == 0, r.err.constData());
}

// Every entry's path, mode and contents (or link target), sorted.
QStringList describe(const QString &root)
{
    // Each line reads: path relative to root (with its leading '/'), permission flags in hex, then
    // a SHA-256 of the contents or the link target. Folders get path and mode only. Sorting makes
    // the result independent of iteration order, so two trees compare equal exactly when these
    // lines match.
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QString line =
            info.filePath().mid(root.size()) + QStringLiteral(" %1").arg(int(info.permissions()), 0, 16);
        // Checked before isFile(), which follows links and would hash the target instead of
        // recording the link.
        if (info.isSymLink())
            line +=
                QStringLiteral(" -> ") +
                QString::fromStdString(std::filesystem::read_symlink(info.filePath().toStdString()).string());
        else if (info.isFile())
            line +=
                QLatin1Char(' ') +
                QString::fromLatin1(
                    QCryptographicHash::hash(readAll(info.filePath()), QCryptographicHash::Sha256).toHex());
        lines << line;
    }
    lines.sort();
    return lines;
}

} // namespace

// QTest runs initTestCase before the test slots, so every test can use the key file it writes.
class DeltaUpdatesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newestItemGetsSignedDeltas();
    void deltaNotSmallerThanTheArchiveIsSkipped();
    void diskImagesAreDeltaSources();
    void onlyARealDeltaIsReused();

private:
    // Path of the signing key file, shared by generate_appcast and sign_update so that signatures
    // made in one run verify in the other.
    QString m_key;
};

void DeltaUpdatesTest::initTestCase()
{
    m_key = QDir::tempPath() + QStringLiteral("/delta.key");
    // The key is fixed and lives in the shared temporary folder; it is rewritten on each run.
    write(m_key, QByteArray(32, 'd').toBase64());
    QFile::setPermissions(m_key, QFile::ReadOwner | QFile::WriteOwner);
    // Stops the whole test early when the tool under test was not built.
    QVERIFY(QFileInfo(builtTool(QStringLiteral("generate_appcast"))).isExecutable());
}

void DeltaUpdatesTest::newestItemGetsSignedDeltas()
{
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("release"));
    QDir().mkpath(folder);
    addVersion(folder, QStringLiteral("100"), QStringLiteral("2.5.0"), 1); // applies format 3 only
    addVersion(folder, QStringLiteral("200"), QStringLiteral("2.7.0"), 2);
    addVersion(folder, QStringLiteral("300"), QStringLiteral("2.7.0"), 3);

    const ProgramRun r = runProgram(
        builtTool(QStringLiteral("generate_appcast")),
        {QStringLiteral("--ed-key-file"), m_key, QStringLiteral("--maximum-deltas"), QStringLiteral("2"),
         QStringLiteral("--download-url-prefix"), QStringLiteral("https://rivet.example.com/"), folder});
    QVERIFY2(r.exitCode == 0, qPrintable(r.outText() + r.errText()));

    const QList<DeltaSeen> deltas =
        deltasOfItem(readAll(folder + QStringLiteral("/appcast.xml")), QStringLiteral("300"));
    // Deltas are listed newest source first: 200, then 100.
    QCOMPARE(deltas.size(), 2);
    QCOMPARE(deltas.at(0).deltaFrom, QStringLiteral("200"));
    QCOMPARE(deltas.at(1).deltaFrom, QStringLiteral("100"));
    // Only the newest item gets deltas; the item for 200 has none, although 100 precedes it.
    QVERIFY(deltasOfItem(readAll(folder + QStringLiteral("/appcast.xml")), QStringLiteral("200")).isEmpty());

    unzip(folder + QStringLiteral("/Rivet-300.zip"), work.filePath(QStringLiteral("300")));
    const QStringList expected = describe(work.filePath(QStringLiteral("300/Rivet.app")));
    // Expected header major version per source: 3 from version 100, whose framework is 2.5.0, and
    // 4 from version 200, whose framework is 2.7.0.
    const QMap<QString, int> format = {{QStringLiteral("100"), 3}, {QStringLiteral("200"), 4}};
    for (const DeltaSeen &delta : deltas) {
        const QString name = QStringLiteral("Rivet300-%1.delta").arg(delta.deltaFrom);
        QCOMPARE(delta.url, QStringLiteral("https://rivet.example.com/") + name);
        const QString file = folder + QLatin1Char('/') + name;
        QCOMPARE(delta.length, QFileInfo(file).size());
        // A delta only pays off below the full archive's size; see
        // deltaNotSmallerThanTheArchiveIsSkipped.
        QVERIFY(delta.length < QFileInfo(folder + QStringLiteral("/Rivet-300.zip")).size());
        // Verifies the enclosure's signature over the delta file with the same key that
        // generate_appcast used to sign it.
        const ProgramRun verified = runProgram(
            builtTool(QStringLiteral("sign_update")),
            {QStringLiteral("--verify"), QStringLiteral("--ed-key-file"), m_key, file, delta.signature});
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.outText() + verified.errText()));
        const Result<delta::DeltaHeader> header = delta::readDeltaHeader(QFile::encodeName(file));
        QVERIFY(header.ok());
        QCOMPARE(int(header->majorVersion), format.value(delta.deltaFrom));

        const QString old = work.filePath(delta.deltaFrom);
        unzip(folder + QStringLiteral("/Rivet-%1.zip").arg(delta.deltaFrom), old);
        // What clients compare with their own framework before applying the delta: the earlier
        // app's framework executable (behind its links) and its localizations but English and Base.
        const QFileInfo frameworkExecutable(
            old + QStringLiteral("/Rivet.app/Contents/Frameworks/Sparkle.framework/Versions/A/Sparkle"));
        QVERIFY(frameworkExecutable.isFile());
        QCOMPARE(delta.executableSize, QString::number(frameworkExecutable.size()));
        // Of the four localizations written, Base and en are left out; the rest are joined by
        // commas.
        QCOMPARE(delta.locales, QStringLiteral("de,fr"));
        const QString ours = work.filePath(QStringLiteral("ours-") + delta.deltaFrom);
        // Patches the unzipped earlier app into a new folder. The result must match the unzipped
        // 300 app line for line: modes, hashes and links.
        const Status applied = delta::applyDelta(QFile::encodeName(old + QStringLiteral("/Rivet.app")),
                                                 QFile::encodeName(ours), QFile::encodeName(file));
        QVERIFY2(applied.ok(), qPrintable(applied.errorDescription()));
        QCOMPARE(describe(ours), expected);
        const QString theirs = work.filePath(QStringLiteral("theirs-") + delta.deltaFrom);
        // The same delta is also applied by a separate Python script, so the format is checked
        // against a second reader as well as our own.
        const ProgramRun independent =
            runProgram(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(TARNWICK_DELTA_TEST_DIR "/independent_apply.py"),
                        old + QStringLiteral("/Rivet.app"), theirs, file});
        QVERIFY2(independent.exitCode == 0, qPrintable(independent.errText()));
        QCOMPARE(describe(theirs), expected);
    }
}

// A delta an earlier run left is reused, after its header is checked against both apps; a file
// that only carries its name is made again.
void DeltaUpdatesTest::onlyARealDeltaIsReused()
{
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("release"));
    QDir().mkpath(folder);
    addVersion(folder, QStringLiteral("200"), QStringLiteral("2.7.0"), 2);
    addVersion(folder, QStringLiteral("300"), QStringLiteral("2.7.0"), 3);
    const QString delta = folder + QStringLiteral("/Rivet300-200.delta");
    // A file that carries the delta's name but is not a delta; the first run must rebuild it
    // instead of trusting its name.
    write(delta, "not a delta at all");
    const QStringList arguments{QStringLiteral("--ed-key-file"), m_key, folder};

    ProgramRun r = runProgram(builtTool(QStringLiteral("generate_appcast")), arguments);
    QVERIFY2(r.exitCode == 0, qPrintable(r.outText() + r.errText()));
    QVERIFY2(
        r.errText().contains(QStringLiteral("The existing Rivet300-200.delta is not a delta from version 200 "
                                            "to 300 of this app; it is made again.")),
        qPrintable(r.errText()));
    // After the rebuild the file has a readable header, and its bytes are kept for the second run.
    QVERIFY(delta::readDeltaHeader(QFile::encodeName(delta)).ok());
    const QByteArray made = readAll(delta);

    // A second run with the same arguments reuses the now-real delta: no rebuild message and the
    // same bytes.
    r = runProgram(builtTool(QStringLiteral("generate_appcast")), arguments);
    QVERIFY2(r.exitCode == 0, qPrintable(r.outText() + r.errText()));
    QVERIFY2(!r.errText().contains(QStringLiteral("made again")), qPrintable(r.errText()));
    QCOMPARE(readAll(delta), made);
    // Exactly one delta, since 200 is the only earlier version.
    QCOMPARE(deltasOfItem(readAll(folder + QStringLiteral("/appcast.xml")), QStringLiteral("300")).size(), 1);
}

// Uncompressed, a delta between two unrelated versions is larger than the deflated archive.
void DeltaUpdatesTest::deltaNotSmallerThanTheArchiveIsSkipped()
{
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("release"));
    // Two unrelated apps: 400 KiB of 'a' against 400 KiB of 'b'. Deflate shrinks the runs to
    // little, but with --delta-compression none the delta must carry all 400 KiB of new data, so
    // it is not smaller than the zip.
    for (const auto &[version, fill] :
         {std::pair{QStringLiteral("1"), 'a'}, std::pair{QStringLiteral("2"), 'b'}}) {
        QTemporaryDir staging;
        const QString app = makeAppBundle(staging.path(), QStringLiteral("Rivet.app"), versions(version));
        write(app + QStringLiteral("/Contents/Resources/data.txt"), QByteArray(400 * 1024, fill));
        QDir().mkpath(folder);
        zipItem(staging.path(), QStringLiteral("Rivet.app"),
                folder + QStringLiteral("/Rivet-%1.zip").arg(version));
    }
    const ProgramRun r = runProgram(builtTool(QStringLiteral("generate_appcast")),
                                    {QStringLiteral("--ed-key-file"), m_key,
                                     QStringLiteral("--delta-compression"), QStringLiteral("none"), folder});
    QVERIFY2(r.exitCode == 0, qPrintable(r.outText() + r.errText()));
    QVERIFY2(QString(r.outText() + r.errText()).contains(QStringLiteral("not smaller than the full archive")),
             qPrintable(r.outText() + r.errText()));
    // The rejected delta leaves no file (named Rivet<new>-<old>.delta) and no enclosure.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Rivet2-1.delta")));
    QVERIFY(deltasOfItem(readAll(folder + QStringLiteral("/appcast.xml")), QStringLiteral("2")).isEmpty());
}

// Apps published as disk images are delta sources too: the delta from the image's app applies to
// that app as a client sees it on the attached volume.
void DeltaUpdatesTest::diskImagesAreDeltaSources()
{
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("release"));
    QDir().mkpath(folder);
    // Both versions are published only as UDZO disk images built by our engine.
    addVersion(folder, QStringLiteral("100"), QStringLiteral("2.7.0"), 1, true);
    addVersion(folder, QStringLiteral("200"), QStringLiteral("2.7.0"), 2, true);
    const ProgramRun r = runProgram(builtTool(QStringLiteral("generate_appcast")),
                                    {QStringLiteral("--ed-key-file"), m_key, folder});
    QVERIFY2(r.exitCode == 0, qPrintable(r.outText() + r.errText()));
    // Empty standard error: reading the disk images must raise no warning.
    QCOMPARE(r.errText(), QString());
    const QList<DeltaSeen> deltas = deltasOfItem(readAll(folder + QStringLiteral("/appcast.xml")), QStringLiteral("200"));
    QCOMPARE(deltas.size(), 1);
    QCOMPARE(deltas.at(0).deltaFrom, QStringLiteral("100"));
    QCOMPARE(deltas.at(0).locales, QStringLiteral("de,fr"));

    QString attached[2];
    for (int i = 0; i < 2; ++i) {
        attached[i] = work.filePath(QStringLiteral("volume-%1").arg(i + 1));
        QDir().mkpath(attached[i]);
        // (i + 1) * 100 maps i = 0 to Rivet-100.dmg and i = 1 to Rivet-200.dmg, each unpacked into
        // its own volume folder.
        const Status unpacked = diskimage::unpackDiskImage(folder + QStringLiteral("/Rivet-%1.dmg").arg((i + 1) * 100),
                                                           attached[i]);
        QVERIFY2(unpacked.ok(), qPrintable(unpacked.errorDescription()));
    }
    const QString patched = work.filePath(QStringLiteral("patched"));
    const Status applied = delta::applyDelta(QFile::encodeName(attached[0] + QStringLiteral("/Rivet.app")),
                                             QFile::encodeName(patched),
                                             QFile::encodeName(folder + QStringLiteral("/Rivet200-100.delta")));
    QVERIFY2(applied.ok(), qPrintable(applied.errorDescription()));
    // The app patched from version 100's volume must match version 200's app as unpacked from its
    // image.
    QCOMPARE(describe(patched), describe(attached[1] + QStringLiteral("/Rivet.app")));
}

TW_TEST_GUILESS_MAIN(DeltaUpdatesTest)
#include "tst_DeltaUpdates.moc"
