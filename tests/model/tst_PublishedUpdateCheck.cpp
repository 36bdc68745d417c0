/*
 * Tests the check that downloads a published update and compares it with the signed local file.
 * Each test gets a fresh local file, a local HTTP test server that answers with configured
 * responses, and a model fixture. Most tests go through check(), which fills the form, waits for
 * verifyPublishedUpdate and returns the report text. The report starts with three local-file lines
 * and an empty line, followed by the server part: status, size, SHA-256, selected headers, a
 * verdict and a cause line. tricklingServersAreStopped calls publishedUpdateReport directly so
 * that it can pass scaled-down limits.
 */
#include "model/PublishedUpdateCheck.h"
#include "support/FakeTool.h"
#include "support/ModelFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QtTest>

using namespace tw;
using namespace tw::test;
using Model = AppcastGeneratorViewModel;
using Response = TestHttpServer::Response;
// These declarations let Response and DownloadLimits be used as QTest data columns and read back
// with QFETCH.
Q_DECLARE_METATYPE(Response)
Q_DECLARE_METATYPE(tw::DownloadLimits)

namespace {

// Builds deterministic bytes, so equal size and salt give equal content on every call. The
// servedCopies rows can therefore rebuild a copy of m_local on their own. A nonzero salt XORs
// every byte, which gives a file of the same length with different content. For example, byte 1 is
// char(131) with salt 0 and char(131 ^ 7) with salt 7.
QByteArray content(qsizetype size, char salt = 0)
{
    // Leaving the buffer uninitialised is fine because the loop writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + (i >> 8)) ^ salt);
    return bytes;
}

// Runs the system gzip, which must be on the PATH. -c sends the result to stdout, and -n leaves
// the name and timestamp out of the header, so the same input always gives the same output. If the
// process cannot start, nothing is read and the result is empty.
QByteArray gzipped(const QByteArray &bytes)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    gzip.write(bytes);
    // Closing the write channel gives gzip its end of input; without it gzip keeps waiting and
    // waitForFinished(-1) never returns.
    gzip.closeWriteChannel();
    gzip.waitForFinished(-1);
    return gzip.readAllStandardOutput();
}

// Gives the lower-case hex SHA-256 in the same form the report prints.
QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The tests compare whole report lines against these, so any change to the model's wording must be
// made here too.
const QString okVerdict = QStringLiteral("[OK] The server serves a byte-identical copy of the signed file. "
                                         "Its size and EdDSA signature match the appcast.");
const QString failVerdict = QStringLiteral("[FAIL] The server's file is NOT the file that was signed.");
// This hint is the last line of every download-failure report that downloadFailures checks.
const QString downloadHint = QStringLiteral("  Check the URL, DNS and the server's SSL certificate (a "
                                            "Cloudflare 525 means the origin's SSL handshake failed).");

} // namespace

class TestPublishedUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void servedCopies_data();
    void servedCopies();
    void aLongerAnswerIsReadOnlyJustPastTheSignedSize();
    void requestAsksForTheRawBytes();
    void compressedBodyIsDecodedFirst_data();
    void compressedBodyIsDecodedFirst();
    void downloadFailures_data();
    void downloadFailures();
    void invalidUrlsNeverReachTheNetwork_data();
    void invalidUrlsNeverReachTheNetwork();
    void trimmedUpperCaseSchemeIsAccepted();
    void redirects();
    void redirectChains();
    void tricklingServersAreStopped_data();
    void tricklingServersAreStopped();
    void unreadableLocalFile();
    void modelGoneMidDownloadLeavesNoCopy();

private:
    // Runs the check through the model and returns the final report.
    QString check(const QString &url);
    // The first three report lines for m_local. The 100000-byte size comes from content(100000) in
    // init.
    QStringList localLines() const;

    // Recreated in every init. Resetting it destroys the model, and
    // modelGoneMidDownloadLeavesNoCopy uses that to cancel a running check.
    std::unique_ptr<ModelFixture> m_fixture;
    // Serves plain HTTP; tests that need HTTPS create their own server locally.
    std::unique_ptr<TestHttpServer> m_server;
    QByteArray m_local;
    // unreadableLocalFile replaces this path with one that was never written.
    QString m_localPath;
};

