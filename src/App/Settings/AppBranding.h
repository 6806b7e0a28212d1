#pragma once

// The application's identity as the About page and the About window show it.

#include <QIcon>
#include <QString>

#include <optional>

namespace AppBranding {

inline const QString displayName = QStringLiteral("Talvorin");
inline const QString nameNote = QStringLiteral("A desktop agent that works in your applications one verified step at a time.");
inline const QString versionDisplay = QStringLiteral("V1.0 alpha");
inline const QString licenseStatus = QStringLiteral("本程序的许可证尚未声明");

// The build the program was stamped with when it was built; none when the build stamped none.
std::optional<QString> buildVersion();

// The application's icon: the one the application set, else the drawn mark.
QIcon icon();

}  // namespace AppBranding
