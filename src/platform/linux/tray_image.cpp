/*
 * Checks a raw RGBA picture, wraps it in a pixbuf, and turns it into the list of sized ARGB
 * pictures a StatusNotifierItem offers. The pixbuf step trusts the width, height and buffer length
 * it is given, so check_image has to pass first. The list is built by scaling one full-size pixbuf
 * down again and again, each result being repacked byte by byte.
 */
#include "platform/linux/tray_image.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace malvek::platform::linux_desktop {
namespace {

// Hosts pick the size nearest to their panel in device pixels: the common panel sizes and their
// 2x forms, for a desktop at 200 %. A 512-pixel image alone would cost every host a megabyte per
// read and a scaling of its own.
constexpr int pixmap_sizes[] = {16, 22, 24, 32, 44, 48, 64, 96, 128, 256};

GVariant* pixmap_entry(GdkPixbuf* pixbuf) {
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // The output is packed without gaps, while pixbuf rows may end in padding, so source rows are
    // found by stride and target rows by width.
    std::vector<guchar> argb(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            guchar* q = argb.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            // A three-channel pixbuf has no alpha and counts as opaque; RGBA 10 20 30 80 is stored
            // as 80 10 20 30.
            q[0] = channels == 4 ? p[3] : 0xff;
            q[1] = p[0];
            q[2] = p[1];
            q[3] = p[2];
        }
    }
    // The variant copies the bytes, so the vector may go at return.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    return g_variant_new("(ii@ay)", width, height, bytes);
}

}  // namespace

Result<> check_image(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0) return fail("the tray image is empty");
    if (image.width > 4096 || image.height > 4096) return fail("the tray image is too large");
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4) {
        return fail("the tray image holds " + std::to_string(image.pixels.size()) + " bytes, not " +
                    std::to_string(std::size_t(image.width) * image.height * 4));
    }
    return {};
}

GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                  int(image.height), int(image.width) * 4);
    // The pixbuf keeps its own reference to the bytes.
    g_bytes_unref(bytes);
    return pixbuf;
}

GVariant* sni_pixmaps(const RgbaImage& image) {
    GdkPixbuf* full = pixbuf_from_rgba(image);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    int largest = int(std::max(image.width, image.height));
    for (int size : pixmap_sizes) {
        // The sizes ascend, so the first one that is not smaller ends the loop: a 48-pixel image
        // is scaled to 16, 22, 24, 32 and 44.
        if (size >= largest) break;
        // Keep the aspect ratio: the longer side gets `size`.
        int w = std::max(1, int(std::int64_t(image.width) * size / largest));
        // For 100x40 at size 16 this gives 16x6; a 200x4 image would round down to height 0, hence
        // the minimum of 1.
        int h = std::max(1, int(std::int64_t(image.height) * size / largest));
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, w, h, GDK_INTERP_HYPER);
        if (!scaled) continue;
        g_variant_builder_add_value(&builder, pixmap_entry(scaled));
        g_object_unref(scaled);
    }
    // Up to 256 pixels the unscaled image closes the list; a 512-pixel one ends with its 256-pixel
    // copy.
    if (largest <= pixmap_sizes[std::size(pixmap_sizes) - 1]) {
        g_variant_builder_add_value(&builder, pixmap_entry(full));
    }
    g_object_unref(full);
    return g_variant_builder_end(&builder);
}

}  // namespace malvek::platform::linux_desktop