void TestPublishedUpdateCheck::init()
{
    // Points the resource folder at a path under the temp folder that nothing creates; cleanup
    // restores the built one.
    ResourceFolder::setOverride(QDir::tempPath() + QStringLiteral("/no-resources"));
    m_local = content(100000);
    // The file name contains spaces, so the URL built in servedCopies must percent-encode it. The
    // same name appears in localLines.
    m_localPath = writeFile(QDir::tempPath() + QStringLiteral("/release/My App 2.0.zip"), m_local);
    m_server = std::make_unique<TestHttpServer>();
    // A QVERIFY that fails in init skips the test function, so no test runs against a server that
    // is not listening.
    QVERIFY(m_server->isListening());
    m_fixture = std::make_unique<ModelFixture>();
    m_fixture->make();
}

void TestPublishedUpdateCheck::cleanup()
{
    // The model is destroyed while the server still exists, and the scratch-folder check runs only
    // after both are gone.
    m_fixture.reset();
    m_server.reset();
    ResourceFolder::setOverride(builtResourceFolder());
    // No downloaded copy (UUID-named) stays behind, whatever the outcome.
    QCOMPARE(scratchFoldersLeftAfterWorkersFinish(), QStringList());
}

QString TestPublishedUpdateCheck::check(const QString &url)
{
    Model &m = *m_fixture->model;
    m.form().setSelectedFile(m_localPath);
    m.form().setUpdateURL(url);
    // If the check does not finish, the returned placeholder text makes the comparing test fail
    // visibly instead of hanging.
    if (!finishes(m.verifyPublishedUpdate()))
        return QStringLiteral("(timed out)");
    // An empty string stands for "no result set".
    return m.verification().verificationResult().value_or(QString());
}

QStringList TestPublishedUpdateCheck::localLines() const
{
    return {QStringLiteral("Local (signed) file: My App 2.0.zip"), QStringLiteral("  Size: 100000 bytes"),
            QStringLiteral("  SHA-256: ") + sha(m_local)};
}

