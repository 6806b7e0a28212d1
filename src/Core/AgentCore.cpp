#include "Core/AgentCore.h"

#include "Core/ActionEngine.h"
#include "Core/AppCatalog.h"
#include "Core/Failure.h"
#include "Core/HealthTexts.h"
#include "Core/InstantRouter.h"
#include "Core/RunTelemetry.h"
#include "Core/SafetyEngine.h"
#include "Core/Task.h"
#include "Core/Text.h"
#include "Platform/Accessibility.h"
#include "Platform/Applications.h"
#include "Platform/Services.h"

#include <exception>
#include <limits>
#include <optional>

namespace {

// A decimal integer with an optional sign, as the finish rule reads its "step" argument.
std::optional<qint64> signedDecimal(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == text.size()) return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
        const int d = text[i].unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return negative ? -value : value;
}

std::optional<int> integer(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool isRetriedModelOutput(const QString& sentence) {
    return sentence == QStringLiteral("未收到完整工具调用") || sentence == QStringLiteral("模型未提供操作目的或验收条件") ||
           sentence == QStringLiteral("参数不完整或多余");
}

}  // namespace

AgentCore::AgentCore(std::shared_ptr<Planner> planner, Callbacks callbacks, Options options,
                     std::shared_ptr<RunTelemetry> telemetry)
    : planner_(std::move(planner)),
      callbacks_(std::move(callbacks)),
      options_(options),
      telemetry_(std::move(telemetry)) {
    if (!callbacks_.log) callbacks_.log = [](const QString&) {};
    if (!callbacks_.report) callbacks_.report = [](const Metrics&) {};
    if (!callbacks_.approve) callbacks_.approve = [](const QString&) { return false; };
    if (!callbacks_.visual) callbacks_.visual = [](const VisualEvent&) {};
}

AgentCore::~AgentCore() = default;

const std::set<Tool>& AgentCore::accessibilityExemptTools() {
    static const std::set<Tool> tools = {Tool::open_app, Tool::activate_app, Tool::get_active_window,
                                         Tool::wait,     Tool::mark_screen,  Tool::clear_marks};
    return tools;
}

const std::set<Tool>& AgentCore::appSwitchTools() {
    static const std::set<Tool> tools = {Tool::open_app, Tool::activate_app};
    return tools;
}

SceneState AgentCore::snapshot(bool tree) {
    return observe_ ? observe_(perception_, tree) : perception_.snapshot(tree);
}

QString AgentCore::sensitiveReason(const SceneState& scene) {
    return scene.sensitiveReason.isEmpty() ? QStringLiteral("可能敏感的控件") : scene.sensitiveReason;
}

QString AgentCore::argumentLines(const Call& call) {
    QStringList lines;
    for (const auto& [key, value] : call.args) lines << key + QStringLiteral(" = ") + value;  // the map keeps keys sorted
    return lines.join(u'\n');
}

void AgentCore::requireAccessibility(Tool tool) {
    if (accessibilityExemptTools().count(tool)) return;
    const Platform::Services& services = Platform::services();
    // Asked afresh every time: the grant can be withdrawn during a run.
    if (!services.accessibility || !services.accessibility->trusted())
        throw Failure(accessibilityUnusable(services, QStringLiteral("当前应用未获辅助功能权限，请到系统权限授权此副本")));
}

void AgentCore::requireForeground(const Call& call, const SceneState& after, std::int32_t pid, bool readOnlyExempt) {
    if (appSwitchTools().count(call.tool)) {
        const auto bundle = Apps::id(call[QStringLiteral("app")]);
        if (!bundle || *bundle != after.bundle) throw Failure(QStringLiteral("前台应用已改变"));
        return;
    }
    if (readOnlyExempt && readOnly(call.tool)) return;
    if (after.pid != pid) throw Failure(QStringLiteral("执行时前台已改变"));
}

void AgentCore::visual(const VisualEvent& event) const {
    VisualEvent shown = event;
    if (auto* status = std::get_if<VisualEvent::Status>(&shown.value)) {
        status->heading = redaction_(status->heading);
        status->detail = redaction_(status->detail);
    } else if (auto* mark = std::get_if<VisualEvent::Mark>(&shown.value)) {
        if (const auto label = mark->call.args.find(QStringLiteral("label")); label != mark->call.args.end())
            label->second = redaction_(label->second);
    }
    callbacks_.visual(shown);
}

void AgentCore::run(const QString& goal) {
    redaction_ = Redaction(planner_->secrets());
    const double start = tick();
    Metrics metrics;
    const auto bookkeeping = [&] {
        metrics.totalMS = static_cast<int>(elapsedMS(start, tick()));
        report(metrics);
    };
    try {
        if (goal.isEmpty() || Text::characterCount(goal) > 1000 || SafetyEngine::privateText(goal) || SafetyEngine::risky(goal))
            throw Failure(QStringLiteral("已拦截敏感指令或超长内容"));
        if (telemetry_)
            telemetry_->record(QStringLiteral("start"), {{"goal", redaction_(goal).toStdString()},
                                                         {"mode", rawValue(options_.mode).toStdString()}});
        ActionEngine engine(perception_, Platform::services());
        std::optional<std::vector<Call>> routed;
        if (options_.instantRouting) routed = InstantRouter::match(goal);
        if (routed && !routed->empty())
            instant(*routed, engine, metrics);
        else
            steps(goal, engine, metrics);
    } catch (...) {
        bookkeeping();
        // A stop makes the reads in flight come back empty: whatever they then failed, the user stopped the run.
        if (isCancelled()) throw Cancelled();
        try {
            throw;
        } catch (const Failure& failure) {
            throw Failure(redaction_(failure.errorDescription()));
        }
    }
    bookkeeping();
}

