#pragma once

#include <QString>

#include <exception>
#include <string>

// The one user-facing error of the system: a finished Simplified Chinese sentence shown verbatim.
class Failure : public std::exception {
public:
    explicit Failure(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}

    const QString& errorDescription() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};
