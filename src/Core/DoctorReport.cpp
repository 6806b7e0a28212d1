#include "Core/DoctorReport.h"

#include <algorithm>

QString DoctorReport::summary() const {
    const auto passed = std::count_if(items.begin(), items.end(), [](const CheckItem& item) { return item.ok; });
    return QString::number(passed) + QStringLiteral("/") + QString::number(items.size()) + QStringLiteral(" 项通过 · ") +
           codeSignSummary;
}
