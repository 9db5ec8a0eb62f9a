#pragma once
// Files compiled into the executable byte for byte.
#include <cstdint>
#include <span>

namespace malvek::embedded {

std::span<const std::uint8_t> icon_png();        // assets/icon.png, the normal tray image
std::span<const std::uint8_t> icon_error_png();  // assets/icon-error.png, the tray image for problems
std::span<const std::uint8_t> notification_mp3();  // assets/notification.mp3
std::span<const std::uint8_t> index_html();      // dist/index.html, the loading page
std::span<const std::uint8_t> window_icon_rgba();  // icons/window-icon.rgba, 16 x 16 RGBA
// icons/hicolor/<N>x<N>/apps/dev.malvek.desktop.png, the application icon at N px (Linux only)
std::span<const std::uint8_t> window_icon_24_png();
std::span<const std::uint8_t> window_icon_32_png();
std::span<const std::uint8_t> window_icon_48_png();
std::span<const std::uint8_t> window_icon_64_png();
std::span<const std::uint8_t> window_icon_128_png();
std::span<const std::uint8_t> window_icon_256_png();

}  // namespace malvek::embedded
