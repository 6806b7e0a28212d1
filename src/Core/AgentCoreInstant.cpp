// The fast-path branch of a run: one routed call, carried out without any model request.

#include "Core/ActionEngine.h"
#include "Core/AgentCore.h"
#include "Core/Failure.h"
#include "Core/RunTelemetry.h"
#include "Core/SafetyEngine.h"
#include "Core/Task.h"

void AgentCore::instant(const std::vector<Call>& calls, ActionEngine& engine, Metrics& metrics) {
    for (size_t index = 0; index < calls.size(); ++index) {
        const Call& call = calls[index];
        const int step = static_cast<int>(index) + 1;
        checkCancellation();
        SafetyEngine::check(call);
        const QString tool = rawValue(call.tool);
        log(QStringLiteral("快路径 · ") + tool + QStringLiteral("（零模型请求）"));

        if (!readOnly(call.tool) && options_.mode == RunMode::dryRun) {
            log(QStringLiteral("预演模式 · 跳过实际执行 ") + tool);
            if (telemetry_)
                telemetry_->record(QStringLiteral("instant_dry_run"), {{"step", step}, {"tool", tool.toStdString()}});
            visual(VisualEvent::status(QStringLiteral("预演完成（未执行真实操作）"), QStringLiteral("快路径已跳过 ") + tool));
            return;
        }
        if (!readOnly(call.tool) && options_.mode == RunMode::guide) {
            log(QStringLiteral("仅引导模式 · 已阻止副作用操作 ") + tool);
            if (telemetry_)
                telemetry_->record(QStringLiteral("instant_guide_blocked"),
                                   {{"step", step}, {"tool", tool.toStdString()}});
            visual(VisualEvent::status(QStringLiteral("引导结束（未执行真实操作）"), QStringLiteral("已阻止 ") + tool));
            return;
        }

        double start = 0;
        QString result;
        if (call.tool == Tool::clear_marks) {
            start = tick();
            visual(VisualEvent::clear());
        } else {
            requireAccessibility(call.tool);
            const SceneState scene = snapshot(true);
            if (scene.sensitive)
                throw Failure(QStringLiteral("窗口包含") + sensitiveReason(scene) + QStringLiteral("，已停止快路径操作"));
            if (SafetyEngine::confirmation(call) &&
                !approve(scene.summary() + QStringLiteral("\n快路径 · ") + tool + u'\n' + argumentLines(call) +
                          QStringLiteral("\n请核对目标并确认执行。"))) {
                checkCancellation();
                log(QStringLiteral("未授权或等待超时，跳过快路径操作 ") + tool);
                visual(VisualEvent::status(QStringLiteral("已跳过"), QStringLiteral("未授权或等待超时")));
                return;
            }
            start = tick();
            result = bounded(options_.limits.actionSeconds, [&] { return engine.perform(call, scene); });
            requireForeground(call, snapshot(false), scene.pid, true);
        }

        const qint64 ms = elapsedMS(start, tick());
        metrics.toolMS += static_cast<int>(ms);
        report(metrics);
        if (call.tool == Tool::clear_marks)
            log(QStringLiteral("✓ 标记已清除 · ") + QString::number(ms) + QStringLiteral(" ms"));
        else
            log(QStringLiteral("✓ ") + result + QStringLiteral(" · ") + QString::number(ms) + QStringLiteral(" ms"));
        if (telemetry_)
            telemetry_->record(QStringLiteral("instant_ok"),
                               {{"step", step}, {"tool", tool.toStdString()}, {"ms", ms}});
    }
    visual(VisualEvent::status(QStringLiteral("快路径 · 已完成"), QStringLiteral("零模型请求直达完成")));
}
