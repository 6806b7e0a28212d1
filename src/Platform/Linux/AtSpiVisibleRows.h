#pragma once

// The rows of lists whose descendants the toolkit manages, and which of them lie outside the view.

#include "Platform/Linux/AtSpiItem.h"

#include <glib.h>

#include <QSet>

namespace Platform::Linux {

class AtSpiBatch;

// The rows of containers whose descendants the toolkit manages (GTK 3 tree views and lists): most lie
// outside the view and answer their extents with the off-screen placeholder.
bool managedRow(int role);

// Asks for the element's extents into `all` (`offset` added); `answered`, when given, hears of each reply.
void requestExtents(AtSpiBatch& batch, QHash<QByteArray, AtSpiItem>& all, const QByteArray& path, guint32 coordinates,
                    QPoint offset, QSet<QByteArray>* answered = nullptr);

// Finds which rows of each managed container lie outside its view, asking extents only of the rows around
// the visible ones: a hit test at the container's centre gives one row in view, the rows in view are
// contiguous, and the search widens from there (as far as the container's height in rows of the height
// measured first, then doubling) until a row on each side answers "off screen". Every row whose extents
// were asked is in `measured`. The rows returned lie outside the view: the ones not asked, and the ones
// that answered with the placeholder; what they hold lies outside too. A container whose centre hits no
// row of its own keeps all its rows measured the ordinary way.
QSet<QByteArray> hiddenRows(AtSpiBatch& batch, QHash<QByteArray, AtSpiItem>& all,
                            const QHash<QByteArray, std::vector<QByteArray>>& rowsOf, guint32 coordinates,
                            QPoint offset, QSet<QByteArray>& measured);

}  // namespace Platform::Linux
