#pragma once

// The level fill-in of a bulk fetch: what the application's cache did not list, fetched level by level
// below the window as far as the walk gets, then the extras of the elements the walk records.

#include "Platform/Linux/AtSpiPrefetch.h"

namespace Platform::Linux {

class AtSpiAnnounced;
class AtSpiBatch;

// Fetches, level by level below the window and only as far as the walk gets within its limits, what `all`
// lacks or holds as stale, then the extras of the elements the walk records. An element `announced`
// describes as the fill-in reaches it is not asked again. False when the batch ended before every answer
// was in.
bool fillIn(AtSpiBatch& batch, QHash<QByteArray, AtSpiItem>& all, const QByteArray& window, QPoint offset,
            bool windowCoordinates, const AtSpiPrefetch::Limits& limits, AtSpiAnnounced* announced = nullptr);

}  // namespace Platform::Linux
