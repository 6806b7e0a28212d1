#pragma once

// The outside projects the About page credits, with their licence notices.

#include <QString>

#include <vector>

struct OpenSourceCredit {
    QString id;
    QString name;     // display name
    QString repo;     // owner/project
    QString license;  // the licence's name
    QString note;     // what this program uses the project for
    QString text;     // the full licence notice

    bool operator==(const OpenSourceCredit&) const = default;
};

// The three credited projects, each MIT-licensed and linked into this program; in display order.
const std::vector<OpenSourceCredit>& credits();
