// "tarnwick-cli check-feed" as a publisher runs it: the real binary reading feeds written by our
// generate_appcast and by hand, served by a real HTTP server on 127.0.0.1, with one fault planted
// at a time.
#include "feed/AppcastFeed.h"
#include "signing/EdDSA.h"
#include "signing/FeedSignature.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QRegularExpression>
#include <QtTest>

using namespace tw;
using namespace tw::test;

namespace {

// Resolves the path of the built tarnwick-cli through builtProgram. initTestCase checks that this
// path is executable before any slot runs it, so a missing build fails once, with the path in the
// message.
QString cli()
{
    return builtProgram(QStringLiteral("tarnwick-cli"));
}

// Splits the report at '\n' and keeps, in report order, each line that begins with tag. Slots
// compare these lists exactly, so both the order and the count of findings are part of what is
// tested. For example, "[OK] a\n[FAIL] b\n[FAIL] c" with tag "[FAIL] " gives {"[FAIL] b", "[FAIL]
// c"}. An empty report gives an empty list, because the single empty piece does not start with a
// non-empty tag.
QStringList linesTagged(const QString &report, const QString &tag)
{
    QStringList found;
    for (const QString &line : report.split(QLatin1Char('\n'))) {
        if (line.startsWith(tag))
            found << line;
    }
    return found;
}

// Signs bytes with key and returns the signature as base64 in Latin-1 bytes, ready to paste into a
// feed's edSignature attribute. If signing fails, it returns an empty QByteArray. A feed built
// from that carries an empty signature, so the fault shows up later as a failed comparison rather
// than here.
QByteArray signature(const eddsa::SigningKey &key, const QByteArray &bytes)
{
    // sign takes an unsigned char pointer and a size, so the QByteArray's char data is
    // reinterpreted, not copied.
    const auto signed_ = key.sign(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size());
    return signed_ ? eddsa::toBase64(signed_.value()).toLatin1() : QByteArray();
}

} // namespace

// Runs tarnwick-cli check-feed as a child process against feeds that are served by m_server or
// written to temporary files. initTestCase builds the state every other slot relies on: the key
// pair, the generated feed, both zips and the base server routes. Later slots add routes but never
// remove any, so routes persist for the rest of the run.
class TestCheckFeed : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aSoundFeedFromOurGeneratorPasses();
    void theKeyCanComeFromTheApp();
    void plantedFaults_data();
    void plantedFaults();
    void aHandMadeFeedInEveryForm();
    void theFeedsOwnSignature();
    void releaseNotesSignatures();
    void repeatedFindingsAreOneLine();
    void relativeDownloadsFollowARedirectedFeed();
    void servedBodiesAreJudgedAsClientsReceiveThem();
    void longValuesAreCut();
    void anAnnouncedLengthIsNotTrustedWithTheDisk();
    void unreadableFeeds_data();
    void unreadableFeeds();
    void optionMistakes_data();
    void optionMistakes();

private:
    // Prepends the check-feed subcommand, so callers pass only the feed source and its options.
    ProgramRun run(const QStringList &arguments);
    // Gives the absolute address of path on the test server, as text to put into feeds and
    // expected report lines.
    QString url(const QString &path) const { return m_server.url(path).toString(); }
    QString feedFile(const QByteArray &xml);

    // Routes added with setResponse stay registered for the rest of the run. A route set again
    // with the same path replaces the earlier response, which plantedFaults and
    // servedBodiesAreJudgedAsClientsReceiveThem rely on.
    TestHttpServer m_server;
    // Set in initTestCase. Several slots dereference it without checking, so they depend on
    // initTestCase having run first.
    std::optional<eddsa::SigningKey> m_key;
    // Base64 public key of m_key. It is given as --public-key and written as SUPublicEDKey into
    // app bundles.
    QString m_publicKey;
    // Public key of a second, freshly generated pair whose secret is dropped at once. No signature
    // made with m_key can verify against it, which is how the wrong-key cases are produced.
    QString m_otherPublicKey;
    QByteArray m_signedFeed; // as generate_appcast wrote it
    QByteArray m_feed;       // the same without its signing block
    // Bytes of the 1.1 and 1.0 zips as generate_appcast saw them. initTestCase asserts that their
    // sizes differ.
    QByteArray m_newZip, m_oldZip;
    // Counter behind feedFile's names. It is incremented before use, so the first file is
    // feed-1.xml.
    int m_files = 0;
};

ProgramRun TestCheckFeed::run(const QStringList &arguments)
{
    // The server lives on this thread; the runner keeps its event loop turning.
    return runProgram(cli(), QStringList{QStringLiteral("check-feed")} + arguments);
}

// Writes xml to a new temporary file whose number comes from m_files, so the files a slot writes
// do not overwrite each other. For example, the second call in a run writes feed-2.xml, and
// plantedFaults can still compare the first file's report while later rows add more files.
QString TestCheckFeed::feedFile(const QByteArray &xml)
{
    return writeFile(QDir::tempPath() + QStringLiteral("/feed-%1.xml").arg(++m_files), xml);
}

