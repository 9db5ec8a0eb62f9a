#include "assets/embedded.hpp"
#include "tray/png_image.hpp"
#include "tray/tray.hpp"

namespace malvek {

Result<TrayIcons> decode_tray_icons() {
    auto normal = decode_png_rgba(embedded::icon_png());
    if (!normal) return fail(ErrorKind::invalid_data, "failed to decode icon.png");
    auto error = decode_png_rgba(embedded::icon_error_png());
    if (!error) return fail(ErrorKind::invalid_data, "failed to decode icon-error.png");
    return TrayIcons{.normal = std::move(*normal), .error = std::move(*error)};
}

}  // namespace malvek
