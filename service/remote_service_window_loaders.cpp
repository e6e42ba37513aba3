// The firmware loaders as the remote-service window starts them: the window's fields and check
// boxes go in as plain values, the lines and progress come back through the window.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "service/hex_loader.h"
#include "service/remote_service_window.h"

namespace kv::service {

void TfrmMain::UpdatePicFromHex(bool withLoader) {
    HexUpdateWindow window;
    window.edtLocalFile2 = edtLocalFile2->text().toStdString();
    window.Zavod = setup_.Zavod && setup_.Zavod();
    window.CheckNewZagr = CheckNewZagr->isChecked();
    service::UpdatePicFromHex(context_, window, withLoader);
}

void TfrmMain::Update87J60() {
    service::Update87J60(context_, TrivialFTP, edtLocalFile->text().toStdString());
}

void TfrmMain::Load87J60Direct() {
    service::Load87J60Direct(context_, TrivialFTP, edtLocalFile->text().toStdString(),
                             [this](bool visible) { BitBtn9->setVisible(visible); });
}

}  // namespace kv::service