// Builds the shared fixture in order: the binary check, a key pair, two app bundles zipped into
// one release folder, the feed generated over that folder, and the server routes for the feed, the
// zips and the damaged variants.
void TestCheckFeed::initTestCase()
{
    // Stops the whole test case with the missing path if tarnwick-cli was not built.
    QVERIFY2(QFileInfo(cli()).isExecutable(), qPrintable(cli()));
    QVERIFY(m_server.isListening());
    // A fresh key is made on each run, so no expected signature is hard-coded. Expected signatures
    // are computed with signature() from the same key.
    m_key = eddsa::SigningKey::generate();
    m_publicKey = m_key->publicKeyBase64();
    m_otherPublicKey = eddsa::SigningKey::generate().publicKeyBase64();
    // generate_appcast reads the secret from a file named by --ed-key-file, so the stored secret
    // is written out here.
    const QString keyFile =
        writeFile(QDir::tempPath() + QStringLiteral("/ed.key"), m_key->storedSecret().view().toByteArray());
    QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner);

    // Two releases, written into one feed by our generate_appcast as a publisher would (without
    // deltas: the planted faults are about the full downloads).
    const QString release = QDir::tempPath() + QStringLiteral("/release");
    const QString staging = QDir::tempPath() + QStringLiteral("/staging");
    for (const auto &[build, shortVersion, extra] :
         {std::tuple{"100", "1.0", ""}, std::tuple{"110", "1.1", "Now with a longer Info.plist"}}) {
        // Each build gets its own staging folder named after its build number, so the second
        // bundle does not overwrite the first before it is zipped.
        const QString folder = staging + QLatin1Char('/') + QLatin1String(build);
        makeAppBundle(folder, QStringLiteral("Rivet.app"),
                      {{QStringLiteral("CFBundleName"), QStringLiteral("Rivet")},
                       {QStringLiteral("CFBundleVersion"), QLatin1String(build)},
                       {QStringLiteral("CFBundleShortVersionString"), QLatin1String(shortVersion)},
                       {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("11.0")},
                       {QStringLiteral("NSHumanReadableCopyright"), QLatin1String(extra)},
                       {QStringLiteral("SUPublicEDKey"), m_publicKey}});
        // mkpath succeeds when the folder already exists, so calling it on both iterations is
        // harmless.
        QDir().mkpath(release);
        // Each bundle is zipped into the release folder as Rivet-<short version>.zip. These names
        // must match the server routes set below and the URLs the generator writes from
        // --download-url-prefix.
        zipItem(folder, QStringLiteral("Rivet.app"),
                release + QStringLiteral("/Rivet-") + QLatin1String(shortVersion) + QStringLiteral(".zip"));
    }
    // The download prefix is the server's root, so each enclosure in the generated feed points at
    // m_server, for example url("/Rivet-1.1.zip").
    const ProgramRun generated =
        runProgram(builtTool(QStringLiteral("generate_appcast")),
                   {QStringLiteral("--ed-key-file"), keyFile, QStringLiteral("--download-url-prefix"),
                    url(QStringLiteral("/")), QStringLiteral("--maximum-deltas"), QStringLiteral("0"), release});
    // On failure, the generator's standard error becomes the test message.
    QVERIFY2(generated.exitCode == 0, generated.err.constData());
    // generate_appcast writes appcast.xml into the folder it was given. This copy keeps its
    // signing block for theFeedsOwnSignature.
    m_signedFeed = readFile(release + QStringLiteral("/appcast.xml"));
    // The planted faults change the feed's text; they are judged on the feed without its
    // signature, which any change would break.
    m_feed = eddsa::splitSignedFeed(m_signedFeed).content;
    // Reads back the exact bytes the feed's lengths and signatures were computed over, so the
    // routes below serve matching files.
    m_oldZip = readFile(release + QStringLiteral("/Rivet-1.0.zip"));
    m_newZip = readFile(release + QStringLiteral("/Rivet-1.1.zip"));
    // Differing sizes make each item's length attribute unique in the feed text. The "wrong
    // length" row replaces that text and must hit only the 1.1 item.
    QVERIFY(!m_oldZip.isEmpty() && m_newZip.size() != m_oldZip.size());

    // Flips one bit in the middle byte of the 1.1 zip. The length stays right, so the "bad
    // signature" row expects only the signature failure.
    QByteArray tampered = m_newZip;
    tampered[tampered.size() / 2] = char(tampered.at(tampered.size() / 2) ^ 0x20);
    // The signed feed is served here. Downloads use the routes below, which match the URLs the
    // generator wrote.
    m_server.setResponse(QStringLiteral("/appcast.xml"), {200, "OK", {}, m_signedFeed});
    m_server.setResponse(QStringLiteral("/Rivet-1.0.zip"), {200, "OK", {}, m_oldZip});
    m_server.setResponse(QStringLiteral("/Rivet-1.1.zip"), {200, "OK", {}, m_newZip});
    m_server.setResponse(QStringLiteral("/tampered/Rivet-1.1.zip"), {200, "OK", {}, tampered});
    // Serves only the first 1000 bytes. Both the length check and the signature check fail on this
    // copy, in that order, as the "truncated upload" row expects.
    m_server.setResponse(QStringLiteral("/cut/Rivet-1.1.zip"), {200, "OK", {}, m_newZip.left(1000)});
    // A 502 with an HTML body, used by unreadableFeeds to show that an error page is not read as a
    // feed.
    m_server.setResponse(
        QStringLiteral("/error.html"),
        {502, "Bad Gateway", {{"Content-Type", "text/html"}}, "<html><body>502</body></html>"});
}

// Compares the full report of a sound generated feed, then the default run with no key.
void TestCheckFeed::aSoundFeedFromOurGeneratorPasses()
{
    // Snapshot taken before the run, so that 174 can show the check removed the files it
    // downloaded.
    const QStringList temporaryBefore = temporaryFolderEntries();
    // --all fetches every item, and --from 100 asks what a client at build 100 is offered.
    const ProgramRun r =
        run({url(QStringLiteral("/appcast.xml")), QStringLiteral("--public-key"), m_publicKey,
             QStringLiteral("--all"), QStringLiteral("--from"), QStringLiteral("100")});
    // A clean run writes nothing to standard error.
    QCOMPARE(r.errText(), QString());
    const QString newUrl = url(QStringLiteral("/Rivet-1.1.zip"));
    const QString oldUrl = url(QStringLiteral("/Rivet-1.0.zip"));
    // The whole of standard output is compared, so any change of wording, order or blank lines
    // fails here. Items are numbered in feed order and labelled "short version (version)", for
    // example Item 1 (1.1 (110)).
    QCOMPARE(r.outText(),
             QStringLiteral("[INFO] Feed: ") + url(QStringLiteral("/appcast.xml")) +
                 QStringLiteral("\n[INFO] 2 items, 2 usable by clients.\n"
                                "[OK] The feed's signature is valid.\n"
                                "[OK] Items are ordered newest first.\n"
                                "\n"
                                "[INFO] Downloads of every item:\n"
                                "[OK] Item 1 (1.1 (110)): ") +
                 newUrl + QStringLiteral(" serves %1 bytes, as its length says.\n").arg(m_newZip.size()) +
                 QStringLiteral("[OK] Item 1 (1.1 (110)): the EdDSA signature is valid for the public key.\n"
                                "[OK] Item 2 (1.0 (100)): ") +
                 oldUrl + QStringLiteral(" serves %1 bytes, as its length says.\n").arg(m_oldZip.size()) +
                 QStringLiteral("[OK] Item 2 (1.0 (100)): the EdDSA signature is valid for the public key.\n"
                                "\n"
                                "[OK] A macos client at version 100 is offered Item 1 (1.1 (110)).\n"
                                "\n"
                                "[OK] No failed checks.\n"));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(temporaryFolderEntries(), temporaryBefore); // the downloads are gone

    // By default only the newest item is fetched; without a key that is said, not failed.
    const ProgramRun newest = run({url(QStringLiteral("/appcast.xml"))});
    // A missing key is only a warning, so the exit code stays 0.
    QCOMPARE(newest.exitCode, 0);
    // Without --all or --newest, exactly one item's download is checked. Only its length line is
    // [OK]; the signature line is replaced by the warning below.
    QCOMPARE(linesTagged(newest.outText(), QStringLiteral("[OK] Item ")).size(), 1);
    QVERIFY(newest.outText().contains(
        QStringLiteral("\n[WARN] Signatures were not checked: no public key was given.\n")));
    // The summary counts warnings. Here the single one is the missing key.
    QVERIFY(newest.outText().endsWith(QStringLiteral("\n[OK] No failed checks; 1 warning.\n")));
}

// Takes the public key from an app bundle's SUPublicEDKey instead of --public-key, once with the
// matching key and once with the other one.
void TestCheckFeed::theKeyCanComeFromTheApp()
{
    // The feed as a local file; its enclosures still name the server.
    const QString feed = feedFile(m_feed);
    // Each key is paired with the verdict line it should produce for Item 1. The exit code checked
    // at 203 follows that verdict's tag.
    for (const auto &[key, verdict] :
         {std::pair{m_publicKey, QStringLiteral("[OK] Item 1 (1.1 (110)): the EdDSA "
                                                "signature is valid for the public key.")},
          std::pair{m_otherPublicKey, QStringLiteral("[FAIL] Item 1 (1.1 (110)): the EdDSA signature does "
                                                     "not match the served file and the public key: "
                                                     "clients refuse this update.")}}) {
        // The folder name uses the first 8 characters of the key with '/' removed, because base64
        // may contain '/', which would add a directory level. remove acts on the temporary from
        // left(8), not on key.
        const QString app =
            makeAppBundle(QDir::tempPath() + QStringLiteral("/app-") + key.left(8).remove(QLatin1Char('/')),
                          QStringLiteral("Rivet.app"),
                          {{QStringLiteral("CFBundleVersion"), QStringLiteral("100")},
                           {QStringLiteral("SUPublicEDKey"), key}});
        // The feed is a local file, but its enclosures still name the server, so the newest item
        // is downloaded and checked against the bundle's key.
        const ProgramRun r = run({feed, QStringLiteral("--app"), app});
        // The verdict is wrapped in newlines, so it must stand as a whole line of the report.
        QVERIFY2(r.outText().contains(QStringLiteral("\n") + verdict + QStringLiteral("\n")),
                 r.out.constData());
        QCOMPARE(r.exitCode, verdict.startsWith(QLatin1String("[OK]")) ? 0 : 1);
    }
}

