#pragma once
// One Quillbox per user and data folder. The first instance listens on a local socket named
// after the recorder model and the data folder; a second start finds it, asks it to bring its
// main window to the front, and ends without touching any folder or the card.

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace qbox::gui {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `dataFolder` tells instances apart (tests run side by side with their own QUILLBOX_HOME).
    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // DoInstanceExist: true when another instance runs (it has been asked to come to the
    // front); false when this process is now the one instance and listens for later starts.
    bool DoInstanceExist();
    const QString& serverName() const { return name_; }

signals:
    // A later start asked this instance to show its main window.
    void activationRequested();

private:
    bool askRunningInstance();
    QString name_;
    QString lockPath_;
    QLocalServer* server_ = nullptr;
};

}  // namespace qbox::gui