// Each row pairs a server response with the expected server part of the report. A 206 fails even
// with identical bytes, and a 200 with an HTML type fails by its type.
void TestPublishedUpdateCheck::servedCopies_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QStringList>("served"); // the lines after the local part's empty line

    const QByteArray same = content(100000);
    QTest::newRow("identical, 200") << Response{200, "OK", {}, same, -1}
                                    << QStringList{"Server copy: HTTP 200", "  Size: 100000 bytes",
                                                   "  SHA-256: " + sha(same), "", okVerdict};
    const QByteArray page = "<html><body>Not Found</body></html>";
    // This row is both a 404 and an HTML page, yet only the status cause line is printed, so the
    // status check is made before the content type.
    QTest::newRow("404 with an HTML page: the status decides")
        << Response{404, "Not Found", {{"Content-Type", "text/html"}}, page, -1}
        << QStringList{"Server copy: HTTP 404",
                       "  Size: " + QString::number(page.size()) + " bytes",
                       "  SHA-256: " + sha(page),
                       "  Content-Type: text/html",
                       "",
                       failVerdict,
                       "• The server answered HTTP 404, not the file (errors such as 5xx/525 return an error "
                       "page that "
                       "clients would try to install)."};
    // The content type is recognised case-insensitively and with parameters, then echoed exactly
    // as sent.
    QTest::newRow("200 with an HTML page")
        << Response{200, "OK", {{"content-type", "Text/HTML; charset=utf-8"}}, page, -1}
        << QStringList{
               "Server copy: HTTP 200",
               "  Size: " + QString::number(page.size()) + " bytes",
               "  SHA-256: " + sha(page),
               "  Content-Type: Text/HTML; charset=utf-8",
               "",
               failVerdict,
               "• The server returned an HTML page instead of the file (error page, login/captcha page or a "
               "wrong path)."};
    // Salt 7 keeps the length at 100000 but changes every byte, which selects the same-size cause.
    const QByteArray other = content(100000, 7);
    QTest::newRow("same size, other bytes")
        << Response{200, "OK", {}, other, -1}
        << QStringList{
               "Server copy: HTTP 200",
               "  Size: 100000 bytes",
               "  SHA-256: " + sha(other),
               "",
               failVerdict,
               "• Same size but different content — the server is serving an older/different build of the "
               "file. Re-upload and purge any CDN cache."};
    const QByteArray shorter = same.left(99000);
    // The difference is the served size minus the signed size: 99000 − 100000 = −1000.
    QTest::newRow("1000 bytes shorter")
        << Response{200, "OK", {}, shorter, -1}
        << QStringList{
               "Server copy: HTTP 200",
               "  Size: 99000 bytes",
               "  SHA-256: " + sha(shorter),
               "",
               failVerdict,
               "• Size differs by -1000 bytes. Likely causes: a stale cached copy (CF-Cache-Status HIT with "
               "an "
               "old Age — purge the cache or use a new file name per release), a truncated upload, or an FTP "
               "upload in ASCII/text mode (use binary mode)."};
    QTest::newRow("identical bytes, 206")
        << Response{206, "Partial Content", {}, same, -1}
        << QStringList{"Server copy: HTTP 206",
                       "  Size: 100000 bytes",
                       "  SHA-256: " + sha(same),
                       "",
                       failVerdict,
                       "• The server answered HTTP 206, not the file (errors such as "
                       "5xx/525 return an error page that clients would try to install)."};
    // Headers are sent in one order with mixed-case names. They are printed in a fixed order
    // (Content-Type, Content-Encoding, CF-Cache-Status, Age, Last-Modified), with canonical names
    // and an "s" added to Age.
    QTest::newRow("all five headers, any case")
        << Response{200,
                    "OK",
                    {{"last-modified", "Sat, 12 Dec 2026 12:00:00 GMT"},
                     {"AGE", "3600"},
                     {"cf-cache-status", "HIT"},
                     {"Content-Encoding", "identity"},
                     {"Content-Type", "application/zip"}},
                    same,
                    -1}
        << QStringList{"Server copy: HTTP 200",
                       "  Size: 100000 bytes",
                       "  SHA-256: " + sha(same),
                       "  Content-Type: application/zip",
                       "  Content-Encoding: identity",
                       "  CF-Cache-Status: HIT",
                       "  Age: 3600s",
                       "  Last-Modified: Sat, 12 Dec 2026 12:00:00 GMT",
                       "",
                       okVerdict};
}

void TestPublishedUpdateCheck::servedCopies()
{
    QFETCH(Response, response);
    QFETCH(QStringList, served);
    // The path is registered percent-encoded because the FullyEncoded URL puts %20 into the
    // request line.
    m_server->setResponse(QStringLiteral("/My%20App%202.0.zip"), response);
    const QString report =
        check(m_server->url(QStringLiteral("/My App 2.0.zip")).toString(QUrl::FullyEncoded));
    // The whole report is compared: the local lines, one empty line, then the row's served lines.
    QCOMPARE(report.split(QLatin1Char('\n')), localLines() + QStringList{QString()} + served);
}