// Each row starts from m_feed, the unsigned generated feed, and changes one thing. It also lists
// every [FAIL] line the report must hold.
void TestCheckFeed::plantedFaults_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("failures"); // every [FAIL] line, in order
    // Bytes, because the rows edit the feed as bytes.
    const QByteArray newUrl = url(QStringLiteral("/Rivet-1.1.zip")).toUtf8();
    const QString newName = QStringLiteral("Item 1 (1.1 (110)): ");
    // The length attribute exactly as the generator wrote it for the 1.1 zip. The "wrong length"
    // row uses it as the text to replace.
    const QByteArray length = "length=\"" + QByteArray::number(m_newZip.size()) + "\"";
    const QStringList withKey = {QStringLiteral("--public-key"), m_publicKey};
    // Copies m_feed and replaces every occurrence of from. If from does not occur, the copy is
    // unchanged, and the row fails because no [FAIL] line appears.
    const auto changed = [this](const QByteArray &from, const QByteArray &to) {
        QByteArray feed = m_feed;
        return feed.replace(from, to);
    };
    // Start of the first item. "no items left" cuts from here.
    const qsizetype firstItem = m_feed.indexOf("<item>");
    // The 7 is the length of "</item>", so this index points just past the last item's closing
    // tag.
    const qsizetype lastItemEnd = m_feed.lastIndexOf("</item>") + 7;
    // The last item, which is the 1.0 release because the generated feed lists the newest first.
    const QByteArray oldItem =
        m_feed.mid(m_feed.lastIndexOf("<item>"), lastItemEnd - m_feed.lastIndexOf("<item>"));
    // Inserts an item after the last one. The first inserted item therefore becomes Item 3 in the
    // report.
    const auto withItem = [&](const QByteArray &item) {
        QByteArray feed = m_feed;
        return feed.insert(lastItemEnd, "\n" + item);
    };
    const QString sizeFail = QStringLiteral(": a truncated or replaced upload, or a stale cached copy.");
    const QString signatureFail = QStringLiteral(
        "the EdDSA signature does not match the served file and the public key: clients refuse "
        "this update.");

    // Announces one byte more than is served. With a zip of, say, 5000 bytes, the line reads
    // "serves 5000 bytes, but its length says 5001".
    QTest::newRow("wrong length") << changed(length,
                                             "length=\"" + QByteArray::number(m_newZip.size() + 1) + "\"")
                                  << withKey
                                  << QStringList{QStringLiteral("[FAIL] ") + newName +
                                                 QString::fromUtf8(newUrl) +
                                                 QStringLiteral(" serves %1 bytes, but its length says %2")
                                                     .arg(m_newZip.size())
                                                     .arg(m_newZip.size() + 1) +
                                                 sizeFail};
    // The cut copy fails twice for the same item: first the length, then the signature.
    QTest::newRow("truncated upload")
        << changed(newUrl, url(QStringLiteral("/cut/Rivet-1.1.zip")).toUtf8()) << withKey
        << QStringList{QStringLiteral("[FAIL] ") + newName + url(QStringLiteral("/cut/Rivet-1.1.zip")) +
                           QStringLiteral(" serves 1000 bytes, but its length says %1").arg(m_newZip.size()) +
                           sizeFail,
                       QStringLiteral("[FAIL] ") + newName + signatureFail};
    // Same length, different bytes, so only the signature line fails.
    QTest::newRow("bad signature") << changed(newUrl, url(QStringLiteral("/tampered/Rivet-1.1.zip")).toUtf8())
                                   << withKey
                                   << QStringList{QStringLiteral("[FAIL] ") + newName + signatureFail};
    // With --all and the other key, both items fail their signature, in feed order.
    QTest::newRow("wrong key, every item")
        << m_feed << QStringList{QStringLiteral("--public-key"), m_otherPublicKey, QStringLiteral("--all")}
        << QStringList{QStringLiteral("[FAIL] ") + newName + signatureFail,
                       QStringLiteral("[FAIL] Item 2 (1.0 (100)): ") + signatureFail};
    // Ed25519 signatures are deterministic, so signing the zip again reproduces the generator's
    // attribute text exactly, and the replace removes it together with its leading space.
    QTest::newRow("signature missing")
        << changed(" sparkle:edSignature=\"" + signature(*m_key, m_newZip) + "\"", "") << withKey
        << QStringList{QStringLiteral("[FAIL] Item 1 (1.1 (110)) has no sparkle:edSignature: clients with a "
                                      "public key refuse it.")};
    // /gone.zip has no route, so the server answers 404 and the report names that status.
    QTest::newRow("file missing on the server")
        << changed(newUrl, url(QStringLiteral("/gone.zip")).toUtf8()) << withKey
        << QStringList{QStringLiteral("[FAIL] ") + newName + url(QStringLiteral("/gone.zip")) +
                       QStringLiteral(" answered HTTP 404, not the file.")};

    // Turns a copy of the 1.0 item into a 0.9 (90) release on a plain http address. Only the
    // newest item is downloaded by default, so the outside address is judged but never fetched.
    QByteArray httpItem = oldItem;
    httpItem.replace("<sparkle:version>100</sparkle:version>", "<sparkle:version>90</sparkle:version>")
        .replace("<sparkle:shortVersionString>1.0</sparkle:shortVersionString>",
                 "<sparkle:shortVersionString>0.9</sparkle:shortVersionString>")
        .replace(url(QStringLiteral("/Rivet-1.0.zip")).toUtf8(),
                 "http://downloads.example.com/Rivet-0.9.zip");
    QTest::newRow("plain http download")
        << withItem(httpItem) << withKey
        << QStringList{
               QStringLiteral("[FAIL] Item 3 (0.9 (90)): the download is plain http "
                              "(http://downloads.example.com/Rivet-0.9.zip): anyone on the way can change "
                              "it, and macOS refuses it unless the app allows insecure loads. Serve it over "
                              "https.")};
    // A second copy of the 1.0 item gives two items with version 100.
    QTest::newRow("duplicate version")
        << withItem(oldItem) << withKey
        << QStringList{
               QStringLiteral("[FAIL] Items 2 and 3 have the same version, 100, for macos: clients offer "
                              "only one of them.")};
    // Four extra copies give items 2 to 6 with version 100. The line names the first three and
    // counts the other two.
    QTest::newRow("one version many times")
        << withItem(oldItem + "\n" + oldItem + "\n" + oldItem + "\n" + oldItem) << withKey
        << QStringList{
               QStringLiteral("[FAIL] Items 2, 3, 4 and 2 more have the same version, 100, for macos: clients "
                              "offer only one of them.")};
    // Removes the version element and renames the title, so the report can name the item as
    // "Broken". The regex's '.' does not match a newline, so the match stays within one line.
    QString broken = QString::fromUtf8(oldItem);
    broken.replace(QStringLiteral("<sparkle:version>100</sparkle:version>"), QString())
        .replace(QRegularExpression(QStringLiteral("<title>.*</title>")),
                 QStringLiteral("<title>Broken</title>"));
    // The file name Rivet-1.0.zip yields no version, as the expected line says, so the item has
    // none at all.
    QTest::newRow("unparseable item")
        << withItem(broken.toUtf8()) << withKey
        << QStringList{
               QStringLiteral("[FAIL] Item 3 (\"Broken\") cannot be read by clients, so they reject the whole "
                              "feed: it has no sparkle:version (as an enclosure attribute or an element) and its "
                              "file name gives none.")};
    // A client newer than every item, 111 against the newest 110, is offered nothing.
    QTest::newRow("only older versions")
        << m_feed
        << QStringList{QStringLiteral("--public-key"), m_publicKey, QStringLiteral("--from"),
                       QStringLiteral("111")}
        << QStringList{
               QStringLiteral("[FAIL] A macos client at version 111 is offered nothing: the newest item it "
                              "reads, Item 1 (1.1 (110)), is not newer.")};
    // Keeps the text before the first item and after the last, leaving a channel with no items.
    QTest::newRow("no items left") << QByteArray(m_feed.left(firstItem) + m_feed.mid(lastItemEnd)) << withKey
                                   << QStringList{QStringLiteral(
                                          "[FAIL] No item in the feed can be offered to anyone.")};
}

