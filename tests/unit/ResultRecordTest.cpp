#include "Core/ResultRecord.h"

#include <gtest/gtest.h>

TEST(ResultRecord, JSONFormUsesTheToolsRawValueAndRoundTrips) {
    const ResultRecord record{Tool::click_element, true, QStringLiteral("点击后观察到界面变化"), 1234, false};
    const auto json = record.toJSON();
    EXPECT_EQ(json, nlohmann::json::parse(R"({"tool":"click_element","ok":true,
        "message":"点击后观察到界面变化","ms":1234,"simulated":false})"));
    EXPECT_EQ(ResultRecord::fromJSON(json), record);

    const ResultRecord big{Tool::wait, false, QString(), std::int64_t(1) << 40, true};
    EXPECT_EQ(ResultRecord::fromJSON(nlohmann::json::parse(big.toJSON().dump())), big);
}

TEST(ResultRecord, ReadingIgnoresExtraKeys) {
    const auto json = nlohmann::json::parse(
        R"({"tool":"wait","ok":false,"message":"x","ms":-3,"simulated":true,"extra":[1,2]})");
    EXPECT_EQ(ResultRecord::fromJSON(json), (ResultRecord{Tool::wait, false, QStringLiteral("x"), -3, true}));
}

TEST(ResultRecord, ReadingRejectsMissingOrMistypedFields) {
    const auto good = nlohmann::json::parse(R"({"tool":"wait","ok":false,"message":"x","ms":3,"simulated":true})");
    for (const char* key : {"tool", "ok", "message", "ms", "simulated"}) {
        SCOPED_TRACE(key);
        auto json = good;
        json.erase(key);
        EXPECT_THROW(ResultRecord::fromJSON(json), nlohmann::json::exception);
    }
    const std::vector<std::pair<const char*, nlohmann::json>> wrong = {
        {"tool", "Wait"}, {"tool", 3}, {"ok", "true"}, {"message", nullptr}, {"ms", 2.5}, {"ms", "3"},
        {"simulated", 1},
    };
    for (const auto& [key, value] : wrong) {
        SCOPED_TRACE(std::string(key) + "=" + value.dump());
        auto json = good;
        json[key] = value;
        EXPECT_THROW(ResultRecord::fromJSON(json), nlohmann::json::exception);
    }
    EXPECT_THROW(ResultRecord::fromJSON(nlohmann::json::array()), nlohmann::json::exception);
}
