/*
 * Restores a window's size and position from its section of the settings file and writes them back
 * on demand; sides outside 200..10000 fall back to the defaults, and a position the reachability
 * check refuses gives the default position.
 */
#include "service/window_place.h"

#include <QWidget>

namespace kv::service {

namespace {

constexpr int MinimumSide = 200;
constexpr int MaximumSide = 10000;

int Side(const platform::IniFile& ini, const char* section, const char* key, int fallback) {
    const int side = ini.ReadInteger(section, key, fallback);
    // Both bounds are inclusive: a saved height of 150 or 20000 gives the fallback, while 200 and
    // 10000 are kept.
    return side < MinimumSide || side > MaximumSide ? fallback : side;
}

}  // namespace

void RestoreWindowPlace(QWidget& window, const platform::IniFile& ini, const char* section,
                        const WindowPlace& defaults, const PlaceReachable& reachable,
                        bool fixedWidth) {
    const int left = ini.ReadInteger(section, "Left", defaults.Left);
    const int top = ini.ReadInteger(section, "Top", defaults.Top);
    const int width = fixedWidth ? defaults.Width : Side(ini, section, "Width", defaults.Width);
    window.resize(width, Side(ini, section, "Height", defaults.Height));
    // The check gets the width actually applied, so with a fixed width the default width is
    // checked.
    if (!reachable || reachable(left, top, width)) {
        window.move(left, top);
    } else {
        window.move(defaults.Left, defaults.Top);
    }
}

void StoreWindowPlace(platform::IniFile& ini, const char* section, const QWidget& window) {
    ini.WriteInteger(section, "Left", window.x());
    ini.WriteInteger(section, "Top", window.y());
    ini.WriteInteger(section, "Width", window.width());
    ini.WriteInteger(section, "Height", window.height());
}

}  // namespace kv::service