// Runs each planted feed twice, served and as a file, and requires the same [FAIL] lines, count
// and exit code from both.
void TestCheckFeed::plantedFaults()
{
    QFETCH(QByteArray, feed);
    QFETCH(QStringList, options);
    QFETCH(QStringList, failures);
    // The same feed read from the server and from a file finds the same faults.
    m_server.setResponse(QStringLiteral("/planted.xml"), {200, "OK", {}, feed});
    for (const QString &source : {url(QStringLiteral("/planted.xml")), feedFile(feed)}) {
        const ProgramRun r = run(QStringList{source} + options);
        QCOMPARE(r.errText(), QString());
        // The exact list, in order. Any extra or missing failure fails the row.
        QCOMPARE(linesTagged(r.outText(), QStringLiteral("[FAIL] ")), failures);
        // "failed check" matches both the singular and the plural "checks", so one pattern fits
        // rows with one or two failures.
        QVERIFY2(r.outText().contains(QStringLiteral("\n[ISSUES] %1 failed check").arg(failures.size())),
                 r.out.constData());
        QCOMPARE(r.exitCode, 1);
    }
}

// A hand-written feed with no faults must pass with no [FAIL] line, while its INFO lines describe
// each unusual form.
void TestCheckFeed::aHandMadeFeedInEveryForm()
{
    // Versions as enclosure attributes, a delta, a beta on its own channel, an informational
    // item, a critical mark, a Windows build, relative addresses and dates in other zones.
    const QByteArray delta = "delta-bytes-from-100-to-110";
    const QByteArray installer = "MZ windows installer";
    // The routes sit under /hand/ because the feed's relative enclosure names resolve against
    // /hand/appcast.xml.
    m_server.setResponse(QStringLiteral("/hand/Rivet110-100.delta"), {200, "OK", {}, delta});
    m_server.setResponse(QStringLiteral("/hand/RivetSetup-1.1.exe"), {200, "OK", {}, installer});
    m_server.setResponse(QStringLiteral("/hand/Rivet-1.1.zip"), {200, "OK", {}, m_newZip});
    // The beta zip serves the same bytes as 1.1, and its length and signature are computed over
    // those bytes, so both checks pass.
    m_server.setResponse(QStringLiteral("/hand/Rivet-1.2b1.zip"), {200, "OK", {}, m_newZip});
    // Signs with the shared key, matching the --public-key given at 368.
    const auto sig = [this](const QByteArray &bytes) { return signature(*m_key, bytes); };
    // The namespace is bound to the prefix "sp", not "sparkle", so elements must be recognised by
    // namespace URI. The dates use a two-digit year, no weekday and named zones, and none of them
    // is expected to be reported.
    const QByteArray feed =
        "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
        "<rss xmlns:sp=\"http://www.andymatuschak.org/xml-namespaces/sparkle\" version=\"2.0\"><channel>\n"
        "<title>Rivet</title>\n"
        "<item><title>1.2 beta 1</title><sp:channel>beta</sp:channel><pubDate>Wed, 2 Dec 26 18:00 "
        "PST</pubDate>"
        "<sp:minimumSystemVersion>12.0</sp:minimumSystemVersion>"
        "<enclosure url=\"Rivet-1.2b1.zip\" sp:version=\"120b1\" sp:shortVersionString=\"1.2b1\" length=\"" +
        QByteArray::number(m_newZip.size()) + "\" type=\"application/octet-stream\" sp:edSignature=\"" +
        sig(m_newZip) +
        "\"/></item>\n"
        "<item><title>1.1</title><pubDate>01 Dec 2026 10:00:00 GMT</pubDate>"
        "<sp:criticalUpdate sp:version=\"100\"/><sp:minimumSystemVersion>11.0</sp:minimumSystemVersion>"
        "<description><![CDATA[<p>Fixes</p>]]></description>"
        "<enclosure url=\"Rivet-1.1.zip\" sp:version=\"110\" sp:shortVersionString=\"1.1\" length=\"" +
        QByteArray::number(m_newZip.size()) + "\" type=\"application/octet-stream\" sp:edSignature=\"" +
        sig(m_newZip) +
        "\"/>"
        "<sp:deltas><enclosure url=\"Rivet110-100.delta\" sp:version=\"110\" sp:deltaFrom=\"100\" length=\"" +
        QByteArray::number(delta.size()) + "\" type=\"application/octet-stream\" sp:edSignature=\"" +
        sig(delta) +
        "\"/></sp:deltas></item>\n"
        "<item><title>1.1 for Windows</title><pubDate>Tue, 01 Dec 2026 05:00:00 EST</pubDate>"
        "<enclosure url=\"RivetSetup-1.1.exe\" sp:version=\"1.1.0\" sp:os=\"windows\" length=\"" +
        QByteArray::number(installer.size()) + "\" sp:edSignature=\"" + sig(installer) +
        "\"/></item>\n"
        "<item><title>Rivet 2 is coming</title><link>https://rivet.example.com/2</link>"
        "<sp:version>90</sp:version><sp:informationalUpdate/></item>\n"
        "</channel></rss>\n";
    m_server.setResponse(QStringLiteral("/hand/appcast.xml"), {200, "OK", {}, feed});

    // --newest 3 fetches items 1 to 3. Item 4 has no enclosure, so there is nothing of it to
    // fetch.
    const ProgramRun r = run({url(QStringLiteral("/hand/appcast.xml")), QStringLiteral("--public-key"),
                              m_publicKey, QStringLiteral("--newest"), QStringLiteral("3"),
                              QStringLiteral("--from"), QStringLiteral("100")});
    QCOMPARE(r.errText(), QString());
    const QString out = r.outText();
    // None of these forms is a failure.
    QCOMPARE(linesTagged(out, QStringLiteral("[FAIL] ")), QStringList());
    // The exact INFO lines in order. The last one shows that the default client is offered the
    // non-beta Item 2, and that Item 1 is offered only on the beta channel.
    QCOMPARE(
        linesTagged(out, QStringLiteral("[INFO] ")),
        QStringList(
            {QStringLiteral("[INFO] Feed: ") + url(QStringLiteral("/hand/appcast.xml")),
             QStringLiteral("[INFO] 4 items, 4 usable by clients."),
             QStringLiteral("[INFO] Items by platform: macos 3, windows 1."),
             QStringLiteral("[INFO] Item 1 (1.2b1 (120b1)) is only for clients on the \"beta\" channel."),
             QStringLiteral("[INFO] Item 2 (1.1 (110)) is a critical update for versions below 100."),
             QStringLiteral("[INFO] Item 4 (90) is informational: clients show its link and download "
                            "nothing."),
             QStringLiteral("[INFO] Downloads of the newest 3 items:"),
             QStringLiteral("[INFO] With the \"beta\" channel enabled it is offered Item 1 (1.2b1 "
                            "(120b1)) instead.")}));
    // Each download resolved against the feed's address; the installed version is asked about on
    // the platform of the newest item.
    for (const QString &expected : QStringList{
             QStringLiteral("[OK] Item 1 (1.2b1 (120b1)): ") + url(QStringLiteral("/hand/Rivet-1.2b1.zip")) +
                 QStringLiteral(" serves %1 bytes, as its length says.").arg(m_newZip.size()),
             QStringLiteral("[OK] Item 2 (1.1 (110)), delta from 100: ") +
                 url(QStringLiteral("/hand/Rivet110-100.delta")) +
                 QStringLiteral(" serves %1 bytes, as its length says.").arg(delta.size()),
             QStringLiteral(
                 "[OK] Item 2 (1.1 (110)), delta from 100: the EdDSA signature is valid for the public key."),
             QStringLiteral("[OK] Item 3 (1.1.0): ") + url(QStringLiteral("/hand/RivetSetup-1.1.exe")) +
                 QStringLiteral(" serves %1 bytes, as its length says.").arg(installer.size()),
             QStringLiteral("[OK] A macos client at version 100 is offered Item 2 (1.1 (110)).")})
        QVERIFY2(out.contains(QLatin1Char('\n') + expected),
                 qPrintable(expected + QStringLiteral("\n---\n") + out));
    // No failures and no errors, so the exit code is 0.
    QCOMPARE(r.exitCode, 0);
}

