// The address lists of the settings and Sur-Gard pages, filled from the machine's adapters as
// they open, the gateway that a chosen address brings, and the debug page's metric buttons.

#include <QComboBox>
#include <QLineEdit>

#include "console/form1.h"
#include "platform/local_addresses.h"

namespace kv::console {

void TForm1::IpAdrrServ_1DropDown(QComboBox* list) {
    // The card's address stays chosen even when the machine no longer has it: a look at the
    // list must not change what the next application binds.
    const QString chosen = list->currentText();
    TmpGateWay->clear();
    list->clear();
    // TmpGateWay stays parallel to the list; an item without a known gateway has an empty one.
    if (list == ComboBoxSurGard_IP) {
        list->addItem(QStringLiteral("127.0.0.1"));
        TmpGateWay->addItem(QString());
    }
    for (const platform::LocalAddress& local : platform::GetLocalIpList()) {
        list->addItem(QString::fromStdString(local.address));
        TmpGateWay->addItem(QString::fromStdString(local.gateway));
    }
    gatewaysFor_ = list;
    if (chosen.isEmpty()) {
        list->setCurrentIndex(-1);
        return;
    }
    int index = list->findText(chosen);
    if (index < 0) {
        list->insertItem(0, chosen);
        TmpGateWay->insertItem(0, QString());
        index = 0;
    }
    list->setCurrentIndex(index);
}

void TForm1::GatewayOfChoice(const QComboBox* list, QLineEdit* gateway) {
    // Only the gateways read with this very list belong to its items.
    if (gatewaysFor_ != list) return;
    const int index = list->currentIndex();
    if (index < 0 || index >= TmpGateWay->count()) return;
    const QString text = TmpGateWay->itemText(index);
    if (!text.isEmpty()) gateway->setText(text);
}

void TForm1::IpAdrrServ_1Select() {
    GatewayOfChoice(IpAdrrServ_1, GateWay1);
}

void TForm1::IpAdrrServ_2Select() {
    GatewayOfChoice(IpAdrrServ_2, GateWay2);
}

void TForm1::IpAdrrGsmSelect() {
    GatewayOfChoice(IpAdrrGsm, GateWayGSM);
}

// Every default route goes, then the card's own comes back with metric 1. The route thread runs
// the commands one after another, each awaited, so the new route never precedes the removal.
void TForm1::SpeedButton8Click() {
    routes_->DeleteDefaultRoute(AllDefaultRoutes);
    routes_->AddDefaultRoute(0, 1);
}

void TForm1::SpeedButton10Click() {
    routes_->DeleteDefaultRoute(AllDefaultRoutes);
    routes_->AddDefaultRoute(1, 1);
}

void TForm1::SpeedButton11Click() {
    routes_->DeleteDefaultRoute(AllDefaultRoutes);
    routes_->AddDefaultRoute(2, 1);
}

}  // namespace kv::console
