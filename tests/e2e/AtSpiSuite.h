#pragma once

#include "AtSpiDesktop.h"

#include <gtest/gtest.h>

namespace AtSpiTest {

// A suite of tests sharing one backend, each skipped when the desktop cannot run them. `Base` is
// ::testing::Test or a ::testing::TestWithParam.
template <class Base>
class SharedBackend : public Base {
protected:
    static void SetUpTestSuite() { ax = new AtSpiAccessibility; }
    static void TearDownTestSuite() {
        delete ax;
        ax = nullptr;
    }
    void SetUp() override {
        const QString missing = missingDesktop(*ax);
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    }
    static inline AtSpiAccessibility* ax = nullptr;
};

}  // namespace AtSpiTest