// Checks the generated feed's own signature with openssl and sign_update, then runs check-feed on
// a damaged signed feed, on an unsigned feed for an app that requires signing, and on an unsigned
// feed with a key only.
void TestCheckFeed::theFeedsOwnSignature()
{
    // The feed our generate_appcast signed verifies with openssl over the bytes before the block,
    // as clients check it.
    const eddsa::SignedFeed split = eddsa::splitSignedFeed(m_signedFeed);
    // The recorded length must equal the content before the block. Otherwise the split found the
    // wrong bytes.
    QVERIFY(split.signature && split.length == split.content.size());
    // openssl needs the content and the raw signature as files, so both are written out. The
    // signature is decoded from base64 into its raw bytes first.
    const QString content = writeFile(QDir::tempPath() + QStringLiteral("/signed-content"), split.content);
    const QString sig = writeFile(QDir::tempPath() + QStringLiteral("/feed.sig"),
                                  QByteArray::fromBase64(split.signature->toLatin1()));
    // An Ed25519 public key as DER: the fixed prefix of RFC 8410, then the 32 bytes.
    const QString pem = writeFile(
        QDir::tempPath() + QStringLiteral("/feed-pub.pem"),
        "-----BEGIN PUBLIC KEY-----\n" +
            QByteArray(QByteArray::fromHex("302a300506032b6570032100") +
                       QByteArray::fromBase64(m_publicKey.toLatin1()))
                .toBase64() +
            "\n-----END PUBLIC KEY-----\n");
    // -rawin is needed because Ed25519 signs the message itself, not a digest of it. openssl exits
    // with 0 only when the signature verifies.
    const ProgramRun openssl =
        runProgram(QStringLiteral("/usr/bin/openssl"),
                   {QStringLiteral("pkeyutl"), QStringLiteral("-verify"), QStringLiteral("-pubin"),
                    QStringLiteral("-inkey"), pem, QStringLiteral("-rawin"), QStringLiteral("-in"), content,
                    QStringLiteral("-sigfile"), sig});
    // On failure, openssl's output becomes the test message.
    QVERIFY2(openssl.exitCode == 0, openssl.out.constData());
    // sign_update checks it the same way.
    const QString signedFile = feedFile(m_signedFeed);
    QVERIFY(QFile::rename(signedFile, signedFile + QStringLiteral(".xml")));
    // sign_update --verify must accept the same signed feed with the same key.
    QCOMPARE(runProgram(builtTool(QStringLiteral("sign_update")),
                        {QStringLiteral("--verify"), QStringLiteral("--public-key"), m_publicKey,
                         signedFile + QStringLiteral(".xml")})
                 .exitCode,
             0);

    // One byte of an item changed: check-feed fails the feed, and so does sign_update.
    QByteArray changed = m_signedFeed;
    // The 7 is the length of "<title>", so at is the first character of the first title's text.
    const qsizetype at = changed.indexOf("<title>") + 7;
    // Flips the lowest bit of one byte. The signing block is untouched but no longer matches, and
    // --no-downloads keeps the feed's signature as the only failing check.
    changed[at] = char(changed.at(at) ^ 0x01);
    const ProgramRun r = run({feedFile(changed), QStringLiteral("--public-key"), m_publicKey,
                              QStringLiteral("--no-downloads")});
    QCOMPARE(r.exitCode, 1);
    // Exactly one failure: the feed's signature.
    QCOMPARE(linesTagged(r.outText(), QStringLiteral("[FAIL] ")),
             QStringList{QStringLiteral("[FAIL] The feed's signature is not valid (the feed's signature does not "
                                        "match its content and the public key): apps that check it reject the "
                                        "whole feed.")});
    // Without a signing block, only apps that require one are failed.
    const QString app = makeAppBundle(QDir::tempPath() + QStringLiteral("/requires"), QStringLiteral("Rivet.app"),
                                      {{QStringLiteral("CFBundleVersion"), QStringLiteral("100")},
                                       {QStringLiteral("SUPublicEDKey"), m_publicKey},
                                       {QStringLiteral("SURequireSignedFeed"), true}});
    // The unsigned feed fails here only because the bundle sets SURequireSignedFeed.
    const ProgramRun required = run({feedFile(m_feed), QStringLiteral("--app"), app, QStringLiteral("--no-downloads")});
    QCOMPARE(linesTagged(required.outText(), QStringLiteral("[FAIL] ")),
             QStringList{QStringLiteral("[FAIL] The feed is not signed, and the app requires a signed feed "
                                        "(SURequireSignedFeed): it rejects every update.")});
    // The same unsigned feed with a key only is a warning, so the exit code is 0.
    const ProgramRun plain = run({feedFile(m_feed), QStringLiteral("--public-key"), m_publicKey,
                                  QStringLiteral("--no-downloads")});
    QCOMPARE(plain.exitCode, 0);
    QVERIFY(plain.outText().contains(
        QStringLiteral("\n[WARN] The feed is not signed: apps that set SURequireSignedFeed reject it.\n")));
    // --no-downloads fetched nothing.
    QVERIFY(!plain.outText().contains(QStringLiteral("Downloads of")));
}

