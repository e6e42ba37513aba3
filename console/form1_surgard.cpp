// The Sur-Gard output from the main window: the converter made from the page's settings, started
// and stopped, the station port closed while the output is wanted, and the station thread's entry
// points into the converter.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QRadioButton>
#include <chrono>
#include <thread>

#include "console/form1.h"
#include "console/form1_settings.h"

namespace kv::console {

namespace {

// An integer from a field within [low, high]; anything else is a conversion error.
std::optional<int> NumberIn(const QLineEdit* field, int low, int high) {
    const auto number = ParseNumber(field->text().toStdString());
    if (!number || *number < low || *number > high) return std::nullopt;
    return number;
}

}  // namespace

void TForm1::InstallStationHooks() {
    // The pay commands of the station pass the switch on to the panel (station thread, Lock
    // held).
    stationHooks.BuildGsmRequest = [this](TableAccess& table, std::uint16_t slot,
                                          std::uint8_t kind) {
        link_->gsm.BuildGsmRequest(table, slot, kind);
    };
    // Read by the supervision (Ethernet worker) and the station thread; atomics only.
    link_->hooks.AlarmsBlockedNoInternet = [this] {
        return station::AlarmsBlockedNoInternet(link_->options.BlockAlarmsNoInternet,
                                                internetChange, comThread_->StationAckAwaited);
    };
    // Both run on the station thread with Lock held; the converter is attached and detached
    // under the same lock, so it cannot go away while a frame is handed over.
    stationHooks.SurGardSend = [this](const Frame& frame, std::size_t length, std::uint64_t token,
                                      std::size_t acknowledgedLines) {
        if (!SurGardConverter) return station::SurGardHandOver::NoOutput;
        return SurGardConverter->AddEvent(frame, length, token, acknowledgedLines)
                   ? station::SurGardHandOver::Queued
                   : station::SurGardHandOver::NoLines;
    };
    stationHooks.SurGardTakeOutcomes = [this](station::SurGardOutcomes& outcomes) {
        if (!SurGardConverter) return;
        outcomes.generation = SurGardConverter->Generation();
        SurGardConverter->TakeOutcomes(outcomes.delivered, outcomes.returned);
    };
    stationHooks.SurGardEventFilter = [this](std::uint8_t code) {
        return link_->options.SurGardStarted.load() != 0 && code >= 0xD2 && code <= 0xD5;
    };
}

bool TForm1::SurGardIsTcp() const {
    return SurGardConverter && SurGardConverter->Transport() == station::SurGardTransportTcp;
}

void TForm1::SurGardLinkLost(bool tcp) {
    Memo1Add(tcp ? QStringLiteral("Потеря связи с драйвером LC-CPM!")
                 : QStringLiteral("Потеря связи с COM портом SurGard!"));
}

void TForm1::SurGardLinkRestored(bool tcp) {
    Memo1Add(tcp ? QStringLiteral("Восстановление связи с драйвером LC-CPM!")
                 : QStringLiteral("Восстановление связи с COM портом SurGard!"));
}

void TForm1::SurGardStart() {
    LinkOptions& o = link_->options;
    if (!SurGardEn->isChecked()) {
        o.SurGardStarted = 0;
        return;
    }
    if (o.SurGardStarted.load() != 0) return;

    auto converter = std::make_unique<station::TSurGardConverter>(virtualPairs);

    // Each number is checked against its range before it is narrowed; a bad one is shown
    // corrected and the converter keeps its default.
    if (const auto receiver = NumberIn(SurGard_channel_Edit, 0, 99)) {
        converter->SetReceiverNumber(*receiver);
    } else {
        SurGard_channel_Edit->setText(QStringLiteral("99"));
    }
    if (const auto line = NumberIn(SurGard_line_Edit, 0, 9)) {
        converter->SetLineNumber(*line);
    } else {
        SurGard_line_Edit->setText(QStringLiteral("1"));
    }
    if (const auto timeout = NumberIn(SurGard_timeout_Edit, 1, 65535)) {
        converter->SetTimeout(*timeout);
    } else {
        SurGard_timeout_Edit->setText(QStringLiteral("3000"));
    }

    QString target;
    if (SurGard_Com_En->isChecked()) {
        converter->SetTransport(station::SurGardTransportCom);
        const auto baud = ParseNumber(SurGard_COM_BaudRate->text().toStdString());
        if (!baud || *baud < 0) SurGard_LabelBag->setText(QStringLiteral("Ош. преобр. BaudRate "));
        station::SurGardComSettings settings;
        settings.portName =
            station::CutSurGardText(SurGard_COM_PortName->currentText().toStdString());
        settings.baudRate = baud && *baud >= 0 ? *baud : 0;
        settings.dataBits = 8;
        settings.parity = 0;
        settings.stopBits = 0;
        settings.flowControl = 0;
        converter->SetComSettings(settings);
        target = QString::fromStdString(settings.portName);
    } else {
        converter->SetTransport(station::SurGardTransportTcp);
        const auto port = ParsePort(SurGard_Port_TCP->text().toStdString());
        if (!port) SurGard_LabelBag->setText(QStringLiteral("Ош. преобр. порт IP"));
        const QString host = ComboBoxSurGard_IP->currentText();
        converter->SetTcpSettings(host.toStdString(), port.value_or(0));
        target = QStringLiteral("%1:%2").arg(host).arg(port.value_or(0));
    }

    // The channel's thread tells of its link; the lines reach the log view on the GUI thread. The
    // transport stays what it is now for this converter's life.
    const bool tcpLink = !SurGard_Com_En->isChecked();
    const auto postLinkLine = [this, tcpLink](bool lost) {
        QMetaObject::invokeMethod(
            this,
            [this, lost, tcpLink] {
                lost ? SurGardLinkLost(tcpLink) : SurGardLinkRestored(tcpLink);
            },
            Qt::QueuedConnection);
    };
    converter->SetOnLostConnection([postLinkLine] { postLinkLine(true); });
    converter->SetOnReconnected([postLinkLine] { postLinkLine(false); });
    // The station thread hands the next events over as soon as the receiver has taken some.
    converter->SetOnOutcome([table = &link_->table] { table->StationWork.Notify(); });

    converter->SetActive(true);
    // The first connection attempt gets a moment, so the line below can say how it went; the
    // channel goes on trying with every line anyway.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!converter->Connected() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool connected = converter->Connected();
    const bool tcp = converter->Transport() == station::SurGardTransportTcp;
    const QString result = connected ? (tcp ? QStringLiteral(" Успешное подкл. к TCP серв.->")
                                            : QStringLiteral(" Успешное подкл. к порту "))
                                     : (tcp ? QStringLiteral(" Ошибка подкл. к TCP серв.->")
                                            : QStringLiteral(" Ошибка подкл. к порту "));
    Memo1Add(QStringLiteral("\"SurGard\"") + result + target);

    {
        // Attached and announced under Lock, as the stop detaches it: the station thread decides
        // under that lock which output each frame's answer goes to.
        TableAccess table = link_->table.Access();
        SurGardConverter = std::move(converter);
        o.SurGardStarted = 1;
    }
}

void TForm1::SurGardStop() {
    LinkOptions& o = link_->options;
    if (o.SurGardStarted.load() == 0) return;
    std::unique_ptr<station::TSurGardConverter> converter;
    if (SurGardConverter) {
        SurGardConverter->SetActive(false);
        // The channel's thread ends first, without Lock (it never takes it, and the wait for a
        // send to end is no wait to make under Lock): after it, what the receiver acknowledged
        // is known for certain and leaves the device queues below; the rest stays queued for
        // whichever output runs next. Until the settling the station thread still takes the
        // output for running: a frame it handled as stopped would forget the events in flight,
        // the acknowledged ones too, and they would go out again.
        SurGardConverter->Stop();
    }
    {
        // Detached under Lock: the station thread may be handing it a frame right now.
        TableAccess table = link_->table.Access();
        if (comThread_) comThread_->SettleSurGard(table);
        converter = std::move(SurGardConverter);
        o.SurGardStarted = 0;
    }
    converter.reset();
}

// The Sur-Gard output owns the station side while it is wanted: the station port stays closed.
// No pause is needed before the port closes: the close waits for a read or write in flight.
void TForm1::SurGardSwitch() {
    if (SurGardEn->isChecked()) {
        link_->options.SurGardMode = 1;
        CloseArmPort();
        if (link_->options.SurGardStarted.load() == 0) SurGardStart();
    } else {
        link_->options.SurGardMode = 0;
        OpenArmPort();
        SurGardStop();
    }
}

void TForm1::SurGardRestart() {
    if (SurGardEn->isChecked()) {
        link_->options.SurGardMode = 1;
        CloseArmPort();
        SurGardStop();
        // Always made anew with the page's present settings.
        SurGardStart();
    } else {
        SurGardStop();
        OpenArmPort();
        link_->options.SurGardMode = 0;
    }
}

}  // namespace kv::console
