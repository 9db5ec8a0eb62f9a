#include "assets/embedded.hpp"
#include "tray/png_image.hpp"
#include "tray/tray.hpp"

namespace malvek {

Result<TrayIcons> decode_tray_icons() {
    auto normal = decode_png_rgba(embedded::icon_png());
    if (!normal) return fail(ErrorKind::invalid_data, "failed to decode icon.png");
    auto error = decode_png_rgba(embedded::icon_error_png());
    if (!error) return fail(ErrorKind::invalid_data, "failed to decode icon-error.png");
    // Kept at the largest size a tray asks for; the full-size decode goes at once.
    return TrayIcons{.normal = shrink_rgba(std::move(*normal), tray_image_size),
                     .error = shrink_rgba(std::move(*error), tray_image_size)};
}

}  // namespace malvek
