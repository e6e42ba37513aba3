#pragma once
// The network dialogs: TFormLitera_Qnet sets the first kind's network number, litera, sensor
// protocol, session period and missed sessions; TFormLitera_QnetAstra the second kind's litera
// and control period. "Установить" sends the 0xEE frame once; nothing answers it, so the dialog
// counts until the panel's next acknowledgement has been read back (or the user ends it).
//
// The configuration window forwards RadioTablesView::SetNetStatus to SetNetStatus of the dialog
// of that kind, and may call ShowNetParams when it shows a new sensor list.

#include <string>

#include "configurator/radio_dialog.h"
#include "configurator/radio_frames.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kv::configurator {

class RadioUpDown;

class TFormLitera_Qnet : public RadioDialog {
    Q_OBJECT

public:
    TFormLitera_Qnet(const RadioDialogSetup& setup, QWidget* parent = nullptr);

    // The controls from bytes 97..99 of a sensor list, as read (also on every showing).
    void ShowNetParams(const RadioSensorBytes& list);
    // Label2.
    void SetNetStatus(const std::string& text);
    // The control period in StaticText1, after each change of ComboBox2 or Edit3.
    void Edit3Exit();
    RadioNetInput NetInput() const;

    QLineEdit* Edit1 = nullptr;  // network number
    RadioUpDown* UpDown1 = nullptr;
    QLineEdit* Edit2 = nullptr;  // litera
    RadioUpDown* UpDown2 = nullptr;
    QComboBox* ComboBox2 = nullptr;  // session period
    QLineEdit* Edit3 = nullptr;      // missed sessions (stepped only)
    RadioUpDown* UpDown3 = nullptr;
    QLabel* StaticText1 = nullptr;  // control period
    QCheckBox* RieltaProtokolizvech = nullptr;
    QLabel* Label2 = nullptr;  // status
    QPushButton* Button1 = nullptr;

    void WriteNetParams() override;

protected:
    void showEvent(QShowEvent* event) override;
    QWidget* Control(RadioDialogControl control) override;
};

class TFormLitera_QnetAstra : public RadioDialog {
    Q_OBJECT

public:
    TFormLitera_QnetAstra(const RadioDialogSetup& setup, QWidget* parent = nullptr);

    // Edit2 and Edit1 as Litera_Astra and Par_Sviaz_Astra show them (also on every showing,
    // from the sensor list last read).
    void ShowNetTexts(const AstraNetTexts& texts);
    // Label1.
    void SetNetStatus(const std::string& text);
    // Leaving Edit1.
    void Edit1Exit();
    RadioNetInput NetInput() const;

    QLineEdit* Edit2 = nullptr;  // litera
    RadioUpDown* UpDown2 = nullptr;
    QLineEdit* Edit1 = nullptr;  // control period in tens of seconds
    RadioUpDown* UpDown1 = nullptr;
    QLabel* Label1 = nullptr;  // status
    QPushButton* Button1 = nullptr;

    void WriteNetParams() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QWidget* Control(RadioDialogControl control) override;
};

}  // namespace kv::configurator
