// The tray icon and its menu.

#include <QSystemTrayIcon>

#include "console/form1.h"

namespace kv::console {

bool TForm1::TrayAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TForm1::N1Click() {
    if (shutDown_) return;
    // The next showing is a return from the tray, not a start.
    if (!isVisible()) ReturnFromTray = true;
    showNormal();
    raise();
    activateWindow();
}

void TForm1::N3Click() {
    close();
}

}  // namespace kv::console