void TestPublishedUpdateCheck::aLongerAnswerIsReadOnlyJustPastTheSignedSize()
{
    // The signed file followed by 24 MB more: reading stops just past the signed size.
    const QByteArray longer = content(100000) + QByteArray(24 * 1024 * 1024, 'x');
    // The first 100000 bytes equal the signed file, so only the excess decides the verdict.
    m_server->setResponse(QStringLiteral("/long.zip"), Response{200, "OK", {}, longer, -1});
    const QStringList lines =
        check(m_server->url(QStringLiteral("/long.zip")).toString()).split(QLatin1Char('\n'));
    // The size is reported as a lower bound because reading stops just past the signed size
    // instead of fetching all 24 MB.
    QVERIFY2(lines.contains(QStringLiteral("  Size: more than 100000 bytes (reading stopped there)")),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(lines.contains(failVerdict));
    QCOMPARE(lines.last(),
             QStringLiteral("• The server sends more than the 100000 bytes of the signed file (reading "
                            "stopped just past them): another file, or one without end, is served at "
                            "this address."));
}

void TestPublishedUpdateCheck::requestAsksForTheRawBytes()
{
    m_server->setResponse(QStringLiteral("/u.zip"), Response{200, "OK", {}, m_local, -1});
    check(m_server->url(QStringLiteral("/u.zip")).toString());
    // Exactly one request is expected, so the model makes no retry or probe request.
    QCOMPARE(m_server->requests().size(), 1);
    const QList<QByteArray> lines = m_server->requests().first().split('\n');
    const auto has = [&lines](const QByteArray &header) {
        return std::any_of(lines.cbegin(), lines.cend(), [&](const QByteArray &line) {
            // Lines are trimmed to drop the trailing \r and compared case-insensitively, so
            // header-name casing does not matter.
            return line.trimmed().compare(header, Qt::CaseInsensitive) == 0;
        });
    };
    QVERIFY(has("Accept-Encoding: identity"));
    QVERIFY(has("Cache-Control: no-cache"));
}

void TestPublishedUpdateCheck::compressedBodyIsDecodedFirst_data()
{
    // A server that compresses although the request asked for no encoding: a client decodes the
    // body, so the decoded bytes are what must match; a label the body does not live up to fails.
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("verdict"); // OK, or the start of the cause line
    const QByteArray whole = content(100000);
    // The remainder is a standard zlib stream: a 2-byte header, the deflate data and a 4-byte
    // Adler-32 trailer.
    const QByteArray zlibWrapped = qCompress(whole, 9).mid(4); // qCompress prefixes the size
    QTest::newRow("gzip") << QByteArray("gzip") << gzipped(whole) << okVerdict;
    // Two concatenated gzip members must both be decoded: 40000 + 60000 bytes give the full
    // 100000. The x-gzip alias is accepted.
    QTest::newRow("two gzip members")
        << QByteArray("x-gzip") << gzipped(whole.left(40000)) + gzipped(whole.mid(40000)) << okVerdict;
    // The capitalised "Deflate" shows that encoding names are matched case-insensitively.
    QTest::newRow("deflate, zlib-wrapped") << QByteArray("Deflate") << zlibWrapped << okVerdict;
    // mid(2, size − 6) strips the 2-byte zlib header and the 4-byte trailer, leaving raw deflate
    // data.
    QTest::newRow("deflate, bare") << QByteArray("deflate") << zlibWrapped.mid(2, zlibWrapped.size() - 6)
                                   << okVerdict;
    // The body decodes correctly but to other bytes of the same length, so the same-size cause
    // line is shown instead of an encoding complaint.
    QTest::newRow("gzip of another build") << QByteArray("gzip") << gzipped(content(100000, 7))
                                           << QStringLiteral("• Same size but different content");
    QTest::newRow("labelled gzip, sent raw")
        << QByteArray("gzip") << whole
        << QStringLiteral("• The server labels the file \"Content-Encoding: gzip\"");
    // Dropping the last 100 bytes truncates the gzip stream, so decoding fails and the encoding
    // label is blamed.
    QTest::newRow("gzip cut short") << QByteArray("gzip") << gzipped(whole).chopped(100)
                                    << QStringLiteral(
                                           "• The server labels the file \"Content-Encoding: gzip\"");
    QTest::newRow("unknown encoding")
        << QByteArray("br") << whole
        << QStringLiteral("• The server labels the file \"Content-Encoding: br\"");
}

void TestPublishedUpdateCheck::compressedBodyIsDecodedFirst()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, body);
    QFETCH(QString, verdict);
    m_server->setResponse(QStringLiteral("/g.zip"),
                          Response{200, "OK", {{"Content-Encoding", encoding}}, body, -1});
    const QStringList lines =
        check(m_server->url(QStringLiteral("/g.zip")).toString()).split(QLatin1Char('\n'));
    // The Content-Encoding header line shows the value exactly as sent, including its case.
    QVERIFY(lines.contains(QStringLiteral("  Content-Encoding: ") + QString::fromLatin1(encoding)));
    if (verdict == okVerdict) {
        QCOMPARE(lines.mid(4, 3),
                 QStringList({QStringLiteral("Server copy: HTTP 200"), QStringLiteral("  Size: 100000 bytes"),
                              QStringLiteral("  SHA-256: ") + sha(m_local)}));
        // The INFO line counts the bytes on the wire (body.size()), not the decoded 100000.
        QVERIFY(lines.contains(QStringLiteral("[INFO] The server compresses this file (Content-Encoding: ") +
                               QString::fromLatin1(encoding) + QStringLiteral(", ") +
                               QString::number(body.size()) +
                               QStringLiteral(" bytes sent) although the request asked for none; clients "
                                              "decode it, so the decoded copy was compared.")));
        QCOMPARE(lines.last(), okVerdict);
    } else {
        // On failure the verdict is the second-to-last line and the cause is the last.
        QVERIFY2(lines.size() > 2 && lines.at(lines.size() - 2) == failVerdict,
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(lines.last().startsWith(verdict), qPrintable(lines.last()));
    }
}

