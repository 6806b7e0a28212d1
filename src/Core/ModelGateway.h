#pragma once

// The planner that asks an OpenAI-compatible chat-completions service for each step's one tool call.

#include "Core/HttpExchange.h"
#include "Core/Planner.h"
#include "Core/Provider.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>

class ModelGateway final : public Planner {
public:
    explicit ModelGateway(Config config, std::chrono::milliseconds timeout = std::chrono::seconds(20))
        : config(std::move(config)), timeout(timeout) {}

    QString displayName() const override;
    // The key stored for the base URL, if any.
    QStringList secrets() const override;
    // Throws Failure, TransportError, Cancelled or the JSON writer's and reader's errors; no error text
    // carries the key in the clear.
    Decision next(const QString& goal, const SceneState& scene, const std::vector<ResultRecord>& history,
                  Metrics& metrics) override;

    // The user message's content: the context alone, or the context and the window image.
    static nlohmann::json buildUserContent(const QString& contextJSON, const std::optional<QString>& imageDataURL);
    // The fixed instructions, worded for the installed platform.
    static QString systemPrompt();
    static QString systemPrompt(const QString& platformName, const QString& exampleApps);

    Config config;
    // How long the exchange may stay silent (connecting, awaiting the head, between parts of the body).
    std::chrono::milliseconds timeout;
};
