// Serves one file over HTTP on 127.0.0.1 (any path), streaming it from disk; prints the port.
#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_serve FILE\n");
        return 64;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QTcpServer server;
    // Port 0 lets the system pick a free port. It is printed and flushed at once so a calling
    // script reading the pipe learns it before any client connects.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);

    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, path] {
        QTcpSocket *socket = server.nextPendingConnection();
        auto file = std::make_shared<QFile>(path);
        // The flag is shared across readyRead calls, so the header and body go out once even when
        // a request arrives in several pieces. Later request bytes are read and discarded.
        auto started = std::make_shared<bool>(false);
        const auto pump = [socket, file] {
            // Keep a few MiB queued; refill as the client drains them.
            while (socket->bytesToWrite() < 4 * 1024 * 1024 && !file->atEnd())
                socket->write(file->read(1024 * 1024));
            // The connection is dropped only once the whole file is read and flushed; the
            // disconnected signal then deletes the socket.
            if (file->atEnd() && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, file, started, pump] {
            socket->readAll();
            // If the file cannot be opened, nothing is written back.
            if (*started || !file->open(QIODevice::ReadOnly))
                return;
            *started = true;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                          QByteArray::number(file->size()) + "\r\nConnection: close\r\n\r\n");
            pump();
        });
    });
    return QCoreApplication::exec();
}
