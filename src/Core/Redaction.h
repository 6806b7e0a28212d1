#pragma once

// What no log line, shown text or error text carries in the clear: the configured API key, wherever it
// occurs, and the secret-looking parts the safety gate knows (SafetyEngine::redactSensitive).

#include <QString>
#include <QStringList>

class Redaction {
public:
    Redaction() = default;
    // `secrets` are replaced wherever they occur; empty ones are ignored.
    explicit Redaction(QStringList secrets);

    // Each secret and each secret-looking part replaced by "[已脱敏]". A text cut short (an error message,
    // say) that ends in the first four or more characters of a secret has that end replaced too.
    QString operator()(const QString& text) const;

private:
    QStringList secrets_;  // longest first, so that a secret inside another never splits it
};
