// The three cards' listeners: binding them to the settings page's addresses and ports, the GSM
// gateway's ping, the retry every ten seconds, the port apply of the number fields, and the card
// switches' show/hide rules.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>

#include "console/ask.h"
#include "console/form1.h"
#include "console/form1_settings.h"

namespace kv::console {

namespace {

constexpr std::uint16_t DefaultCardPort = 5000;

QString Conflict(std::uint8_t card, const std::string& address, std::uint16_t port) {
    static const char* const prefix[CardCount] = {
        "Ош. Конфликт карты 1 >", "Ош. Конфликт карты 2 >", "Ош. Конфликт 3(GSM) >"};
    return QString::fromUtf8(prefix[card]) + QString::fromStdString(address) + ":" +
           QString::number(port) + QStringLiteral(".Парам. не вступили в силу!");
}

}  // namespace

RouteSettings TForm1::RouteSettingsFromControls() const {
    RouteSettings settings;
    settings.GateWay1 = GateWay1->text().toStdString();
    settings.GateWay2 = GateWay2->text().toStdString();
    settings.GateWayGSM = GateWayGSM->text().toStdString();
    settings.IpAdrrGsm = IpAdrrGsm->currentText().toStdString();
    settings.SetKarta_11 = SetKarta_11->isChecked();
    settings.SetKarta_22 = SetKarta_22->isChecked();
    settings.GSM_Modem = GSM_Modem->isChecked();
    return settings;
}

void TForm1::CardError(bool toLog, const QString& text) {
    if (toLog) {
        link_->log.LogMessage(text.toStdString());
    } else {
        inform(this, QString::fromUtf8(AppCaption), text);
    }
}

void TForm1::ApplyNetSettings() {
    ApplyNetSettings(false);
}

bool TForm1::ApplyNetSettings(bool toLog) {
    if (shutDown_) return false;
    NetSettingsError = false;
    // A ping of the previous application says nothing about this one.
    IdIcmpClient1->Cancel();
    ++gsmPingGeneration_;
    gsmPingAwaited_ = false;
    GsmPingOn = false;
    GsmPingFailed = false;
    // Every card lets go of its port first (the cards may swap ports); what is queued for one
    // meanwhile waits for its new socket. A card that is not bound again is closed for good.
    for (std::uint8_t card = 0; card < CardCount; ++card) link_->SuspendCard(card);
    const auto closeAll = [this] {
        for (std::uint8_t card = 0; card < CardCount; ++card) link_->StopCard(card);
    };

    if (link_->options.InstallerEdition.load() != 0) {
        SetKarta_11->setChecked(true);
        SetKarta_22->setChecked(false);
        GSM_Modem->setChecked(false);
        // Only once: every apply used to add the factory address to the list again.
        if (IpAdrrServ_1->itemText(0) != QStringLiteral("10.0.4.101")) {
            IpAdrrServ_1->insertItem(0, QStringLiteral("10.0.4.101"));
        }
        IpAdrrServ_1->setCurrentIndex(0);
        EditPortServ1->setText(QStringLiteral("5000"));
        GSM_Modem->setVisible(false);
        NastrPrib->setVisible(false);
        IpPortApply->setVisible(false);
    }

    const QCheckBox* enabled[CardCount] = {SetKarta_11, SetKarta_22, GSM_Modem};
    const QComboBox* addresses[CardCount] = {IpAdrrServ_1, IpAdrrServ_2, IpAdrrGsm};
    const QLineEdit* ports[CardCount] = {EditPortServ1, EditPortServ2, EditPortGSM};
    static const char* const noAddress[CardCount] = {
        "Ош.IP адр. 1 сетевой карты!Парам. не вступили в силу.",
        "Ош.IP адр. 2 сетевой карты!Парам. не вступили в силу.",
        "Ош.IP адр. 3(GSM)!Парам. не вступили в силу."};
    static const char* const badPort[CardCount] = {
        "Ош. Преобр. поля \"Порт 1 Сервера\"!Парам. не вступили в силу.",
        "Ош. Преобр. поля \"Порт 2 Сервера\"!Парам. не вступили в силу.",
        "Ош. Bind Сервера(GSM)Парам. не вступили в силу."};

    struct Binding {
        bool bound = false;
        std::string address;
        std::uint16_t port = 0;
    } bindings[CardCount];
    for (std::uint8_t card = 0; card < CardCount; ++card) {
        if (!enabled[card]->isChecked()) continue;
        const std::string address = addresses[card]->currentText().toStdString();
        if (address.empty()) {
            NetSettingsError = true;
            CardError(toLog, QString::fromUtf8(noAddress[card]));
            closeAll();
            return false;
        }
        const auto port = ParsePort(ports[card]->text().toStdString());
        if (!port) {
            NetSettingsError = true;
            CardError(toLog, QString::fromUtf8(badPort[card]));
            if (card == 1) {
                closeAll();
                return false;
            }
            continue;
        }
        bindings[card] = {true, address, *port};
    }

    for (std::uint8_t card = 0; card < CardCount; ++card) {
        if (!bindings[card].bound) {
            link_->StopCard(card);
            continue;
        }
        std::string error;
        if (link_->StartCard(card, bindings[card].address, bindings[card].port, error)) {
            boundPort_[card] = bindings[card].port;
        } else {
            NetSettingsError = true;
            CardError(toLog, Conflict(card, bindings[card].address, bindings[card].port));
        }
    }

    // The GSM gateway is pinged only when one is set; its answer comes later (GsmPingDone).
    if (link_->CardActive(GsmCard)) {
        if (const auto target = GsmPingTarget(GateWayGSM->text().toStdString())) {
            IdIcmpClient1->Host = *target;
            GsmPingOn = true;
            StartGsmPing(GsmPingKind::Apply, toLog);
        }
    }

    if (CheckBoxMetric->isChecked()) {
        const bool active0 = link_->CardActive(0);
        const bool active1 = link_->CardActive(1);
        const bool active2 = link_->CardActive(2);
        if (active0) {
            routes_->DeleteDefaultRoute(0);
            routes_->AddDefaultRoute(0, 1);
        }
        if (active1) {
            routes_->DeleteDefaultRoute(1);
            if (!active0) routes_->AddDefaultRoute(1, 1);
        }
        if (active2) {
            routes_->DeleteDefaultRoute(2);
            if (!active0 && !active1) routes_->AddDefaultRoute(2, 1);
            routes_->RouteGsmSubnet();
        }
    }
    return !NetSettingsError;
}

void TForm1::RetryNetSettings() {
    // The last application is not judged before its ping has answered or timed out.
    if (gsmPingAwaited_) return;
    if (!NetSettingsError) {
        if (!NetOkShown) {
            link_->log.LogMessage("Сетевые настройки OK!");
            NetOkShown = true;
        }
        return;
    }
    // Only the gateway failed: the listeners keep their traffic and the routes stay, the gateway
    // is asked again.
    if (GsmPingFailed && GSM_Modem->isChecked() && ListenersAsSet()) {
        StartGsmPing(GsmPingKind::Retry, true);
        return;
    }
    NetSettingsError = false;
    ApplyNetSettings(true);
}

bool TForm1::ListenersAsSet() const {
    const QCheckBox* enabled[CardCount] = {SetKarta_11, SetKarta_22, GSM_Modem};
    for (std::uint8_t card = 0; card < CardCount; ++card) {
        if (enabled[card]->isChecked() && !link_->CardActive(card)) return false;
    }
    return true;
}

void TForm1::StartGsmPing(GsmPingKind kind, bool toLog) {
    const GsmPingRequest request{kind, toLog, ++gsmPingGeneration_,
                                 IpAdrrGsm->currentText().toStdString()};
    if (kind != GsmPingKind::Heartbeat) gsmPingAwaited_ = true;
    // The client is joined before this window goes (it is a member), and a queued call to a
    // window that has gone is dropped.
    IdIcmpClient1->Ping(link_->context.timing.gsmPingTimeout,
                        [this, request](const platform::EchoResult& result) {
                            QMetaObject::invokeMethod(
                                this, [this, request, result] { GsmPingDone(request, result); },
                                Qt::QueuedConnection);
                        });
}

void TForm1::GsmPingDone(const GsmPingRequest& request, const platform::EchoResult& result) {
    if (shutDown_ || request.generation != gsmPingGeneration_) return;
    if (result.answered) IdIcmpClient1Reply(result.roundTrip);
    if (request.kind == GsmPingKind::Heartbeat) {
        if (!result.answered) Okno(QStringLiteral("Ош. доступа к \"Службе ICMP-GSM\""));
        return;
    }
    gsmPingAwaited_ = false;
    if (result.noSocket) {
        // This program may not send echo requests here: that says nothing about the gateway.
        // The reason is logged once; the listeners and the error state stay as they are.
        if (!gsmPingRefusedShown_) {
            link_->log.LogMessage("Проверка шлюза GSM невозможна: " + result.error);
            gsmPingRefusedShown_ = true;
        }
        return;
    }
    if (result.answered) {
        GsmPingFailed = false;
        GsmPingOn = true;
        // A retry pings only while the listeners are as set: the answer ends the error, unless
        // a card was moved meanwhile and failed.
        if (request.kind == GsmPingKind::Retry) NetSettingsError = !ListenersAsSet();
        return;
    }
    GsmPingFailed = true;
    GsmPingOn = false;
    NetSettingsError = true;
    CardError(request.toLog, QStringLiteral("Ош. Конфликт 4(GSM)(ICMP) >") +
                                 QString::fromStdString(request.gsmAddress) +
                                 QStringLiteral(".Ош. Шлюза GSM!"));
}

void TForm1::IdIcmpClient1Reply(std::chrono::microseconds roundTrip) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(roundTrip).count();
    Okno(QStringLiteral("Ответ PING GSM:") + QString::number(ms) + QStringLiteral("ms"));
}

