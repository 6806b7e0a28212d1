#pragma once

// Owners for the GLib values the accessibility backend touches, so no unref or free is ever forgotten.

#include <glib-object.h>
// Qt's `signals` keyword would rewrite a field of GDBus's introspection structs.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QString>

#include <memory>
#include <utility>

namespace Platform::Linux {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

// One strong reference to a GObject.
template <class T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller already owns ("transfer full").
    static GRef adopt(T* object) {
        GRef ref;
        ref.ptr_.reset(object);
        return ref;
    }
    // Adds a reference of its own ("transfer none").
    static GRef share(T* object) {
        if (object) g_object_ref(object);
        return adopt(object);
    }
    T* get() const { return ptr_.get(); }
    // Hands the reference over to the caller.
    T* release() { return ptr_.release(); }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    std::unique_ptr<T, GObjectUnref> ptr_;
};

struct GCharFree {
    void operator()(gchar* text) const { g_free(text); }
};
struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GArrayFree {
    void operator()(GArray* array) const { g_array_unref(array); }
};
struct GHashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct GMainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

using GCharPtr = std::unique_ptr<gchar, GCharFree>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GArrayPtr = std::unique_ptr<GArray, GArrayFree>;
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

// The out-parameter of a GLib call that may fail: `call(error.out())`, then test `error`.
class GErrorSlot {
public:
    GErrorSlot() = default;
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;
    ~GErrorSlot() { g_clear_error(&raw_); }

    GError** out() {
        g_clear_error(&raw_);
        return &raw_;
    }
    explicit operator bool() const { return raw_ != nullptr; }
    const GError* get() const { return raw_; }

private:
    GError* raw_ = nullptr;
};

// A GLib-allocated UTF-8 string as a QString (empty for null), freeing it.
inline QString takeString(gchar* text) {
    GCharPtr owned(text);
    return text ? QString::fromUtf8(text) : QString();
}

}  // namespace Platform::Linux
