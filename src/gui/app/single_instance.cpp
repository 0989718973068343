#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <unistd.h>

namespace qbox::gui {

namespace {

constexpr char ActivateRequest[] = "activate\n";

QString runtimeFolder() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!QDir::isAbsolutePath(dir) || !QDir(dir).exists()) dir = QDir::tempPath();
    return dir;
}

}  // namespace

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent) : QObject(parent) {
    const QByteArray hash = QCryptographicHash::hash(dataFolder.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    const QString base = QStringLiteral("quillbox-QTX-212-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
    name_ = runtimeFolder() + QLatin1Char('/') + base + QStringLiteral(".sock");
    lockPath_ = runtimeFolder() + QLatin1Char('/') + base + QStringLiteral(".lock");
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::askRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(1000)) return false;
    socket.write(ActivateRequest);
    socket.waitForBytesWritten(1000);
    // Wait for the running instance to read the request and hang up, so it is not lost.
    socket.waitForDisconnected(1000);
    return true;
}

bool SingleInstance::DoInstanceExist() {
    // Two starts at the same moment must not both become the first: the check and the listen
    // happen under one lock.
    QLockFile lock(lockPath_);
    lock.setStaleLockTime(10000);
    lock.tryLock(5000);
    if (askRunningInstance()) return true;

    QLocalServer::removeServer(name_);  // a socket left by a crashed instance
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // Without the socket this instance still runs; later starts just cannot find it.
        qWarning("quillbox: cannot listen for later starts on %s: %s", qPrintable(name_),
                 qPrintable(server_->errorString()));
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->readAll().contains("activate")) emit activationRequested();
                client->disconnectFromServer();
            });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    return false;
}

}  // namespace qbox::gui
