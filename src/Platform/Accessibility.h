#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace Platform {

// What a backend keeps for one element. Two impls name the same element when same() says so.
class ElementImpl {
public:
    virtual ~ElementImpl() = default;
    virtual bool same(const ElementImpl& other) const = 0;
};

}  // namespace Platform

// An accessibility element handle with identity equality. An empty handle names nothing; a handle whose
// element has gone stays valid and reads as absent.
class AXUIElementRef {
public:
    AXUIElementRef() = default;
    explicit AXUIElementRef(std::shared_ptr<const Platform::ElementImpl> impl) : impl_(std::move(impl)) {}

    explicit operator bool() const { return impl_ != nullptr; }
    bool operator==(const AXUIElementRef& other) const {
        if (!impl_ || !other.impl_) return !impl_ && !other.impl_;
        return impl_ == other.impl_ || impl_->same(*other.impl_);
    }

    template <class T>
    const T* as() const { return dynamic_cast<const T*>(impl_.get()); }

private:
    std::shared_ptr<const Platform::ElementImpl> impl_;
};

// A text range ("AXSelectedTextRange"), in UTF-16 code units.
struct AXTextRange {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const AXTextRange&) const = default;
};

// One attribute value. Positions are QPointF, sizes QSizeF, lists of elements a vector.
using AXValue = std::variant<bool, qint64, double, QString, QPointF, QSizeF, QUrl, AXTextRange, AXUIElementRef,
                             std::vector<AXUIElementRef>>;

namespace Platform {

// Detaches its observer when destroyed.
class AXObservation {
public:
    virtual ~AXObservation() = default;
};

// How a request for an action ended.
enum class ActionOutcome {
    done,        // carried out
    refused,     // refused, failed, or never sent: nothing happens
    unanswered,  // sent, and no answer came in time: the application may still carry it out once it answers
};

// Answers attribute reads of one walk from a bulk prefetch. Reads made while it lives may be served from
// it; everything else goes to the application.
class SnapshotScope {
public:
    virtual ~SnapshotScope() = default;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;

    // The process may use the accessibility interface.
    virtual bool trusted() = 0;
    // The desktop session's message bus, through which the accessibility interface is found and switched
    // on, cannot be reached: the interface is unusable for that reason, not for a missing grant.
    virtual bool sessionBusLost() { return false; }

    virtual AXUIElementRef application(std::int32_t pid) = 0;
    virtual AXUIElementRef systemWide() = 0;

    // The attribute's value; nullopt when the read fails, the attribute is absent or the element is gone.
    virtual std::optional<AXValue> copy(const AXUIElementRef& element, const QString& attribute) = 0;
    // Writes an attribute; false when the write is refused or fails.
    virtual bool set(const AXUIElementRef& element, const QString& attribute, const AXValue& value) = 0;
    // Whether the attribute can be written; nullopt when the query itself fails.
    virtual std::optional<bool> settable(const AXUIElementRef& element, const QString& attribute) = 0;
    // Performs an action ("AXPress", "AXRaise").
    virtual ActionOutcome perform(const AXUIElementRef& element, const QString& action) = 0;

    // The element at a global point, hit-tested from `root` (the system-wide element or an application);
    // empty when the call fails or finds nothing.
    virtual AXUIElementRef elementAt(const AXUIElementRef& root, float x, float y) = 0;

    // Messaging timeout for calls on `element`; 0 restores the default.
    virtual void setTimeout(const AXUIElementRef& element, double seconds) = 0;

    // Observes `notifications` ("AXFocusedWindowChanged", "AXFocusedUIElementChanged") of one application;
    // `changed` runs on the main thread. nullptr when the observer cannot be made.
    virtual std::unique_ptr<AXObservation> observe(std::int32_t pid, const AXUIElementRef& application,
                                                   const std::vector<QString>& notifications,
                                                   std::function<void()> changed) = 0;

    // False while the application serving `element` does not answer: a call to it found no answer within
    // its timeout and it has not answered since. Its reads then fail at once, so a snapshot of its window
    // read nothing and proves nothing.
    virtual bool answering(const AXUIElementRef& element) {
        (void)element;
        return true;
    }
    // Starts a walk of `window`'s tree; a backend may prefetch it in bulk. In a browser's window
    // (`browser`) the walk reads no more than the role and children of what lies outside its pages.
    // nullptr when the backend does not prefetch.
    virtual std::unique_ptr<SnapshotScope> beginSnapshot(const AXUIElementRef& window, bool browser) {
        (void)window;
        (void)browser;
        return nullptr;
    }
    std::unique_ptr<SnapshotScope> beginSnapshot(const AXUIElementRef& window) { return beginSnapshot(window, false); }
};

}  // namespace Platform
