// Every test finds the program's settings as a new user has them, whatever the tests before it in the
// same desktop session stored: a test that needs settings writes them itself.

#include "e2e/AppSession.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

class FreshSettings : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        // Only in the throwaway desktop (scripts/desktop-session.sh): anywhere else the file is the user's.
        if (!qEnvironmentVariableIsEmpty("TALVORIN_DESKTOP_SESSION")) QFile::remove(e2e::settingsPath());
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettings);
    return true;
}();

}  // namespace
