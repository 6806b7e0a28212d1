#pragma once

#include <QObject>
#include <QString>

// The process's default notification center: named notices without an object, delivered synchronously to
// whoever listens on the posting thread.
class NotificationCenter : public QObject {
    Q_OBJECT

public:
    static NotificationCenter& defaultCenter();
    void post(const QString& name) { emit posted(name); }

signals:
    void posted(const QString& name);

private:
    NotificationCenter() = default;
};