void TForm1::IpPortApplyClick() {
    ApplyNetSettings();
}

// Enter in a number field, or leaving the card-1 port: card 1 moves to the typed port and card 2
// to the port after it. A card is bound again only when it is switched on, and on its chosen
// address (not on every address of the machine).
void TForm1::EditPortServ1Exit() {
    if (!started_ || shutDown_) return;
    auto port = ParsePort(EditPortServ1->text().toStdString());
    if (!port) {
        Okno(QStringLiteral("Ош. Преобр.поля \"Порт Ethernet\""));
        port = boundPort_[0] != 0 ? boundPort_[0] : DefaultCardPort;
    }
    const auto restart = [this](std::uint8_t card, const QCheckBox* on, const QComboBox* address,
                                std::uint16_t cardPort) {
        if (!on->isChecked() || address->currentText().isEmpty()) {
            link_->StopCard(card);
            return;
        }
        // Bound again in place: what is queued for the card meanwhile leaves through the new
        // socket.
        std::string error;
        const std::string text = address->currentText().toStdString();
        if (link_->StartCard(card, text, cardPort, error)) {
            boundPort_[card] = cardPort;
        } else {
            NetSettingsError = true;
            link_->log.LogMessage(Conflict(card, text, cardPort).toStdString());
        }
    };
    restart(0, SetKarta_11, IpAdrrServ_1, *port);
    if (*port == 65535) {
        // There is no port after the last one: card 2 stays where it is.
        Okno(QStringLiteral("Ош. Преобр.поля \"Порт Ethernet\""));
        return;
    }
    const auto next = static_cast<std::uint16_t>(*port + 1);
    EditPortServ2->setText(QString::number(next));
    restart(1, SetKarta_22, IpAdrrServ_2, next);
}