// Puts a release-notes link into the newest item, re-signs the feed, and checks how the link's
// signature and the served notes are judged. It also checks an item that names its version only in
// its file name.
void TestCheckFeed::releaseNotesSignatures()
{
    // Apps that require signed feeds show an item's release notes only when the file served
    // matches the signature on its link.
    const QByteArray notes = "<!-- sparkle-sign-warning:\nsigned\n-->\n<html><body>1.1</body></html>\n";
    // The plain notes, which the good signature was made over.
    m_server.setResponse(QStringLiteral("/notes/Rivet-1.1.html"), {200, "OK", {}, notes});
    // The same notes with text added, so the good signature no longer matches what is served.
    m_server.setResponse(QStringLiteral("/notes/changed.html"), {200, "OK", {}, notes + "<p>edited</p>"});
    // Inserts the link before the first enclosure, which lies in Item 1, and signs the whole feed
    // again, so the feed's own signature stays valid after the edit. An empty path means signing
    // failed, which 520 catches.
    const auto feedWith = [&](const QByteArray &link) {
        QByteArray feed = m_feed;
        feed.insert(feed.indexOf("<enclosure"), link + "\n");
        const auto signedFeed = eddsa::signFeed(feed, *m_key);
        return signedFeed ? feedFile(signedFeed.value()) : QString();
    };
    // Signature over the unedited notes, shared by the signed cases.
    const QByteArray good = signature(*m_key, notes);
    const QString notesUrl = url(QStringLiteral("/notes/Rivet-1.1.html"));
    const QString name = QStringLiteral("Item 1 (1.1 (110)): its release notes ");
    // A bundle that requires signed feeds. Only the third case uses it.
    const QString requiring = makeAppBundle(QDir::tempPath() + QStringLiteral("/requires-notes"),
                                            QStringLiteral("Rivet.app"),
                                            {{QStringLiteral("CFBundleVersion"), QStringLiteral("100")},
                                             {QStringLiteral("SUPublicEDKey"), m_publicKey},
                                             {QStringLiteral("SURequireSignedFeed"), true}});
    const QStringList key{QStringLiteral("--public-key"), m_publicKey};
    const QStringList app{QStringLiteral("--app"), requiring};
    // Each case pairs one link with its options and the one report line that must appear for it.
    struct Case
    {
        QByteArray link;
        QStringList options;
        QString line;
    };
    // The cases, in order: signed and matching; signed but serving the changed copy; unsigned for
    // the requiring app; unsigned with a key only; and signed but not fetched because of
    // --no-downloads.
    const QList<Case> cases = {
        {"<sparkle:releaseNotesLink sparkle:edSignature=\"" + good + "\" sparkle:length=\"" +
             QByteArray::number(notes.size()) + "\">" + notesUrl.toUtf8() + "</sparkle:releaseNotesLink>",
         key, QStringLiteral("[OK] ") + name + notesUrl + QStringLiteral(" are signed with your key.")},
        {"<sparkle:releaseNotesLink sparkle:edSignature=\"" + good + "\">" +
             url(QStringLiteral("/notes/changed.html")).toUtf8() + "</sparkle:releaseNotesLink>",
         key,
         QStringLiteral("[FAIL] ") + name + url(QStringLiteral("/notes/changed.html")) +
             QStringLiteral(" do not match their sparkle:edSignature and your public key: apps that require "
                            "signed feeds refuse to show them.")},
        {"<sparkle:releaseNotesLink>" + notesUrl.toUtf8() + "</sparkle:releaseNotesLink>", app,
         QStringLiteral("[FAIL] ") + name + notesUrl +
             QStringLiteral(" are not signed, and the app requires signed feeds (SURequireSignedFeed): it "
                            "refuses to show them. Sign them (generate_appcast does) and add "
                            "sparkle:edSignature to the link.")},
        {"<sparkle:releaseNotesLink>" + notesUrl.toUtf8() + "</sparkle:releaseNotesLink>", key,
         QStringLiteral("[WARN] ") + name + notesUrl +
             QStringLiteral(" are not signed: apps that set SURequireSignedFeed refuse to show them.")},
        {"<sparkle:releaseNotesLink sparkle:edSignature=\"" + good + "\">" + notesUrl.toUtf8() +
             "</sparkle:releaseNotesLink>",
         key + QStringList{QStringLiteral("--no-downloads")},
         QStringLiteral("[INFO] ") + name + notesUrl + QStringLiteral(" were not checked: --no-downloads was given.")},
    };
    // Each case gets a new signed feed file, so no case sees another case's link.
    for (const Case &c : cases) {
        const QString feed = feedWith(c.link);
        QVERIFY(!feed.isEmpty());
        const ProgramRun r = run(QStringList{feed} + c.options);
        // Matching against the split lines requires c.line to be a whole line, not part of a
        // longer one.
        QVERIFY2(r.outText().split(QLatin1Char('\n')).contains(c.line), qPrintable(c.line + "\n---\n" + r.outText()));
        // Only the [FAIL] cases exit with 1. The [WARN], [OK] and [INFO] cases exit with 0.
        QCOMPARE(r.exitCode, c.line.startsWith(QLatin1String("[FAIL]")) ? 1 : 0);
    }

    // Nor do such apps read a version from a file name: the item, and with it the feed, is lost.
    QByteArray unversioned = m_feed;
    // The first version-100 element belongs to Item 2, the 1.0 release, hence the name second.
    const qsizetype second = unversioned.indexOf("<sparkle:version>100</sparkle:version>");
    QVERIFY(second > 0);
    // Removes that element, leaving the item with no version except what its file name gives.
    unversioned.remove(second, qstrlen("<sparkle:version>100</sparkle:version>"));
    // The new file name carries the version in the Rivet_100 form, which the expected line reports
    // as 100.
    unversioned.replace("/Rivet-1.0.zip", "/Rivet_100.zip");
    // Signs again so that the feed's signature is valid and the only finding is the unreadable
    // version.
    const auto signedUnversioned = eddsa::signFeed(unversioned, *m_key);
    QVERIFY(signedUnversioned);
    // Run with the requiring app. --no-downloads keeps the report to the feed itself.
    const ProgramRun lost = run({feedFile(signedUnversioned.value()), QStringLiteral("--app"), requiring,
                                 QStringLiteral("--no-downloads")});
    QCOMPARE(lost.exitCode, 1);
    QVERIFY2(lost.outText().contains(
                 QStringLiteral("\n[FAIL] Item 2 names its version only in its file name (100); apps that require "
                                "signed feeds do not read it there and reject the whole feed. Add "
                                "<sparkle:version>.\n")),
             qPrintable(lost.outText()));
}

// Forty items share one fault, and the report must give it a single line instead of forty.
void TestCheckFeed::repeatedFindingsAreOneLine()
{
    QByteArray items;
    // Items count down from 40, so Item 1 is version 40. Every pubDate uses the same unreadable
    // weekday and month names, and the day i % 28 + 1 stays between 1 and 28. Each version is
    // unique, so no duplicate-version finding mixes in.
    for (int i = 40; i > 0; --i)
        items += "<item><title>" + QByteArray::number(i) + "</title><pubDate>Mo, " + QByteArray::number(i % 28 + 1) +
                 " Dez 2026 10:00:00 +0100</pubDate><sparkle:minimumSystemVersion>11.0</sparkle:minimumSystemVersion>"
                 "<enclosure url=\"https://example.org/" +
                 QByteArray::number(i) + ".zip\" sparkle:version=\"" + QByteArray::number(i) +
                 "\" length=\"1\" sparkle:edSignature=\"" + signature(*m_key, "x") + "\"/></item>";
    const QByteArray feed =
        "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>" +
        items + "</channel></rss>";
    // --no-downloads, so the placeholder length of 1 and the signature over "x" are never compared
    // with a file.
    const ProgramRun r = run({feedFile(feed), QStringLiteral("--no-downloads")});
    // One line names the first three items and counts the other 37.
    const QStringList dates = linesTagged(r.outText(), QStringLiteral("[WARN] 40 items have a pubDate"));
    QCOMPARE(dates,
             QStringList{QStringLiteral("[WARN] 40 items have a pubDate clients cannot read (a localized or "
                                        "malformed date) (Item 1 (40), Item 2 (39), Item 3 (38) and 37 more).")});
    // No per-item date line appears beside the summary.
    QVERIFY2(!r.outText().contains(QStringLiteral("is not a date clients can read")), r.out.constData());
}