void TestPublishedUpdateCheck::downloadFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("errorContains");
    QTest::newRow("connection refused") << "refused"
                                        << "Connection refused";
    // An empty expected text matches any error detail, so this row only checks that some detail
    // line exists.
    QTest::newRow("connection closed early") << "short"
                                             << "";
    QTest::newRow("self-signed certificate") << "tls"
                                             << "certificate";
}

void TestPublishedUpdateCheck::downloadFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, errorContains);
    QString url;
    std::unique_ptr<TestHttpServer> tls;
    if (kind == QLatin1String("refused")) {
        QTcpServer probe;
        // Binding to port 0 gets a free port; closing the server right after leaves a port that
        // refuses connections.
        probe.listen(QHostAddress::LocalHost, 0);
        url = QStringLiteral("http://127.0.0.1:%1/u.zip").arg(probe.serverPort());
        probe.close(); // nothing listens there now
    } else if (kind == QLatin1String("short")) {
        // The fifth Response field is 5000 here and -1 in every full response, which is what makes
        // this the "connection closed early" case.
        m_server->setResponse(QStringLiteral("/u.zip"), Response{200, "OK", {}, m_local, 5000});
        url = m_server->url(QStringLiteral("/u.zip")).toString();
    } else {
        // The server built with true serves HTTPS with a certificate the default configuration
        // does not trust.
        tls = std::make_unique<TestHttpServer>(true);
        tls->setResponse(QStringLiteral("/u.zip"), Response{200, "OK", {}, m_local, -1});
        url = tls->url(QStringLiteral("/u.zip")).toString();
    }
    const QStringList lines = check(url).split(QLatin1Char('\n'));
    // The failure report has seven lines: three local lines, a blank line, the FAIL line, an
    // indented error detail and the hint.
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines.mid(0, 3), localLines());
    QCOMPARE(lines.at(3), QString());
    QCOMPARE(lines.at(4), QStringLiteral("[FAIL] Could not download ") + url);
    QVERIFY(lines.at(5).startsWith(QLatin1String("  ")) && lines.at(5).size() > 2);
    QVERIFY2(lines.at(5).contains(errorContains, Qt::CaseInsensitive), qPrintable(lines.at(5)));
    QCOMPARE(lines.at(6), downloadHint);
}

// Each URL must be rejected before any request: wrong scheme, whitespace only, no scheme, and a
// space in the host with a bad percent escape.
void TestPublishedUpdateCheck::invalidUrlsNeverReachTheNetwork_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("ftp") << "ftp://127.0.0.1/u.zip";
    QTest::newRow("blanks") << "   \n ";
    QTest::newRow("no scheme") << "example.com/u.zip";
    QTest::newRow("not a URL") << "http://exa mple.com/%zz";
}

