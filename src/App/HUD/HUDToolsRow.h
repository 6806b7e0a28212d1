#pragma once

// The command bar's tools row: mode, annotation, clear marks, log, settings.

#include "App/HUD/Frost.h"

class GlyphButton;

namespace HUDParts {

class ModePicker;

class ToolsRow : public FrostCard {
public:
    ToolsRow(Platform::Appearance& appearance, QWidget* parent);

    ModePicker* picker;
    GlyphButton* annotate;
    GlyphButton* clear;
    GlyphButton* log;
    GlyphButton* settings;
};

}  // namespace HUDParts
