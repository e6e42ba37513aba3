// The help button and the change list of the debug page.

#include <QPlainTextEdit>

#include "console/form1.h"
#include "console/help_texts.h"
#include "console/help_window.h"

namespace kv::console {

void TForm1::ButtonHelpClick() {
    Help_1->show();
    // Already open behind other windows: bring it forward.
    Help_1->raise();
    Help_1->activateWindow();
}

void TForm1::SpeedButton2Click() {
    Memo1->clear();
    for (const QString& line : ChangeListLines()) Memo1Add(line);
}

}  // namespace kv::console