void AgentCore::StepState::advance(int limit) {
    if (number == limit) throw Failure(QStringLiteral("超过 60 步上限"));
    ++number;
}

QString AgentCore::failureSentence(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure.errorDescription();
    } catch (...) {
        return QStringLiteral("系统操作失败");
    }
}

void AgentCore::steps(const QString& goal, ActionEngine& engine, Metrics& metrics) {
    StepState state;
    for (;;) {
        checkCancellation();
        const SceneState scene = snapshot(true);
        if (scene.sensitive)
            throw Failure(QStringLiteral("窗口包含") + sensitiveReason(scene) + QStringLiteral("，未将其发送到云端"));
        if (state.foreground && scene.pid != *state.foreground)
            throw Failure(QStringLiteral("前台应用已改变，停止任务"));

        const QString heading =
            QStringLiteral("第 ") + QString::number(state.number) + QStringLiteral(" 步 · ") + planner_->displayName();
        log(heading + QStringLiteral(" 正在决策"));
        visual(VisualEvent::status(heading, QStringLiteral("正在分析当前状态")));

        const std::optional<Decision> decision = decide(goal, scene, state, metrics);
        if (!decision) {
            state.advance(options_.limits.steps);
            ++state.malformed;
            continue;
        }

        report(metrics);
        checkCancellation();
        const Call& call = decision->call;
        SafetyEngine::check(call);
        log(QStringLiteral("目的 · ") + decision->purpose + QStringLiteral("\n预期 · ") + decision->expected);
        visual(VisualEvent::status(heading + QStringLiteral(" · ") + rawValue(call.tool),
                                   decision->purpose + QStringLiteral(" → ") + decision->expected));

        if (call.tool == Tool::report_blocked)
            throw Failure(QStringLiteral("模型报告阻碍 · ") + call[QStringLiteral("problem")]);
        if (call.tool == Tool::finish_task) {
            finish(call, scene, state.history);
            return;
        }

        state.repeats = state.lastCall && *state.lastCall == call ? state.repeats + 1 : 1;
        if (state.repeats > 3) throw Failure(QStringLiteral("检测到重复操作"));

        if (gate(call, scene, state.history)) execute(call, scene, heading, state, engine, metrics);

        state.advance(options_.limits.steps);
        state.lastCall = call;
        state.malformed = 0;
    }
}

std::optional<Decision> AgentCore::decide(const QString& goal, const SceneState& scene, StepState& state,
                                          Metrics& metrics) {
    try {
        return planner_->next(goal, scene, state.history, metrics);
    } catch (const Failure& failure) {
        checkCancellation();
        if (!isRetriedModelOutput(failure.errorDescription()) || state.malformed >= 2) throw;
        log(QStringLiteral("未执行 · ") + failure.errorDescription() + QStringLiteral("，请模型重新决策"));
        return std::nullopt;
    } catch (...) {
        checkCancellation();
        throw;
    }
}

void AgentCore::execute(const Call& call, const SceneState& scene, const QString& heading, StepState& state,
                        ActionEngine& engine, Metrics& metrics) {
    checkCancellation();
    const SceneState second = snapshot(true);
    if (second.pid != scene.pid || second.window != scene.window || second.sensitive)
        throw Failure(QStringLiteral("决策期间窗口或安全状态改变"));
    if (!readOnly(call.tool) && !appSwitchTools().count(call.tool) && second.page != scene.page)
        throw Failure(QStringLiteral("决策期间页面已改变，已停止操作"));

    log(QStringLiteral("执行 · ") + rawValue(call.tool));
    const double actionStart = tick();
    const auto record = [&](bool ok, const QString& message) {
        const qint64 ms = elapsedMS(actionStart, tick());
        metrics.toolMS += static_cast<int>(ms);
        state.history.push_back({call.tool, ok, message, ms, false});
        return ms;
    };
    try {
        const QString result = bounded(options_.limits.actionSeconds, [&] { return act(call, second, engine); });
        checkCancellation();
        const SceneState after = snapshot(false);
        requireForeground(call, after, scene.pid, false);

        const qint64 ms = record(true, result);
        // The success ends the series of failures before its banner, which still belongs to the guarded
        // action: a banner that fails is the first failure after the success.
        state.failures = 0;
        log(QStringLiteral("✓ ") + result + QStringLiteral(" · ") + QString::number(ms) + QStringLiteral(" ms"));
        report(metrics);
        visual(VisualEvent::status(heading + QStringLiteral(" · 已执行"),
                                   call.tool == Tool::capture_screen ? QStringLiteral("本机识别完成") : result));
        state.foreground = after.pid;
    } catch (...) {
        checkCancellation();
        const std::exception_ptr error = std::current_exception();
        const QString message = failureSentence(error);
        const qint64 ms = record(false, message);
        log(QStringLiteral("× ") + message + QStringLiteral(" · ") + QString::number(ms) + QStringLiteral(" ms"));
        report(metrics);
        if (state.failures + 1 > 2 || !readOnly(call.tool)) std::rethrow_exception(error);
        ++state.failures;
        log(QStringLiteral("交由 DeepSeek 根据失败结果重新判断"));
    }
}

