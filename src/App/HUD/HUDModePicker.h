#pragma once

// The run mode's three segments: Drive, Guide and Dry-run.

#include "Core/Tool.h"

#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace HUDParts {

class ModePicker : public QWidget {
public:
    std::function<void(RunMode)> picked;

    explicit ModePicker(QWidget* parent);

    void show(RunMode mode);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    class Segment;
    std::vector<std::pair<RunMode, Segment*>> segments_;
};

}  // namespace HUDParts
