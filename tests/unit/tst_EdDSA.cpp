/*
 * Tests the EdDSA signing layer and the feed signing built on it. A known seed must give the
 * expected public key and signature, and verification must reject a changed message or a changed
 * signature. Generated keys must differ from each other and survive a round trip through their
 * stored base64 text. The base64 parsers must reject texts of the wrong size with fixed messages.
 * signFeed must add a signing block that splitSignedFeed can remove again, even when an item
 * quotes such a block.
 */
#include "signing/EdDSA.h"
#include "signing/FeedSignature.h"
#include "support/TestEnvironment.h"

#include <QtTest>

using namespace tw;
using namespace tw::eddsa;

namespace {

// Presents a QByteArray's data as the unsigned bytes the signing functions take. The pointer is
// valid only while data lives unchanged.
const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

} // namespace

class TestEdDSA : public QObject
{
    Q_OBJECT

private slots:
    void signsAndVerifiesTheRfcVector();
    void generatedKeysRoundTripThroughTheirStoredText();
    void publicTextsAreChecked_data();
    void publicTextsAreChecked();
    void aQuotedSigningBlockIsTheFeedsOwnText();
};

void TestEdDSA::signsAndVerifiesTheRfcVector()
{
    // RFC 8032, section 7.1, test 2.
    const QByteArray seed =
        QByteArray::fromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
    const QByteArray message = QByteArray::fromHex("72");
    const QByteArray expected =
        QByteArray::fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    // The stored secret is the base64 text of the 32-byte seed. A key loaded from it must derive
    // the fixed public key checked next.
    const auto key = SigningKey::fromStoredSecret(QString::fromLatin1(seed.toBase64()));
    QVERIFY2(key, qPrintable(key.errorDescription()));
    QCOMPARE(key->publicKey().toHex(),
             QByteArray("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"));
    // sign returns a result that may fail, so it is checked before the bytes are compared.
    const auto signature = key->sign(bytes(message), size_t(message.size()));
    QVERIFY(signature);
    QCOMPARE(*signature, expected);

    // A client holds only the public key.
    const auto publicKey = publicKeyFromBase64(key->publicKeyBase64());
    QVERIFY(publicKey);
    QVERIFY(verify(bytes(message), size_t(message.size()), *signature, *publicKey));
    // A different one-byte message must fail with the same signature and key.
    QVERIFY(!verify(bytes("\x73"), 1, *signature, *publicKey));
    QByteArray tampered = *signature;
    // Flipping the lowest bit of byte 10 alone must be enough to make verification fail.
    tampered[10] = char(tampered[10] ^ 1);
    QVERIFY(!verify(bytes(message), size_t(message.size()), tampered, *publicKey));
}

void TestEdDSA::generatedKeysRoundTripThroughTheirStoredText()
{
    const SigningKey first = SigningKey::generate();
    const SigningKey second = SigningKey::generate();
    QVERIFY(first.publicKey() != second.publicKey());
    QVERIFY(!first.isLegacy());

    const SecretBytes stored = first.storedSecret();
    // The 44 characters include the padding.
    QCOMPARE(stored.size(), size_t(44)); // base64 of 32 bytes
    const auto reloaded = SigningKey::fromStoredSecret(stored.view());
    QVERIFY(reloaded);
    QCOMPARE(reloaded->publicKey(), first.publicKey());
}

// Each row gives a text, whether to parse it as a public key (true) or as a signature (false), and
// the expected error text. An empty error means the parse succeeds.
void TestEdDSA::publicTextsAreChecked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asPublicKey");
    QTest::addColumn<QString>("error");
    const QString keyError =
        QStringLiteral("The public key is not a base64-encoded 32-byte EdDSA public key.");
    const QString signatureError =
        QStringLiteral("The signature is not a base64-encoded 64-byte EdDSA signature.");
    QTest::newRow("key too short") << QStringLiteral("c2hvcnQ=") << true << keyError;
    QTest::newRow("key not base64") << QStringLiteral("not base64!") << true << keyError;
    // 64 bytes is a valid signature size but not a key size, and the next row swaps the two. This
    // shows each parser checks its own size, not merely a known one.
    QTest::newRow("key of signature size")
        << QString::fromLatin1(QByteArray(64, 'x').toBase64()) << true << keyError;
    QTest::newRow("signature of key size")
        << QString::fromLatin1(QByteArray(32, 'x').toBase64()) << false << signatureError;
    // Blanks and a newline around a valid key are accepted, so the error is empty.
    QTest::newRow("key with blanks around")
        << QStringLiteral("  ") + QString::fromLatin1(QByteArray(32, 'x').toBase64()) + QStringLiteral("\n")
        << true << QString();
}

void TestEdDSA::publicTextsAreChecked()
{
    QFETCH(QString, text);
    QFETCH(bool, asPublicKey);
    QFETCH(QString, error);
    // Only errorDescription is compared, so a successful parse must report an empty text.
    const auto parsed = asPublicKey ? publicKeyFromBase64(text) : signatureFromBase64(text);
    QCOMPARE(parsed.errorDescription(), error);
}

TW_TEST_GUILESS_MAIN(TestEdDSA)
// An item's notes may quote a signing block; only the block that ends the file is one. Signing
// keeps every item, and signing again replaces only the real block.
void TestEdDSA::aQuotedSigningBlockIsTheFeedsOwnText()
{
    // The first item's notes contain text shaped like a signing block. It sits inside CDATA in the
    // middle of the feed, not at its end.
    const QByteArray feed =
        "<?xml version=\"1.0\"?>\n<rss><channel>\n"
        "<item><title>3</title><description><![CDATA[Our feeds end in\n"
        "<!-- sparkle-signatures:\nedSignature: x\nlength: 1\n-->\n]]></description></item>\n"
        "<item><title>2</title></item>\n<item><title>1</title></item>\n</channel></rss>\n";
    const SigningKey key = SigningKey::generate();
    const auto signedOnce = signFeed(feed, key);
    QVERIFY(signedOnce);
    // Signing only appends: the original bytes stay an unchanged prefix.
    QVERIFY(signedOnce->startsWith(feed));
    QCOMPARE(splitSignedFeed(*signedOnce).content, feed);
    QVERIFY(verifyFeed(*signedOnce, key.publicKey()));

    // Signing an already signed feed must replace its block rather than stack a second one, and
    // the content must still come out as the original feed.
    const auto signedTwice = signFeed(*signedOnce, key);
    QVERIFY(signedTwice);
    QCOMPARE(splitSignedFeed(*signedTwice).content, feed);
    QCOMPARE(signedTwice->count("<!-- sparkle-signatures:"), 2); // the quoted one and one block
    QVERIFY(verifyFeed(*signedTwice, key.publicKey()));
}

#include "tst_EdDSA.moc"
