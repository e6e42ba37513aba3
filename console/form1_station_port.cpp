// The station's serial port: the server's end of a virtual pair ("CNCB0".."CNCB7", whose partner
// the station software opens in the program folder) or a real serial device.

#include <QCheckBox>
#include <QComboBox>

#include "console/form1.h"

namespace kv::console {

namespace {

// 19200 8N1; by default a read ends 10 ms after the line goes quiet and a write may take 100 ms
// per byte plus one second.
platform::SerialSettings StationPortSettings(const Timing& timing) {
    platform::SerialSettings settings;
    settings.baudRate = 19200;
    settings.readInterval = timing.stationReadInterval;
    settings.readTotalMultiplier = std::chrono::milliseconds(0);
    settings.readTotalConstant = std::chrono::milliseconds(0);
    settings.writeTotalMultiplier = timing.stationWriteMultiplier;
    settings.writeTotalConstant = timing.stationWriteConstant;
    return settings;
}

}  // namespace

void TForm1::OpenArmPort() {
    if (link_->options.SurGardStarted.load() != 0 || SurGardEn->isChecked() ||
        link_->options.InstallerEdition.load() != 0 || BComPort1.IsOpen()) {
        return;
    }
    const QString name = ComboBox1->currentText();
    std::string error;
    const bool opened =
        platform::OpenStationPort(BComPort1, virtualPairs, name.toStdString(),
                                  StationPortSettings(link_->context.timing), error);
    Memo1Add(name +
             (opened ? QStringLiteral(" - Успешно открыт.") : QStringLiteral(" - не открыт.")));
    // The reason matters to whoever has to free the port, debug mode or not.
    if (!opened) ReportError(QString::fromStdString(error));
}

void TForm1::CloseArmPort() {
    if (!BComPort1.IsOpen()) return;
    const QString name = QString::fromStdString(BComPort1.Name());
    BComPort1.Close();
    Memo1Add(name + QStringLiteral(" - закрыт."));
}

void TForm1::ComboBox1Change() {
    if (link_->options.InstallerEdition.load() != 0) return;
    CloseArmPort();
    OpenArmPort();
}

// The partner of "CNCBn" is "CNCAn"; the station software knows it by the name chosen here. The
// line shown is the command that does this with a separate pair driver; here the pair is the
// program's own and the link in the program folder is renamed.
void TForm1::ComboBox2Change() {
    const QString port = ComboBox1->currentText();
    const platform::StationPortName parsed = platform::ParseStationPortName(port.toStdString());
    if (parsed.kind != platform::StationPortName::Kind::Virtual) return;
    QString partner = port;
    partner[3] = QLatin1Char('A');
    const QString newName = ComboBox2->currentText();
    const QString command = QString::fromStdString((ExeDir / "setupc").string()) +
                            QStringLiteral(" change ") + partner + QStringLiteral(" PortName=") +
                            newName;
    Okno(command);
    std::string error;
    if (!virtualPairs.RenamePartner(parsed.pair, newName.toStdString(), error)) {
        Okno(QString::fromStdString(error));
    }
}

}  // namespace kv::console
