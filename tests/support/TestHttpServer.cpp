#include "TestHttpServer.h"

#include "FakeTool.h"

#include <QDir>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

namespace tw::test {
namespace {

// A throw-away key and certificate made with openssl.
bool makeSelfSignedCertificate(QSslCertificate &certificate, QSslKey &key)
{
    // A fresh UUID-named folder per call keeps the key files of two servers apart. It is removed
    // again below whether or not reading succeeded.
    const QString folder =
        QDir::tempPath() + QStringLiteral("/tls-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(folder);
    QProcess openssl;
    openssl.start(QStringLiteral("/usr/bin/openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), folder + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                   folder + QStringLiteral("/cert.pem"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"), QStringLiteral("1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // Waits with no time limit for openssl to write both files.
    openssl.waitForFinished(-1);
    QFile certFile(folder + QStringLiteral("/cert.pem"));
    QFile keyFile(folder + QStringLiteral("/key.pem"));
    // The && chain opens the files only after openssl has exited with 0.
    const bool ok =
        openssl.exitCode() == 0 && certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly);
    if (ok) {
        certificate = QSslCertificate(&certFile, QSsl::Pem);
        key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
    }
    QDir(folder).removeRecursively();
    // Both objects must also have parsed, so a PEM file that openssl wrote but Qt cannot read
    // still counts as failure.
    return ok && !certificate.isNull() && !key.isNull();
}

} // namespace

TestHttpServer::TestHttpServer(bool tls, QObject *parent) : QObject(parent), m_tls(tls)
{
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        QSslKey key;
        // No TLS server can work without a certificate, so the whole test process stops here.
        if (!makeSelfSignedCertificate(m_certificate, key))
            qFatal("could not make a test certificate");
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(m_certificate);
        configuration.setPrivateKey(key);
        server->setSslConfiguration(configuration);
        // The client refuses the certificate; the server side just sees the handshake fail.
        connect(server.get(), &QSslServer::errorOccurred, this,
                [](QSslSocket *socket, QAbstractSocket::SocketError) { socket->deleteLater(); });
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        // Takes every waiting connection, since one signal may stand for several.
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
    // Port 0 lets the system choose a free port; url() reads it back through serverPort().
    m_server->listen(QHostAddress::LocalHost, 0);
}

TestHttpServer::~TestHttpServer() = default;

bool TestHttpServer::isListening() const
{
    return m_server->isListening();
}

QUrl TestHttpServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server->serverPort());
    url.setPath(path);
    return url;
}

void TestHttpServer::serve(QTcpSocket *socket)
{
    // Shared by the lambda's captures, so bytes arriving over several readyRead calls add up to
    // one head.
    auto head = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
        head->append(socket->readAll());
        // Only the head is awaited; a request body is never read or waited for.
        const qsizetype end = head->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_requests.append(head->left(end));
        // The path is the second space-separated word of the request line, so "GET /feed.xml
        // HTTP/1.1" gives "/feed.xml", with any query included. A request line with no space gives
        // an empty path and so the 404 default.
        const QList<QByteArray> requestLine = head->left(head->indexOf("\r\n")).split(' ');
        const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine.at(1)) : QString();
        head->clear();

        const Response response =
            m_responses.value(path, Response{404, "Not Found", {}, "no such path", -1, false});
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
        // Content-Length always names the whole body, even when bodyBytesSent or a drip sends
        // less, so the client sees a short read rather than a complete reply.
        reply += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n";
        for (const auto &[name, value] : response.headers)
            reply += name + ": " + value + "\r\n";
        reply += "\r\n";
        if (response.dripIntervalMs > 0) {
            // A trickle: never idle long enough for an inactivity timeout, never done.
            auto rest =
                std::make_shared<QByteArray>(response.dripHead ? reply + response.body : response.body);
            // With dripHead the status line and headers trickle too. Otherwise they are written at
            // once and only the body drips.
            if (!response.dripHead)
                socket->write(reply);
            // Parented to the socket, so the timer is deleted with it. Once rest is empty it keeps
            // ticking but writes nothing, and the connection stays open.
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket, rest] {
                if (rest->isEmpty())
                    return;
                socket->write(rest->left(1));
                rest->remove(0, 1);
            });
            timer->start(response.dripIntervalMs);
            emit responded(path);
            return;
        }
        reply += response.bodyBytesSent < 0 ? response.body : response.body.left(response.bodyBytesSent);
        socket->write(reply);
        if (response.bodyBytesSent >= 0) {
            socket->flush();
            // abort() drops the connection straight after the partial body. With stall the socket
            // stays open, so the client waits for bytes that never come.
            if (!response.stall)
                socket->abort();
            emit responded(path);
            return;
        }
        // A whole reply ends with a graceful close after pending data is written, as the
        // Connection: close header announced.
        socket->disconnectFromHost();
        emit responded(path);
    });
}

} // namespace tw::test
