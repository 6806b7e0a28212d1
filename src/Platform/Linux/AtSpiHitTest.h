#pragma once

// The element of a window at a point. Callers hold the libatspi lock.

#include "Platform/Linux/AtSpiGlib.h"

#include <atspi/atspi.h>

#include <QPoint>

namespace Platform::Linux {

// The deepest descendant of `window` that contains `point` (in `type` coordinates); null when none.
// GTK 3 answers the point query only with a direct child, so the search goes down until no deeper child
// contains the point. GTK 4 (`gtk4`) marks only its windows as showing.
GRef<AtspiAccessible> hitTest(AtspiAccessible* window, QPoint point, AtspiCoordType type, bool gtk4);

}  // namespace Platform::Linux