void TestPublishedUpdateCheck::invalidUrlsNeverReachTheNetwork()
{
    QFETCH(QString, url);
    Model &m = *m_fixture->model;
    m.form().setSelectedFile(m_localPath);
    m.form().setUpdateURL(url);
    // The returned future is already finished, so the rejection happens synchronously.
    QVERIFY(m.verifyPublishedUpdate().isFinished()); // nothing was started
    QVERIFY(!m.verification().isVerifying());
    QCOMPARE(m.verification().verificationResult(),
             std::optional<QString>(
                 QStringLiteral("[FAIL] Update File URL is missing or not a valid http(s) URL.")));
    // The server saw no request, so validation happens before any network use.
    QVERIFY(m_server->requests().isEmpty());

    // Without a selected file nothing happens at all.
    m.form().setSelectedFile(std::nullopt);
    // The result is cleared first so that a message written by the next call would be noticed.
    m.verification().setVerificationResult(std::nullopt);
    m.verifyPublishedUpdate();
    // The result stays unset, so a missing selected file ends the call before URL validation.
    QCOMPARE(m.verification().verificationResult(), std::nullopt);
}

void TestPublishedUpdateCheck::trimmedUpperCaseSchemeIsAccepted()
{
    m_server->setResponse(QStringLiteral("/u.zip"), Response{200, "OK", {}, m_local, -1});
    // Only the scheme contains "http" because the host is numeric, so the replacement changes the
    // scheme case alone.
    const QString url = m_server->url(QStringLiteral("/u.zip"))
                            .toString()
                            .replace(QStringLiteral("http"), QStringLiteral("HTTP"));
    Model &m = *m_fixture->model;
    m.form().setSelectedFile(m_localPath);
    // Surrounding whitespace is trimmed: the progress message below shows the URL without it and
    // with its upper-case scheme kept.
    m.form().setUpdateURL(QStringLiteral(" ") + url + QStringLiteral("\n"));
    m.verifyPublishedUpdate();
    // Right after the call the model is busy and shows a progress message; the result arrives
    // later through the event loop.
    QVERIFY(m.verification().isVerifying());
    QCOMPARE(m.verification().verificationResult(),
             std::optional<QString>(QStringLiteral("[INFO] Downloading ") + url + QStringLiteral(" ...")));
    QTRY_VERIFY(!m.verification().isVerifying());
    QVERIFY(m.verification().verificationResult()->endsWith(okVerdict));

    // The same goes for HTTPS: the address is used, and the self-signed certificate is refused.
    TestHttpServer tls(true);
    const QString secure = tls.url(QStringLiteral("/u.zip"))
                               .toString()
                               .replace(QStringLiteral("https"), QStringLiteral("HTTPS"));
    m.form().setUpdateURL(QStringLiteral("\t") + secure);
    m.verifyPublishedUpdate();
    QCOMPARE(m.verification().verificationResult(),
             std::optional<QString>(QStringLiteral("[INFO] Downloading ") + secure + QStringLiteral(" ...")));
    QTRY_VERIFY(!m.verification().isVerifying());
    // The TLS failure proves the upper-case HTTPS address passed validation and was really
    // requested.
    QVERIFY(m.verification().verificationResult()->contains(QStringLiteral("[FAIL] Could not download ")));
}

void TestPublishedUpdateCheck::redirects()
{
    // The relative Location is resolved against the requesting URL.
    m_server->setResponse(QStringLiteral("/old.zip"),
                          Response{301, "Moved", {{"Location", "/new.zip"}}, "moved", -1});
    m_server->setResponse(QStringLiteral("/new.zip"), Response{200, "OK", {}, m_local, -1});
    QVERIFY(check(m_server->url(QStringLiteral("/old.zip")).toString()).endsWith(okVerdict));

    // Away from http(s): never followed.
    m_server->setResponse(QStringLiteral("/away.zip"),
                          Response{302, "Found", {{"Location", "ftp://127.0.0.1/u.zip"}}, "", -1});
    // A redirect to ftp is reported as a download failure, not followed.
    QVERIFY(check(m_server->url(QStringLiteral("/away.zip")).toString())
                .contains(QStringLiteral("[FAIL] Could not download ")));

    // From https down to http: refused, even with a certificate the client trusts.
    TestHttpServer tls(true);
    // The default SSL configuration is changed for this process, so it is saved and restored right
    // after the last check that needs it.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(tls.certificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    tls.setResponse(QStringLiteral("/u.zip"), Response{200, "OK", {}, m_local, -1});
    QVERIFY(check(tls.url(QStringLiteral("/u.zip")).toString())
                .endsWith(okVerdict)); // a trusted https download works
    tls.setResponse(
        QStringLiteral("/down.zip"),
        Response{
            302, "Found", {{"Location", m_server->url(QStringLiteral("/new.zip")).toEncoded()}}, "", -1});
    // The redirect target is the plain-HTTP server, so following it would leave HTTPS.
    const QString refused = check(tls.url(QStringLiteral("/down.zip")).toString());
    QSslConfiguration::setDefaultConfiguration(saved);
    QVERIFY2(refused.contains(QStringLiteral("\n  Refused to follow a redirect from https://")),
             qPrintable(refused));
}

