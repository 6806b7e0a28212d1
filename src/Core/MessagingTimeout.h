#pragma once

// Accessibility reads that may hang (focus, parents, hit-test results, a whole window walk) run under a
// 3-second messaging timeout on their element, reset to the default however the read ends.

#include "Platform/Accessibility.h"

#include <utility>

class MessagingTimeout {
public:
    static constexpr double seconds = 3.0;

    MessagingTimeout(Platform::Accessibility& ax, AXUIElementRef element) : ax_(ax), element_(std::move(element)) {
        ax_.setTimeout(element_, seconds);
    }
    ~MessagingTimeout() { ax_.setTimeout(element_, 0); }
    MessagingTimeout(const MessagingTimeout&) = delete;
    MessagingTimeout& operator=(const MessagingTimeout&) = delete;

private:
    Platform::Accessibility& ax_;
    AXUIElementRef element_;
};

// `read()` under the timeout on `element`.
template <class Read>
auto patiently(Platform::Accessibility& ax, const AXUIElementRef& element, Read read) {
    const MessagingTimeout timeout(ax, element);
    return read();
}
