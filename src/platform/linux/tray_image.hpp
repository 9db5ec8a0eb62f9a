#pragma once
// Tray images in the forms the desktop takes them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include "base/error.hpp"
#include "platform/tray.hpp"

namespace malvek::platform::linux_desktop {

// An error unless the buffer holds width x height RGBA pixels.
Result<> check_image(const RgbaImage& image);

// A pixbuf with its own copy of the pixels; never null for a checked image.
GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image);

// The StatusNotifierItem pixmap list a(iiay): the image at the common tray sizes and their 2x
// forms (never larger than the image), each pixel as ARGB32 in network byte order. A floating reference.
GVariant* sni_pixmaps(const RgbaImage& image);

}  // namespace malvek::platform::linux_desktop
