#include "Platform/Linux/AtSpiBatch.h"

#include "Platform/Linux/AtSpiGlib.h"

#include <algorithm>
#include <climits>

namespace Platform::Linux {

namespace {

// Appends the (u), (s) or (ss) arguments of a call.
bool appendArguments(DBusMessage* message, GVariant* parameters) {
    if (!parameters) return true;
    GVariantPtr owned(g_variant_ref_sink(parameters));
    DBusMessageIter iter;
    dbus_message_iter_init_append(message, &iter);
    const gsize count = g_variant_n_children(owned.get());
    for (gsize i = 0; i < count; ++i) {
        GVariantPtr value(g_variant_get_child_value(owned.get(), i));
        if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
            const dbus_uint32_t number = g_variant_get_uint32(value.get());
            if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &number)) return false;
        } else if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) {
            const dbus_int32_t number = g_variant_get_int32(value.get());
            if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_INT32, &number)) return false;
        } else if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
            const char* text = g_variant_get_string(value.get(), nullptr);
            if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &text)) return false;
        } else {
            return false;
        }
    }
    return true;
}

DBusMessagePtr newCall(const QByteArray& destination, const QByteArray& path, const char* interface,
                       const char* method, GVariant* parameters) {
    DBusMessagePtr message(dbus_message_new_method_call(destination.isEmpty() ? nullptr : destination.constData(),
                                                        path.constData(), interface, method));
    if (!message) {
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    dbus_message_set_auto_start(message.get(), FALSE);
    if (!appendArguments(message.get(), parameters)) return nullptr;
    return message;
}

}  // namespace

void AtSpiBatch::call(const QByteArray& path, const char* interface, const char* method, GVariant* parameters,
                      const char* signature, Reply done) {
    DBusMessagePtr message = newCall(destination_, path, interface, method, parameters);
    if (!message || ended()) return;
    DBusPendingCall* pending = nullptr;
    if (!dbus_connection_send_with_reply(connection_, message.get(), &pending, remainingMs() + 1000) || !pending)
        return;
    calls_.push_back({DBusPendingPtr(pending), signature, std::move(done)});
}

void AtSpiBatch::wait() {
    dbus_connection_flush(connection_);
    std::size_t next = 0;
    while (next < calls_.size()) {
        if (stop_.stop_requested()) {
            stopped_ = true;
            break;
        }
        Call& call = calls_[next];
        if (dbus_pending_call_get_completed(call.pending.get())) {
            DBusMessagePtr reply(dbus_pending_call_steal_reply(call.pending.get()));
            if (reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                (!call.signature || dbus_message_has_signature(reply.get(), call.signature)) && call.done)
                call.done(reply.get());
            ++next;
            continue;
        }
        const int left = remainingMs();
        if (left <= 0 || !dbus_connection_read_write_dispatch(connection_, std::min(left, 20))) {
            unanswered_ = true;
            break;
        }
    }
    for (; next < calls_.size(); ++next) dbus_pending_call_cancel(calls_[next].pending.get());
    calls_.clear();
}

int AtSpiBatch::remainingMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX / 2));
}

}  // namespace Platform::Linux