bool AgentCore::gate(const Call& call, const SceneState& scene, std::vector<ResultRecord>& history) {
    const QString tool = rawValue(call.tool);
    if (!readOnly(call.tool) && options_.mode == RunMode::dryRun) {
        log(QStringLiteral("预演模式 · 跳过执行 ") + tool);
        history.push_back({call.tool, true, QStringLiteral("预演已跳过"), 0, true});
        return false;
    }
    if (!readOnly(call.tool) && options_.mode == RunMode::guide) {
        log(QStringLiteral("仅引导模式 · 跳过执行 ") + tool);
        history.push_back({call.tool, true, QStringLiteral("仅引导已跳过"), 0, true});
        return false;
    }
    requireAccessibility(call.tool);
    if (SafetyEngine::confirmation(call) &&
        !approve(scene.summary() + u'\n' + tool + u'\n' + argumentLines(call) +
                  QStringLiteral("\n请核对目标，点击或回车可能提交数据。"))) {
        checkCancellation();  // a stop answers the approval with a refusal the user never gave
        log(QStringLiteral("未授权或等待超时，已跳过 ") + tool);
        history.push_back({call.tool, false, QStringLiteral("未授权或等待超时，已跳过"), 0, true});
        return false;
    }
    return true;
}

QString AgentCore::act(const Call& call, const SceneState& scene, ActionEngine& engine) {
    std::optional<QPointF> point;
    switch (call.tool) {
    case Tool::find_element:
    case Tool::click_element:
    case Tool::type_text: {
        const Node& node =
            scene.locate(call[QStringLiteral("target")], call.tool == Tool::type_text, call.tool == Tool::click_element);
        if (node.rect) point = node.rect->center();
        break;
    }
    case Tool::click_coordinate:
    case Tool::move_mouse: {
        const auto x = integer(call[QStringLiteral("x")]);
        const auto y = integer(call[QStringLiteral("y")]);
        if (x && y) point = QPointF(*x, *y);
        break;
    }
    case Tool::press_key:
    case Tool::scroll:
        for (const Node& node : scene.nodes) {
            if (!node.focus) continue;
            if (node.rect) point = node.rect->center();
            break;
        }
        break;
    case Tool::mark_screen:
        visual(VisualEvent::mark(call));
        return QStringLiteral("已绘制 ") + call[QStringLiteral("style")] + QStringLiteral(" · ") +
               call[QStringLiteral("label")];
    case Tool::clear_marks:
        visual(VisualEvent::clear());
        return QStringLiteral("标记已清除");
    default:
        break;
    }
    if (point) {
        visual(VisualEvent::pointer(*point, call.tool));
        checkCancellation();
    }
    return engine.perform(call, scene);
}

void AgentCore::finish(const Call& call, const SceneState& scene, const std::vector<ResultRecord>& history) {
    const auto n = signedDecimal(call[QStringLiteral("step")]);
    const bool cited = n && *n >= 1 && *n <= static_cast<qint64>(history.size());
    const ResultRecord* record = cited ? &history[static_cast<size_t>(*n - 1)] : nullptr;
    if (!record || !record->ok || record->tool == Tool::wait || !history.back().ok)
        throw Failure(QStringLiteral("完成依据未指向成功步骤"));
    if (options_.mode == RunMode::drive && record->simulated) throw Failure(QStringLiteral("完成依据不能引用未执行的预演步骤"));

    Platform::Workspace* workspace = Platform::services().workspace;
    const auto front = workspace ? workspace->frontmost() : std::nullopt;
    if (!front || front->pid != scene.pid) throw Failure(QStringLiteral("最终检查时前台已改变"));

    const QString evidence = call[QStringLiteral("evidence")];
    const QString citation = QStringLiteral("（记录 ") + QString::number(*n) + QStringLiteral("）");
    if (record->simulated) {
        const QString end = options_.mode == RunMode::dryRun ? QStringLiteral("预演结束（未执行真实操作）")
                                                      : QStringLiteral("引导结束（未执行真实操作）");
        log(end + QStringLiteral(" · ") + evidence + citation);
        visual(VisualEvent::status(end, evidence));
    } else {
        log(planner_->displayName() + QStringLiteral(" 判断完成 · ") + evidence + citation);
        visual(VisualEvent::status(planner_->displayName() + QStringLiteral(" · 已完成"), evidence));
    }
}