// Fetches the feed through a 301 and checks that a relative enclosure resolves against the feed's
// final address, not the one given.
void TestCheckFeed::relativeDownloadsFollowARedirectedFeed()
{
    // The feed moved; its enclosure is written relative to where it is now, as a client resolves it.
    QByteArray feed = m_feed;
    // Only the newest item's enclosure is made relative. The 1.0 item keeps its absolute address.
    feed.replace(url(QStringLiteral("/Rivet-1.1.zip")).toUtf8(), "Rivet-1.1.zip");
    // Guards against a replace that found nothing and so would test nothing.
    QVERIFY(feed != m_feed);
    m_server.setResponse(QStringLiteral("/now/appcast.xml"), {200, "OK", {}, feed});
    m_server.setResponse(QStringLiteral("/now/Rivet-1.1.zip"), {200, "OK", {}, m_newZip});
    // /then/Rivet-1.1.zip has no route. Resolving against the old address would therefore give a
    // 404 instead of the [OK] line below.
    m_server.setResponse(QStringLiteral("/then/appcast.xml"),
                         {301, "Moved", {{"Location", "/now/appcast.xml"}}, ""});
    const ProgramRun r =
        run({url(QStringLiteral("/then/appcast.xml")), QStringLiteral("--public-key"), m_publicKey});
    // The download line names the address under /now/, which shows where it was resolved.
    QVERIFY2(
        r.outText().contains(url(QStringLiteral("/now/Rivet-1.1.zip")) +
                             QStringLiteral(" serves %1 bytes, as its length says.\n").arg(m_newZip.size())),
        r.out.constData());
    QCOMPARE(r.exitCode, 0);
}

// Serves downloads and a feed with a Content-Encoding header, and checks that sizes and signatures
// are judged on the decoded body, as clients receive it.
void TestCheckFeed::servedBodiesAreJudgedAsClientsReceiveThem()
{
    // gzip -c reads the zip from standard input and writes the compressed bytes to standard
    // output, which become the gzipped body.
    const ProgramRun gzip = runProgram(QStringLiteral("/bin/gzip"), {QStringLiteral("-c")}, m_newZip);
    QCOMPARE(gzip.exitCode, 0);
    const ProgramRun gzippedFeed = runProgram(QStringLiteral("/bin/gzip"), {QStringLiteral("-c")}, m_feed);
    QCOMPARE(gzippedFeed.exitCode, 0);
    const QList<QPair<QByteArray, QByteArray>> gzipped{{"Content-Encoding", "gzip"}};
    m_server.setResponse(QStringLiteral("/gzipped/Rivet-1.1.zip"), {200, "OK", gzipped, gzip.out});
    // Labelled gzip but sent raw, so decoding fails.
    m_server.setResponse(QStringLiteral("/mislabelled/Rivet-1.1.zip"), {200, "OK", gzipped, m_newZip});
    // The real zip followed by 8 << 20 bytes of 'x', so the body is longer than the announced
    // length.
    m_server.setResponse(QStringLiteral("/longer/Rivet-1.1.zip"),
                         {200, "OK", {}, m_newZip + QByteArray(8 << 20, 'x')});
    // The feed itself served gzipped, used after the loop.
    m_server.setResponse(QStringLiteral("/gzipped/appcast.xml"), {200, "OK", gzipped, gzippedFeed.out});
    const QString newUrl = url(QStringLiteral("/Rivet-1.1.zip"));
    const QString name = QStringLiteral("Item 1 (1.1 (110)): ");

    struct Case
    {
        QString path;         // where the feed sends the newest download
        QStringList failures; // the [FAIL] lines, each a start of one
        QString ok;           // an [OK] line that must be there, if any
    };
    // Each case redirects only the newest download, so any failure belongs to Item 1.
    const QList<Case> cases{
        // The decoded copy is the signed file: its size and signature are right.
        {QStringLiteral("/gzipped/Rivet-1.1.zip"),
         {},
         QStringLiteral("[OK] ") + name + QStringLiteral("the EdDSA signature is valid for the public key.")},
        // Labelled gzip but not gzip: no client can use it, whatever its signature says.
        {QStringLiteral("/mislabelled/Rivet-1.1.zip"),
         {QStringLiteral("[FAIL] ") + name + url(QStringLiteral("/mislabelled/Rivet-1.1.zip")) +
          QStringLiteral(" cannot be decoded as served (Content-Encoding \"gzip\": ")},
         QString()},
        // Reading stops one byte past the announced length.
        {QStringLiteral("/longer/Rivet-1.1.zip"),
         {QStringLiteral("[FAIL] ") + name + url(QStringLiteral("/longer/Rivet-1.1.zip")) +
          QStringLiteral(" serves more than %1 bytes, the length it announces: a replaced upload, or a "
                         "download without end.")
              .arg(m_newZip.size())},
         QString()},
    };
    // Each pass replaces /served.xml with a feed pointing at that case's path.
    for (const Case &c : cases) {
        QByteArray feed = m_feed;
        feed.replace(newUrl.toUtf8(), url(c.path).toUtf8());
        m_server.setResponse(QStringLiteral("/served.xml"), {200, "OK", {}, feed});
        const ProgramRun r =
            run({url(QStringLiteral("/served.xml")), QStringLiteral("--public-key"), m_publicKey});
        const QStringList failures = linesTagged(r.outText(), QStringLiteral("[FAIL] "));
        // Counts must match exactly. The lines are then compared by prefix, because the decoder's
        // error text after the prefix is not fixed.
        QCOMPARE(failures.size(), c.failures.size());
        for (qsizetype i = 0; i < failures.size(); ++i)
            QVERIFY2(failures.at(i).startsWith(c.failures.at(i)), qPrintable(failures.at(i)));
        if (!c.ok.isEmpty())
            QVERIFY2(r.outText().contains(c.ok), r.out.constData());
        // A case with no expected failures must exit with 0.
        QCOMPARE(r.exitCode, c.failures.isEmpty() ? 0 : 1);
    }

    // A gzipped feed is read as clients read it: decoded.
    const ProgramRun r =
        run({url(QStringLiteral("/gzipped/appcast.xml")), QStringLiteral("--public-key"), m_publicKey});
    // The decoded feed is the unsigned m_feed, so the report holds no errors and no failures.
    QCOMPARE(r.errText(), QString());
    QCOMPARE(linesTagged(r.outText(), QStringLiteral("[FAIL] ")), QStringList());
    QCOMPARE(r.exitCode, 0);
}

