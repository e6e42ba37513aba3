/*
 * Lays out the delete dialog with only the base's progress bar, counter label and finish button.
 * Its Delete kind makes the logic start Timer1 as soon as the dialog is shown and ignore Start.
 */
#include "configurator/delete_sensor_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "configurator/radio_dialog_texts.h"

namespace kv::configurator {

using namespace radio_dialog_parts;

TFormDelIzv::TFormDelIzv(const RadioDialogSetup& setup, QWidget* parent)
    : RadioDialog(RadioDialogKind::Delete, setup, "FormDelIzv", radio_dialog_text::DeleteCaption,
                  parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ProgressBar1);
    layout->addWidget(Label10);
    layout->addWidget(Button4);
}

}  // namespace kv::configurator
