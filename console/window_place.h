#pragma once
// Where a window may be put from a saved place: its title bar must stay within reach on some
// screen, or the window could never be dragged back.

namespace kv::console {

// True when a title bar at (`left`, `top`) of `width` pixels shows at least 100 by 10 pixels on
// one of the screens (or when no screen is known).
bool TitleBarReachable(int left, int top, int width);

}  // namespace kv::console
