// The device grid's commands: the device menu (remote service, boot load, unregistering,
// substitution, GSM requests, non-payment, traffic filter) and the header's sort menu.
//
// A command reads the slot from the grid's current row, but the grid is only a picture of the
// table: rows are refilled whenever the table is reloaded, trimmed or unregistered, also while a
// question is open. So a command acts only while the slot, checked under Lock, still holds in use
// the device the row showed; a command that asks first notes that device before the question and
// checks it again afterwards.

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>

#include "console/ask.h"
#include "console/form1.h"
#include "console/form1_settings.h"
#include "console/grid_sort.h"

namespace kv::console {

namespace {

constexpr int ColumnIp = 0;
constexpr int ColumnNumber = 2;
constexpr int ColumnSlot = 3;

// Sort modes: bit 1 numeric (the slot column), bit 0 descending.
constexpr int SortColumnNumber = 2;
constexpr int SortColumnSlot = 3;
constexpr int SortNumeric = 2;
constexpr int SortDescending = 1;

// The panels' loader listens at their factory address on this port.
constexpr std::uint16_t BootLoadPort = 5000;
constexpr std::uint8_t BootLoadCard = 0;

constexpr const char* GlNumStructError = "Ошибка преобразования \"GlNumStruct\"";
constexpr const char* UnregisterNumberError = "Ошибка преобразования номера структуры";
constexpr const char* UnregisterCaption = "Приложение- <Сервер - \"Кворвейн\".>";

}  // namespace

bool TForm1::GetSelectedStructNum(std::uint16_t& number) {
    return ReadSelectedStructNum(number, GlNumStructError);
}

bool TForm1::ReadSelectedStructNum(std::uint16_t& number, const char* conversionError) {
    const QString text =
        GridCellText(StringGridIpAdr, StringGridIpAdr->currentRow(), ColumnSlot).trimmed();
    if (text.isEmpty()) return false;
    const std::optional<int> value = ParseNumber(text.toStdString());
    if (!value || *value < 0 || *value >= NoSlot) {
        Okno(QString::fromUtf8(conversionError));
        return false;
    }
    number = static_cast<std::uint16_t>(*value);
    return true;
}

std::optional<TForm1::NotedDevice> TForm1::SelectedDevice(const char* conversionError) {
    const int row = StringGridIpAdr->currentRow();
    const QString shownNumber = GridCellText(StringGridIpAdr, row, ColumnNumber);
    if (GridCellText(StringGridIpAdr, row, ColumnIp).isEmpty() || shownNumber.isEmpty()) {
        return std::nullopt;
    }
    std::uint16_t slot = 0;
    if (!ReadSelectedStructNum(slot, conversionError)) return std::nullopt;
    TableAccess table = link_->table.Access();
    // The row may be older than the table: trimmed, reloaded or unregistered since it was drawn.
    if (!table.Contains(slot) || table[slot].C_Used == 0) return std::nullopt;
    const DeviceRecord& record = table[slot];
    if (QString::fromStdString(NumberText(record)) != shownNumber) return std::nullopt;
    return NotedDevice{slot, {record.C_Num[0], record.C_Num[1], record.C_Num[2]}};
}

bool TForm1::WithNotedDevice(const NotedDevice& device,
                             const std::function<void(TableAccess&, DeviceRecord&)>& change) {
    TableAccess table = link_->table.Access();
    if (!table.Contains(device.slot)) return false;
    DeviceRecord& record = table[device.slot];
    if (record.C_Used == 0 || !NumberEquals(record, device.number.data())) return false;
    change(table, record);
    return true;
}

void TForm1::StringGridIpAdrMouseDown(Qt::MouseButton button, bool onHeader, int row, int column,
                                      const QPoint& globalPos) {
    if (!onHeader) {
        // The device menu acts on the row under the pointer.
        if (row >= 0 && column >= 0) StringGridIpAdr->setCurrentCell(row, column);
        return;
    }
    if (button != Qt::RightButton) return;
    const bool sortable = column == SortColumnNumber || column == SortColumnSlot;
    MenuItemVozrast->setEnabled(sortable);
    MenuItemUbivan->setEnabled(sortable);
    // Only the column of this menu: the sort choice itself changes when an item is chosen, since
    // every later automatic sort repeats it.
    sortMenuColumn_ = column;
    PopupMenu3->popup(globalPos);
}

void TForm1::MenuItemVozrastClick() {
    SortFromMenu(false);
}

void TForm1::MenuItemUbivanClick() {
    SortFromMenu(true);
}

void TForm1::SortFromMenu(bool descending) {
    const int column = sortMenuColumn_;
    if (column != SortColumnNumber && column != SortColumnSlot) return;
    int mode = MenuItemUbivan->data().toInt();
    mode = column == SortColumnSlot ? mode | SortNumeric : mode & ~SortNumeric;
    mode = descending ? mode | SortDescending : mode & ~SortDescending;
    MenuItemVozrast->setData(column);
    MenuItemUbivan->setData(mode);
    SortGridByColumn(StringGridIpAdr, column, mode);
}

void TForm1::PopupMenu2Popup() {
    PIC18F46201->setVisible(Zavod->isChecked());
    N7->setVisible(DelOneZareg->isChecked());
}

void TForm1::RemoteServiceRefused() {
    inform(this, QString::fromUtf8(AppCaption),
           QStringLiteral("\"Удаленное обслуживание\" - уже открыто."));
}

void TForm1::N5Click() {
    if (remoteServiceOpen_) {
        RemoteServiceRefused();
        return;
    }
    const std::optional<NotedDevice> device = SelectedDevice(GlNumStructError);
    if (!device) return;
    const bool yes =
        ask(this, QStringLiteral("Внимание-возможен пропуск извещений при обновлении прошивки!"),
            QStringLiteral("На время обслуживания (ОБНОВЛЕНИЕ ПРОШИВКИ) - возможен сбой в доставке "
                           "извещений! Исполнить?"));
    if (!yes || shutDown_) return;
    // Opened meanwhile from a nested event loop of the question.
    if (remoteServiceOpen_) {
        RemoteServiceRefused();
        return;
    }
    const bool held = WithNotedDevice(*device, [&](TableAccess&, DeviceRecord& record) {
        link_->service.SelectedSlot = device->slot;
        // The station hears that the device is being serviced.
        record.PendingProgEvent = 1;
    });
    if (!held) return;
    // Marked open before the window shows: a window that closes at once clears it again.
    remoteServiceOpen_ = true;
    if (ShowRemoteService) ShowRemoteService(RemoteServiceOpening::Service);
}

void TForm1::PIC18F46201Click() {
    if (!Zavod->isChecked()) return;
    if (remoteServiceOpen_) {
        RemoteServiceRefused();
        return;
    }
    link_->sender.SetTargetAddress(FactoryAddress, BootLoadPort);
    link_->sender.SetTargetCard(BootLoadCard);
    remoteServiceOpen_ = true;
    if (ShowRemoteService) ShowRemoteService(RemoteServiceOpening::BootLoad);
}

void TForm1::N7Click() {
    if (!DelOneZareg->isChecked()) return;
    const std::optional<NotedDevice> device = SelectedDevice(UnregisterNumberError);
    if (!device) return;
    const bool yes =
        ask(this, QString::fromUtf8(UnregisterCaption),
            QStringLiteral("Внимание - Зарегистрированный прибор будет удален! Исполнить?"));
    // The permission may have run out (the automatic stop) while the question was open.
    if (!yes || shutDown_ || !DelOneZareg->isChecked()) return;
    // Only this thread unregisters, trims or reloads, so the device found here is still the one
    // in the slot when UnregisterDevice takes Lock again.
    if (!WithNotedDevice(*device, [](TableAccess&, DeviceRecord&) {})) return;
    link_->table.UnregisterDevice(device->slot, notifier_);
    DelOneZareg->setChecked(false);
}

void TForm1::YesPodmenClick() {
    if (!CheckBoxEnPodm->isChecked()) return;
    const std::optional<NotedDevice> device = SelectedDevice(GlNumStructError);
    if (!device) return;
    // The next registration under this number with another identity takes the slot over.
    if (!WithNotedDevice(*device, [](TableAccess&, DeviceRecord& record) { record.C_PodmOk = 1; }))
        return;
    CheckBoxEnPodm->setChecked(false);
}

void TForm1::GsmRequestForSelected(std::uint8_t kind) {
    if (!CheckDopFunc->isChecked()) return;
    const std::optional<NotedDevice> device = SelectedDevice(GlNumStructError);
    if (!device) return;
    WithNotedDevice(*device, [&](TableAccess& table, DeviceRecord&) {
        link_->gsm.BuildGsmRequest(table, device->slot, kind);
    });
}

void TForm1::LANGSM1Click() {
    GsmRequestForSelected(GsmKindChannelType);
}

void TForm1::SIM11Click() {
    GsmRequestForSelected(GsmKindSignalSim1);
}

void TForm1::SIM21Click() {
    GsmRequestForSelected(GsmKindSignalSim2);
}

void TForm1::SIM12Click() {
    GsmRequestForSelected(GsmKindBalanceSim1);
}

void TForm1::SIM22Click() {
    GsmRequestForSelected(GsmKindBalanceSim2);
}

void TForm1::SetNonPayment(const NotedDevice& device, bool off) {
    const std::uint8_t mark = off ? 1 : 0;
    const bool held = WithNotedDevice(device, [&](TableAccess& table, DeviceRecord& record) {
        // Kept in the device file, as when the station switches it.
        if (record.NonPaymentOff != mark) {
            record.NonPaymentOff = mark;
            table.owner().SetTableChanged();
        }
        link_->gsm.BuildGsmRequest(table, device.slot, off ? GsmKindPayOff : GsmKindPayOn);
    });
    if (!held) return;
    // The rows that show this device, wherever a sort or refill has put them (the clicked one
    // among them): only their mark changes.
    const QString slotText = QString::number(device.slot);
    for (int row = 0; row < StringGridIpAdr->rowCount(); ++row) {
        const QTableWidgetItem* shown = StringGridIpAdr->item(row, 3);
        if (shown == nullptr || shown->text() != slotText) continue;
        QTableWidgetItem* cell = StringGridIpAdr->item(row, 4);
        if (cell == nullptr) {
            cell = new QTableWidgetItem;
            StringGridIpAdr->setItem(row, 4, cell);
        }
        cell->setText(off ? QStringLiteral("1") : QString());
    }
}

void TForm1::N4Click() {
    if (!CheckDopFunc->isChecked()) return;
    const std::optional<NotedDevice> device = SelectedDevice(GlNumStructError);
    if (!device) return;
    const bool yes = ask(this, QString::fromUtf8(AppCaption),
                         QStringLiteral("Внимание - Этот прибор не будет охраняться! Исполнить?"));
    if (!yes || shutDown_) return;
    SetNonPayment(*device, true);
}

void TForm1::N6Click() {
    if (!CheckDopFunc->isChecked()) return;
    if (const std::optional<NotedDevice> device = SelectedDevice(GlNumStructError)) {
        SetNonPayment(*device, false);
    }
}

void TForm1::SetFiltrClick() {
    const std::optional<NotedDevice> device = SelectedDevice(GlNumStructError);
    if (!device) return;
    // Filled only: the filter takes effect when it is switched on.
    TraceFilter& filter = link_->trace.filter;
    filter.slotHigh = static_cast<std::uint8_t>(device->slot >> 8);
    filter.slotLow = static_cast<std::uint8_t>(device->slot & 0xFF);
    for (std::size_t i = 0; i < device->number.size(); ++i) filter.number[i] = device->number[i];
    FiltrNPult->setText(QStringLiteral("%1/%2/%3")
                            .arg(device->number[0])
                            .arg(device->number[1])
                            .arg(device->number[2]));
}

void TForm1::Button5Click() {
    FillDeviceGrid();
}

}  // namespace kv::console