void TForm1::SetKarta_11Click() {
    const bool on = SetKarta_11->isChecked();
    IpAdrrServ_1->setVisible(on);
    LabelInterface1->setVisible(on);
    EditPortServ1->setVisible(on);
    GateWay1->setVisible(on && CheckBoxMetric->isChecked());
}

void TForm1::SetKarta_22Click() {
    const bool on = SetKarta_22->isChecked();
    IpAdrrServ_2->setVisible(on);
    EditPortServ2->setVisible(on);
    GateWay2->setVisible(on && CheckBoxMetric->isChecked());
}

void TForm1::GSM_ModemClick() {
    const bool on = GSM_Modem->isChecked();
    IpAdrrGsm->setVisible(on);
    EditPortGSM->setVisible(on);
    GateWayGSM->setVisible(on && CheckBoxMetric->isChecked());
}

void TForm1::CheckBoxMetricClick() {
    const bool on = CheckBoxMetric->isChecked();
    LabelGateway->setVisible(on);
    LabelActive->setVisible(on);
    Panel1->setVisible(on);
    GateWay1->setVisible(on && SetKarta_11->isChecked());
    GateWay2->setVisible(on && SetKarta_22->isChecked());
    GateWayGSM->setVisible(on && GSM_Modem->isChecked());
    link_->options.MetricActive = on ? 1 : 0;
}

}  // namespace kv::console
