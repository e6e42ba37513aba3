#pragma once
// The saved place of a servicing window in its own section of the settings file: read once when
// the window is made, written whenever it closes.

#include <functional>

#include "platform/ini_file.h"

class QWidget;

namespace kv::service {

struct WindowPlace {
    int Left = 27;
    int Top = 104;
    int Width = 0;
    int Height = 0;
};

// Whether a window of this width may be put at a saved place (empty: anywhere).
using PlaceReachable = std::function<bool(int left, int top, int width)>;

// Sizes the window and puts it where `section` says. A side too small to show the controls or
// beyond any screen comes from a damaged file and takes its default; with `fixedWidth` the
// window keeps the default width and the file's is not read. A place whose title bar would be
// out of reach (saved on a larger screen) gives the default place.
void RestoreWindowPlace(QWidget& window, const platform::IniFile& ini, const char* section,
                        const WindowPlace& defaults, const PlaceReachable& reachable,
                        bool fixedWidth = false);

// "Left", "Top", "Width" and "Height" of the window into `section`.
void StoreWindowPlace(platform::IniFile& ini, const char* section, const QWidget& window);

}  // namespace kv::service
