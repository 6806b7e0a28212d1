#include "App/HUD/HUDViewModel.h"

namespace {

template <typename T>
void assign(HUDViewModel& model, T& field, const T& value) {
    field = value;
    emit model.changed();
}

}  // namespace

void HUDViewModel::setInput(const QString& text) { assign(*this, input_, text); }
void HUDViewModel::setListening(bool on) { assign(*this, listening_, on); }
void HUDViewModel::setMode(RunMode mode) { assign(*this, mode_, mode); }
void HUDViewModel::setRunning(bool on) { assign(*this, running_, on); }
void HUDViewModel::setStatus(const QString& text) { assign(*this, status_, text); }
void HUDViewModel::setLogs(const QStringList& lines) { assign(*this, logs_, lines); }
void HUDViewModel::setManualAnnotate(bool on) { assign(*this, manualAnnotate_, on); }
void HUDViewModel::setLogsExpanded(bool on) { assign(*this, logsExpanded_, on); }
void HUDViewModel::setExpandedWidth(bool on) { assign(*this, expandedWidth_, on); }

void HUDViewModel::submit() {
    if (running_) {
        onStop();
        return;
    }
    const QString goal = input_.trimmed();
    if (goal.isEmpty()) return;
    setManual(false);
    onRun(goal, mode_);
}

void HUDViewModel::setManual(bool on) {
    if (on == manualAnnotate_) return;
    setManualAnnotate(on);
    onManualAnnotate(on);
}
