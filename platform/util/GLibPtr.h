#pragma once

#include <glib-object.h>

#include <memory>

namespace orvane::util {

// Owners of what GLib hands over to the caller: strings it allocated, errors, variants, main loops
// and GObjects (including GIO's and Pango's). Each releases its one reference when it goes, so an
// early return needs no cleanup of its own.
struct GLibRelease {
    void operator()(gchar* text) const { g_free(text); }
    void operator()(GError* error) const { g_error_free(error); }
    void operator()(GVariant* value) const { g_variant_unref(value); }
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

using GCharPtr = std::unique_ptr<gchar, GLibRelease>;
using GErrorPtr = std::unique_ptr<GError, GLibRelease>;
using GVariantPtr = std::unique_ptr<GVariant, GLibRelease>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GLibRelease>;

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

}  // namespace orvane::util