void TestPublishedUpdateCheck::redirectChains()
{
    // Three hops to the right file: followed to the end.
    for (int hop = 1; hop <= 3; ++hop)
        m_server->setResponse(QStringLiteral("/r%1.zip").arg(hop),
                              Response{hop == 2 ? 307 : 302,
                                       "Found",
                                       {{"Location", "/r" + QByteArray::number(hop + 1) + ".zip"}},
                                       "",
                                       -1});
    m_server->setResponse(QStringLiteral("/r4.zip"), Response{200, "OK", {}, m_local, -1});
    const QString followed = check(m_server->url(QStringLiteral("/r1.zip")).toString());
    QVERIFY2(followed.contains(QStringLiteral("\nServer copy: HTTP 200\n  Size: 100000 bytes\n")),
             qPrintable(followed));
    QVERIFY(followed.endsWith(okVerdict));

    // A loop is named as one, with the way round it.
    m_server->setResponse(QStringLiteral("/a.zip"), Response{301, "Moved", {{"Location", "/b.zip"}}, "", -1});
    m_server->setResponse(QStringLiteral("/b.zip"), Response{301, "Moved", {{"Location", "/a.zip"}}, "", -1});
    const QString a = m_server->url(QStringLiteral("/a.zip")).toString();
    const QString b = m_server->url(QStringLiteral("/b.zip")).toString();
    const QStringList loop = check(a).split(QLatin1Char('\n'));
    QCOMPARE(loop.at(4), QStringLiteral("[FAIL] Could not download ") + a);
    // The loop message lists the URLs in visit order and ends with the repeated one.
    QCOMPARE(loop.at(5), QStringLiteral("  The server redirects in a loop: ") + a + QStringLiteral(" → ") +
                             b + QStringLiteral(" → ") + a + QLatin1Char('.'));

    // A chain longer than the limit stops there.
    for (int hop = 1; hop <= 12; ++hop)
        m_server->setResponse(
            QStringLiteral("/long%1.zip").arg(hop),
            Response{302, "Found", {{"Location", "/long" + QByteArray::number(hop + 1) + ".zip"}}, "", -1});
    const QString start = m_server->url(QStringLiteral("/long1.zip")).toString();
    QVERIFY(
        check(start).contains(QStringLiteral("\n  The server redirected more than 10 times, starting at ") +
                              start + QStringLiteral(".\n")));
}

void TestPublishedUpdateCheck::tricklingServersAreStopped_data()
{
    // Each server keeps sending now and then, so no inactivity timer ever fires; the limits are
    // scaled down so the test is quick.
    QTest::addColumn<Response>("response");
    QTest::addColumn<DownloadLimits>("limits");
    QTest::addColumn<QString>("error");
    // The lambda takes head, minimumBytes, window, total, but DownloadLimits is built as head,
    // total, minimumBytes, window. So limits(300, 1, 60000, 60000) sets a 300 ms head limit with
    // everything else loose.
    const auto limits = [](int headMs, int minimumBytes, int windowMs, int totalMs) {
        return DownloadLimits{std::chrono::milliseconds(headMs), std::chrono::milliseconds(totalMs),
                              minimumBytes, std::chrono::milliseconds(windowMs)};
    };
    Response head;
    head.body = content(100000);
    // A 100000-byte header dripped every 5 ms cannot arrive within the 300 ms head limit.
    head.headers = {{"X-Padding", QByteArray(100000, 'x')}};
    head.dripIntervalMs = 5;
    head.dripHead = true;
    QTest::newRow("endless head") << head << limits(300, 1, 60000, 60000)
                                  << QStringLiteral(
                                         "The server did not send a complete response head within 300 ms of "
                                         "the request to ");
    Response drip = head;
    // The same drip without the large header lets the head finish, so only the body trickles.
    drip.dripHead = false;
    drip.headers.clear();
    QTest::newRow("body at a few bytes a second")
        << drip << limits(60000, 1024, 300, 60000)
        << QStringLiteral("The server sent fewer than 1024 bytes in 300 ms; "
                          "the download was stopped.");
    // One byte per 300 ms is met, so only the 700 ms total limit can stop this download.
    QTest::newRow("steady but endless")
        << drip << limits(60000, 1, 300, 700)
        << QStringLiteral("The download did not finish within 700 ms and was stopped.");
}

