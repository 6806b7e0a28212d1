#pragma once

// One connection to the desktop's sound server: a libpulse context on a threaded main loop of its own.

#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>

namespace Platform::Linux {

// A connected context on a threaded main loop; disconnects and stops the loop when destroyed.
class PulseConnection {
public:
    // nullptr when the server cannot be reached; `error` is libpulse's error code then.
    static std::unique_ptr<PulseConnection> open(int* error) {
        std::unique_ptr<PulseConnection> c(new PulseConnection);
        *error = PA_ERR_INTERNAL;
        if (!c->loop_) return nullptr;
        c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Talvorin");
        if (!c->context_) return nullptr;
        pa_context_set_state_callback(
            c->context_, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            c->loop_);
        if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            *error = pa_context_errno(c->context_);
            return nullptr;
        }
        if (pa_threaded_mainloop_start(c->loop_) < 0) return nullptr;
        c->started_ = true;
        pa_threaded_mainloop_lock(c->loop_);
        pa_context_state_t state;
        while ((state = pa_context_get_state(c->context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) {
            pa_threaded_mainloop_wait(c->loop_);
        }
        *error = state == PA_CONTEXT_READY ? PA_OK : pa_context_errno(c->context_);
        pa_threaded_mainloop_unlock(c->loop_);
        if (state != PA_CONTEXT_READY) return nullptr;
        return c;
    }

    ~PulseConnection() {
        if (context_) {
            if (started_) pa_threaded_mainloop_lock(loop_);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            if (started_) pa_threaded_mainloop_unlock(loop_);
        }
        if (started_) pa_threaded_mainloop_stop(loop_);
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Runs an operation to its end with the loop locked by the caller.
    void await(pa_operation* operation) {
        if (!operation) return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(operation);
    }

    // The default source, when it is a real input and not a sink's monitor.
    bool hasMicrophone() {
        struct Query {
            pa_threaded_mainloop* loop;
            std::optional<std::string> name;
            bool microphone = false;
        } query{loop_, std::nullopt, false};
        pa_threaded_mainloop_lock(loop_);
        await(pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* q = static_cast<Query*>(data);
                if (info && info->default_source_name) q->name = info->default_source_name;
                pa_threaded_mainloop_signal(q->loop, 0);
            },
            &query));
        if (query.name) {
            await(pa_context_get_source_info_by_name(
                context_, query.name->c_str(),
                [](pa_context*, const pa_source_info* info, int eol, void* data) {
                    auto* q = static_cast<Query*>(data);
                    if (info && eol == 0 && info->monitor_of_sink == PA_INVALID_INDEX) q->microphone = true;
                    pa_threaded_mainloop_signal(q->loop, 0);
                },
                &query));
        }
        pa_threaded_mainloop_unlock(loop_);
        return query.microphone;
    }

private:
    PulseConnection() : loop_(pa_threaded_mainloop_new()) {}
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
};


}  // namespace Platform::Linux
