#pragma once
// The delete dialog: shown once a deletion (one sensor or all) has gone to the extension, it
// counts up to 64 s and closes when the deletion has been acknowledged and read back.

#include "configurator/radio_dialog.h"

namespace kv::configurator {

class TFormDelIzv : public RadioDialog {
    Q_OBJECT

public:
    TFormDelIzv(const RadioDialogSetup& setup, QWidget* parent = nullptr);
};

}  // namespace kv::configurator
