#pragma once

// An in-memory desktop for deterministic tests: applications with windows and element trees whose
// attributes a test sets and changes, focus, a frontmost application, trust and grant switches, elements
// that refuse actions or vanish, a log of every posted event with the pressed-key state, behaviours a test
// attaches, and a virtual clock whose sleeps advance time at once.

#include "Platform/Accessibility.h"
#include "Platform/Applications.h"
#include "Platform/Clock.h"
#include "Platform/Input.h"
#include "Platform/Screens.h"
#include "Platform/Services.h"
#include "Platform/WindowCapture.h"

#include <QImage>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace Sim {

class Element : public std::enable_shared_from_this<Element> {
public:
    // "AXRole" and every other attribute live in `attributes`; AXChildren, AXParent and AXFocused are derived.
    std::map<QString, AXValue> attributes;
    std::set<QString> settable;     // attributes a write may change ("AXFocused" always may)
    std::set<QString> unreadable;   // attributes whose reads fail
    std::vector<std::shared_ptr<Element>> children;
    std::weak_ptr<Element> parent;
    bool alive = true;
    bool refusesPress = false;
    bool refusesFocus = false;
    bool ignoresWrites = false;     // a write reports success and changes nothing
    bool acceptsTyping = true;      // typed Unicode appends to a string AXValue while focused
    std::int32_t ownerPid = 0;      // set on application and window elements
    std::function<void(Element&)> onPress;
    std::function<void(Element&, const QString& attribute, const AXValue& value)> onSet;
    QImage image;                   // what a capture of this window shows

    QString role() const;
    QString string(const QString& attribute) const;  // "" unless a string
    // Adds a child and returns it.
    std::shared_ptr<Element> add(std::shared_ptr<Element> child);
    void setFrame(const QRectF& frame);
    std::optional<QRectF> frame() const;
    // The element and its subtree are gone: every read of them fails from now on.
    void vanish();
    std::int32_t pid() const;  // of the application the element belongs to
    AXUIElementRef ref();
};

std::shared_ptr<Element> element(const QString& role, std::map<QString, AXValue> attributes = {});

struct App {
    std::int32_t pid = 0;
    QString bundle;
    QString name;
    Platform::ActivationPolicy policy = Platform::ActivationPolicy::regular;
    std::optional<QUrl> location;
    bool running = true;
    bool terminated = false;
    std::shared_ptr<Element> element;  // the application element
    std::vector<std::shared_ptr<Element>> windows;
    std::weak_ptr<Element> focusedWindow;
    std::weak_ptr<Element> focusedElement;
    int activationsNeeded = 1;  // activation requests until it comes to the front; 0 never
    // False while the application does not answer (frozen): every accessibility call to it fails, and a
    // press during which it stops answering is unanswered, although its onPress has run.
    bool answering = true;
    int activationRequests = 0;

    Platform::RunningApplication info() const;
};

struct Posted {
    InputEvent event;
    std::optional<std::int32_t> pid;  // none: system-wide
    bool operator==(const Posted&) const = default;
};