// An announced length past what the check downloads is not trusted with the disk: the item is
// not fetched (a warning), instead of gigabytes read to find the length wrong.
void TestCheckFeed::anAnnouncedLengthIsNotTrustedWithTheDisk()
{
    // Raises only the 1.1 length, to a value above the download limit named in the expected line.
    // The 1.0 item's length text differs, so it is untouched.
    QByteArray feed = m_feed;
    feed.replace(QByteArray("length=\"" + QByteArray::number(m_newZip.size()) + "\""),
                 "length=\"10000000000000\"");
    const ProgramRun r = run({feedFile(feed), QStringLiteral("--public-key"), m_publicKey});
    // Refusing to fetch is a warning, so the run still exits with 0.
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.outText().contains(QStringLiteral("/Rivet-1.1.zip was not fetched: its announced length "
                                                 "(10000000000000 bytes) is more than the 4096 MB this check "
                                                 "downloads.")),
             qPrintable(r.outText()));
    QCOMPARE(linesTagged(r.outText(), QStringLiteral("[FAIL] ")), QStringList());
}

void TestCheckFeed::longValuesAreCut()
{
    // Megabyte values in every place a report line quotes one.
    const QByteArray huge(1 << 20, '7');
    // Values of 2^20 characters are placed in the version, the signature and the length.
    QByteArray feed = m_feed;
    // The 110 version stays all digits but becomes a megabyte long.
    feed.replace("<sparkle:version>110</sparkle:version>",
                 QByteArray("<sparkle:version>110" + huge + "</sparkle:version>"));
    // Prefixes every edSignature attribute in the feed, because replace acts on every occurrence.
    feed.replace("sparkle:edSignature=\"", QByteArray("sparkle:edSignature=\"" + huge));
    // The leading "x" also makes every length non-numeric, so the length is quoted in the report.
    feed.replace("length=\"", QByteArray("length=\"x" + huge));
    // No key and no options, so the long values reach the report through the default checks.
    const ProgramRun r = run({feedFile(feed)});
    // " characters)" is the mark the report leaves where it cut a value.
    QVERIFY2(r.outText().contains(QStringLiteral(" characters)")), qPrintable(r.outText().left(4000)));
    // No line may reach 1000 characters, so each quoted value must have been cut.
    for (const QString &line : r.outText().split(QLatin1Char('\n')))
        QVERIFY2(line.size() < 1000, qPrintable(line.left(300)));
}

// Each row is a feed source that cannot be read, and the start of the message standard error must
// begin with.
void TestCheckFeed::unreadableFeeds_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("error"); // the start of standard error
    const QString missing = QDir::tempPath() + QStringLiteral("/no-such-feed.xml");
    // A path in the temporary folder that does not exist.
    QTest::newRow("no such file") << missing
                                  << QStringLiteral("tarnwick-cli: cannot read the feed ") + missing +
                                         QStringLiteral(": no such file.\n");
    // The temporary folder itself: it exists, but it is not a file.
    QTest::newRow("a folder") << QDir::tempPath()
                              << QStringLiteral("tarnwick-cli: cannot read the feed ") + QDir::tempPath() +
                                     QStringLiteral(": it is not a file.\n");
    // No route, so the server answers 404.
    QTest::newRow("not on the server")
        << url(QStringLiteral("/none.xml"))
        << QStringLiteral("tarnwick-cli: cannot read the feed ") + url(QStringLiteral("/none.xml")) +
               QStringLiteral(": the server answered HTTP 404, not the feed.\n");
    // Uses the 502 route set in initTestCase. Its HTML body must not be read as a feed.
    QTest::newRow("an error page") << url(QStringLiteral("/error.html"))
                                   << QStringLiteral("tarnwick-cli: cannot read the feed ") +
                                          url(QStringLiteral("/error.html")) +
                                          QStringLiteral(": the server answered HTTP 502, not the feed.\n");
    // The row ends at the system's error text, because what follows is not fixed.
    QTest::newRow("a server that is down")
        << QStringLiteral("http://127.0.0.1:9/appcast.xml")
        << QStringLiteral("tarnwick-cli: cannot read the feed "
                          "http://127.0.0.1:9/appcast.xml: Connection refused");
    QTest::newRow("an unsupported scheme")
        << QStringLiteral("ftp://127.0.0.1/appcast.xml")
        << QStringLiteral("tarnwick-cli: cannot read the feed "
                          "ftp://127.0.0.1/appcast.xml: only http(s) addresses and "
                          "files can be read.\n");
    // Half of the feed breaks off inside the XML. The parser's own message follows the prefix, so
    // only the prefix is compared.
    const QString truncated = feedFile(m_feed.left(m_feed.size() / 2));
    QTest::newRow("truncated") << truncated
                               << QStringLiteral("tarnwick-cli: ") + truncated +
                                      QStringLiteral(
                                          ": The feed cannot be read: it is not well-formed XML: ");
    // Well-formed XML with the wrong root element.
    const QString html = feedFile("<html><body>Not found</body></html>");
    QTest::newRow("an HTML page") << html
                                  << QStringLiteral("tarnwick-cli: ") + html +
                                         QStringLiteral(
                                             ": The feed is not an RSS feed: its root element is <html>, "
                                             "not <rss>.\n");
}

// A feed that cannot be read writes only to standard error and exits with 1. It must not crash.
void TestCheckFeed::unreadableFeeds()
{
    QFETCH(QString, source);
    QFETCH(QString, error);
    // The source alone, with no options, so only reading the feed is tested.
    const ProgramRun r = run({source});
    QVERIFY2(r.errText().startsWith(error), r.err.constData());
    QCOMPARE(r.outText(), QString());
    QCOMPARE(r.exitCode, 1);
    QVERIFY(!r.crashed);
}

// Usage mistakes exit with 2. A key or app that cannot be used exits with 1. Only the start of
// standard error is compared.
void TestCheckFeed::optionMistakes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error"); // the first line of standard error
    const QString feed = url(QStringLiteral("/appcast.xml"));
    // Only the subcommand is passed, with no feed.
    QTest::newRow("no feed") << QStringList() << 2 << "tarnwick-cli: no FEED given.";
    QTest::newRow("newest zero") << QStringList{feed, "--newest", "0"} << 2
                                 << "tarnwick-cli: --newest needs a whole number of items, 1 or more.";
    QTest::newRow("all and newest") << QStringList{feed, "--all", "--newest", "2"} << 2
                                    << "tarnwick-cli: give only one of --all, --newest and --no-downloads.";
    // The conflict is reported with exit code 2 before the key "x" or the app is examined.
    QTest::newRow("two keys") << QStringList{feed, "--public-key", "x", "--app", "y.app"} << 2
                              << "tarnwick-cli: give only one of --public-key and --app.";
    // A value rejected as a key. The reason follows the prefix, so only the prefix is compared.
    QTest::newRow("a key that is not one") << QStringList{feed, "--public-key", "c2hvcnQ="} << 1
                                           << "tarnwick-cli: the public key \"c2hvcnQ=\" cannot be used: ";
    // A bundle path that does not exist, so there is no Info.plist to read a key from.
    QTest::newRow("an app without a key")
        << QStringList{feed, "--app", QDir::tempPath() + "/nothing.app"} << 1
        << "tarnwick-cli: cannot read the Info.plist of " + QDir::tempPath() + "/nothing.app: ";
}

// Every mistake leaves standard output empty, and the exit code separates usage mistakes from
// unusable values.
void TestCheckFeed::optionMistakes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    const ProgramRun r = run(arguments);
    QVERIFY2(r.errText().startsWith(error), r.err.constData());
    QCOMPARE(r.outText(), QString());
    QCOMPARE(r.exitCode, exitCode);
}

TW_TEST_GUILESS_MAIN(TestCheckFeed)
#include "tst_CheckFeed.moc"
