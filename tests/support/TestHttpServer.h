#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace tw::test {

// A real HTTP/1.1 server on 127.0.0.1 for tests, run by the test thread's event loop.
// Each path answers with a configured response; every request's headers are recorded.
class TestHttpServer final : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        int status = 200;
        QByteArray reason = "OK";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        qint64 bodyBytesSent = -1; // send only this many body bytes, then close (Content-Length stays whole)
        bool stall = false;        // with bodyBytesSent: keep the connection open instead of closing it
        int dripIntervalMs = 0;    // > 0: send one byte per interval (the body, or with dripHead everything)
        bool dripHead = false;
    };

    // Plain HTTP, or HTTPS with a fresh self-signed certificate for 127.0.0.1.
    explicit TestHttpServer(bool tls = false, QObject *parent = nullptr);
    ~TestHttpServer() override;

    bool isListening() const;
    QUrl url(const QString &path) const;
    void setResponse(const QString &path, const Response &response) { m_responses.insert(path, response); }

    // The server's self-signed certificate (TLS only), for tests that choose to trust it.
    QSslCertificate certificate() const { return m_certificate; }

    // Emitted once a response has been sent (whole, cut short or stalled).
    Q_SIGNAL void responded(const QString &path);

    // Raw request heads received so far ("GET /x HTTP/1.1\r\nHeader: value...").
    const QList<QByteArray> &requests() const { return m_requests; }

private:
    void serve(QTcpSocket *socket);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QSslCertificate m_certificate;
    QHash<QString, Response> m_responses;
    QList<QByteArray> m_requests;
};

} // namespace tw::test