class SimDesktop final : public Platform::Accessibility,
                         public Platform::Workspace,
                         public Platform::InputPoster,
                         public Platform::InputWatch,
                         public Platform::Screens,
                         public Platform::WindowCapture,
                         public Platform::Clock {
public:
    SimDesktop();
    ~SimDesktop() override;
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    // The services this desktop provides (accessibility, workspace, input, watch, screens, capture, clock).
    Platform::Services services();

    // World building.
    App& addApp(std::int32_t pid, const QString& bundle, const QString& name);
    App* app(std::int32_t pid);
    std::shared_ptr<Element> addWindow(App& app, const QString& title, const QRectF& frame);
    void setFrontmost(std::int32_t pid);  // 0: none
    void focus(const std::shared_ptr<Element>& element);
    void focusWindow(const std::shared_ptr<Element>& window);
    void quit(std::int32_t pid);  // terminates the application

    // Switches.
    bool trust = true;
    bool busLost = false;  // the session bus is gone (set trust false too)
    bool screenRecording = true;
    bool observerFails = false;
    // Runs as an observation goes, on the thread that lets it go (outside the desktop's lock).
    std::function<void()> onObservationEnd;
    bool watchFails = false;
    bool workspaceKnowsLocations = true;
    std::optional<QString> launchError;    // openApplication throws it
    std::optional<QString> openError;      // open(url, app) throws it
    std::optional<QString> captureError;   // onScreenWindows/capture throw it
    std::uint64_t modifiers = 0;
    std::vector<Platform::Screen> displays;
    std::optional<QPointF> pointerLocation = QPointF(0, 0);
    bool pointerFollowsMoves = true;
    // Replaces the default hit test (deepest element of the frontmost window under the point).
    std::function<AXUIElementRef(float x, float y)> hitTest;
    // Runs after the default handling of every posted event (under the desktop's lock).
    std::function<void(const Posted&)> onPost;
    std::function<void(const QUrl& url, const QUrl& application)> onOpen;
    // Runs when a window capture is taken, before the image is returned (under the desktop's lock).
    std::function<void()> onCapture;
    // Runs after every frontmost() has its answer, with the answered process id (0: none), under the desktop's
    // lock; it may move the front, which the next query sees.
    std::function<void(std::int32_t pid)> onFront;

    // Observations.
    std::vector<Posted> posted() const;
    std::vector<QString> announced;  // the texts willType() was given
    void clearPosted();
    // Keys and buttons pressed and not released: (true, key code) or (false, button number).
    std::set<std::pair<bool, std::int64_t>> held() const;
    std::map<std::int32_t, int> observersMade;
    int observersAlive() const;
    std::vector<std::pair<QUrl, QUrl>> opened;
    std::vector<QSize> captureSizes;
    std::map<const Element*, double> timeouts;  // last messaging timeout set per element
    int timeoutCalls = 0;
    int reads = 0;
    // Runs on every read of a live element, before it is answered (under the desktop's lock).
    std::function<void(const Element& element, const QString& attribute)> onRead;
    // Snapshot scopes begun, and how many are open now.
    struct BegunSnapshot {
        AXUIElementRef window;
        bool browser;
    };
    std::vector<BegunSnapshot> snapshotsBegun;
    int snapshotsOpen = 0;

    // Sends a physical event to the installed watch handler, on the calling thread.
    void deliver(const InputEvent& event);
    // Runs `action` once the virtual clock reaches now + seconds.
    void after(double seconds, std::function<void()> action);
    bool virtualClock = true;  // false: uptime and sleep are real
    double now() const;

    // Accessibility.
    bool trusted() override { return trust; }
    bool sessionBusLost() override { return busLost; }
    AXUIElementRef application(std::int32_t pid) override;
    AXUIElementRef systemWide() override;
    std::optional<AXValue> copy(const AXUIElementRef& element, const QString& attribute) override;
    bool set(const AXUIElementRef& element, const QString& attribute, const AXValue& value) override;
    std::optional<bool> settable(const AXUIElementRef& element, const QString& attribute) override;
    Platform::ActionOutcome perform(const AXUIElementRef& element, const QString& action) override;
    bool answering(const AXUIElementRef& element) override;
    AXUIElementRef elementAt(const AXUIElementRef& root, float x, float y) override;
    void setTimeout(const AXUIElementRef& element, double seconds) override;
    std::unique_ptr<Platform::AXObservation> observe(std::int32_t pid, const AXUIElementRef& application,
                                                     const std::vector<QString>& notifications,
                                                     std::function<void()> changed) override;
    using Platform::Accessibility::beginSnapshot;
    std::unique_ptr<Platform::SnapshotScope> beginSnapshot(const AXUIElementRef& window, bool browser) override;
    // Calls the change callbacks of every live observer of `pid`.
    void notifyObservers(std::int32_t pid);

    // Workspace.
    std::optional<Platform::RunningApplication> frontmost() override;
    std::vector<Platform::RunningApplication> running() override;
    bool terminated(std::int32_t pid) override;
    bool activate(std::int32_t pid) override;
    Platform::RunningApplication openApplication(const QUrl& location) override;
    void open(const QUrl& url, const QUrl& application) override;
    std::optional<QUrl> urlForApplication(const QString& bundle) override;

    // Input.
    void postToProcess(const InputEvent& event, std::int32_t pid) override;
    void postSystemWide(const InputEvent& event) override;
    void willType(const QString& text) override;
    bool canType(const QString& text) override;
    QString untypable;  // characters canType() refuses
    bool keysReach(std::int32_t pid) override;
    // The process whose window holds the keyboard focus; none: keys reach whichever process they are posted to.
    std::optional<std::int32_t> keyboardFocus;
    bool install(std::function<void(const InputEvent&)> handler) override;
    void remove() override;
    bool enabled() override;
    void enable() override;
    std::uint64_t modifierState() override { return modifiers; }
    bool watchEnabled = false;

    // Screens.
    std::vector<Platform::Screen> screens() override;
    QRectF mainBounds() override;
    std::optional<QPointF> pointer() override;

    // Capture.
    bool screenRecordingGranted() override { return screenRecording; }
    std::vector<Platform::WindowInfo> onScreenWindows() override;
    std::optional<Platform::WindowInfo> windowAt(QPointF point) override;  // the first on-screen window there
    QImage capture(const Platform::WindowInfo& window, QSize size) override;
    // Windows on screen that belong to no element tree (another process's overlay, say).
    std::vector<Platform::WindowInfo> extraWindows;

    // Clock.
    double uptime() override;
    bool sleep(int ms, std::stop_token token) override;

    mutable std::recursive_mutex mutex;

private:
    class Observation;
    class Snapshot;
    void record(const InputEvent& event, std::optional<std::int32_t> pid);
    // The live element `ref` names; none when it is gone or its application does not answer.
    std::shared_ptr<Element> resolve(const AXUIElementRef& ref) const;
    bool silent(const Element& element) const;
    std::shared_ptr<Element> windowElementFor(std::uint64_t id) const;
    void runTimers();

    std::vector<std::shared_ptr<App>> apps_;
    std::int32_t front_ = 0;
    std::shared_ptr<Element> systemWide_;
    std::vector<Posted> posted_;
    std::multiset<std::pair<bool, std::int64_t>> held_;
    std::function<void(const InputEvent&)> handler_;
    std::set<Observation*> observations_;
    std::int64_t virtualMS_ = 1000000;  // whole milliseconds, so deadlines compare exactly
    std::multimap<std::int64_t, std::function<void()>> timers_;
    std::map<const Element*, std::uint64_t> windowIds_;
    std::uint64_t nextWindowId_ = 1;
};

}  // namespace Sim
