#include "console/window_place.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <algorithm>

namespace kv::console {

bool TitleBarReachable(int left, int top, int width) {
    // Far beyond any screen (a damaged settings file): no rectangle is made of such numbers.
    constexpr int Far = 1000000;
    if (left < -Far || left > Far || top < -Far || top > Far || width < 1 || width > Far) {
        return false;
    }
    const QRect titleBar(left, top, width, 30);
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() || std::any_of(screens.begin(), screens.end(), [&](QScreen* screen) {
               const QRect visible = screen->availableGeometry().intersected(titleBar);
               return visible.width() >= 100 && visible.height() >= 10;
           });
}

}  // namespace kv::console