void TestPublishedUpdateCheck::tricklingServersAreStopped()
{
    QFETCH(Response, response);
    QFETCH(DownloadLimits, limits);
    QFETCH(QString, error);
    m_server->setResponse(QStringLiteral("/slow.zip"), response);
    const QUrl url = m_server->url(QStringLiteral("/slow.zip"));
    QNetworkAccessManager network;
    QObject context;
    // The report is built with its own network manager and context object, bypassing the model so
    // that the custom limits apply.
    const QFuture<QString> report = tw::publishedUpdateReport(network, &context, m_localPath, url, limits);
    QVERIFY(finishes(QFuture<void>(report)));
    const QStringList lines = report.result().split(QLatin1Char('\n'));
    QCOMPARE(lines.at(4), QStringLiteral("[FAIL] Could not download ") + url.toString());
    // The FAIL line is at index 4 and the detail at 5, as in every download failure.
    QVERIFY2(lines.at(5).startsWith(QStringLiteral("  ") + error), qPrintable(lines.at(5)));
}

void TestPublishedUpdateCheck::unreadableLocalFile()
{
    m_localPath = QDir::tempPath() + QStringLiteral("/deleted.zip");
    // The report is a single FAIL line, and no request reaches the server, so the local file is
    // read before any download.
    QCOMPARE(check(m_server->url(QStringLiteral("/u.zip")).toString()),
             QStringLiteral("[FAIL] Could not read the local file: No such file or directory"));
    QVERIFY(m_server->requests().isEmpty());
}

void TestPublishedUpdateCheck::modelGoneMidDownloadLeavesNoCopy()
{
    // The server sends a megabyte of a larger body, then goes quiet with the connection open.
    TestHttpServer::Response stalled;
    // Only 1 MB of a 4 MB body is sent; stall then keeps the connection open without sending more.
    stalled.body = QByteArray(4 * 1024 * 1024, 's');
    stalled.bodyBytesSent = 1024 * 1024;
    stalled.stall = true;
    m_server->setResponse(QStringLiteral("/stalled.zip"), stalled);
    QSignalSpy responded(m_server.get(), &TestHttpServer::responded);

    Model &m = *m_fixture->model;
    m.form().setSelectedFile(m_localPath);
    m.form().setUpdateURL(m_server->url(QStringLiteral("/stalled.zip")).toString());
    const QFuture<void> check = m.verifyPublishedUpdate();
    // Waits until the server has sent its partial response.
    QVERIFY(responded.wait(10000));
    // Let the received bytes reach the download file before the window goes.
    QTRY_VERIFY_WITH_TIMEOUT(
        !temporaryFolderEntries().filter(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-"))).isEmpty(),
        10000);
    // Destroying the fixture destroys the model during the download. The check must then end as
    // cancelled and its download file must be removed.
    m_fixture.reset();
    QVERIFY(finishes(check));
    QVERIFY(check.isCanceled());
    QCOMPARE(temporaryFolderEntries().filter(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-"))),
             QStringList());
}

TW_TEST_GUILESS_MAIN(TestPublishedUpdateCheck)
#include "tst_PublishedUpdateCheck.moc"
