// Which controls of the network-settings window may be used: the editing switch, the boxes that
// open their own fields, the NTP group that follows autonomous work, and the maker edition's MAC
// service.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <initializer_list>

#include "service/net_settings_window.h"

namespace kv::service {

void TNetNastr::SetEditing(bool on) {
    editing_ = on;
    for (QLabel* warning : {Label13, Label14, Label15}) warning->setVisible(on);
    ButtonReadWEB->setEnabled(!on);
    ButtonWriteWEB->setEnabled(on);
    // Cleared, the switch locks itself too: only the next good read gives it back.
    if (!on) CheckBoxEdit->setEnabled(false);
    ApplyEnabling();
}

void TNetNastr::CheckBoxEditClick() {
    SetEditing(CheckBoxEdit->isChecked());
}

// One rule for every box, worked out whole each time: a box set by a record or a file follows the
// same rule as a click, and nothing opens while editing is off (a file loaded then shows its
// values without unlocking any field).
void TNetNastr::ApplyEnabling() {
    const bool on = editing_;
    const auto enable = [on](std::initializer_list<QWidget*> controls, bool condition) {
        for (QWidget* control : controls) control->setEnabled(on && condition);
    };
    enable({CheckBoxWriteMac,
            Edit10,
            CheckBox1,
            CheckBox2,
            CheckBox3,
            CheckBox6,
            CheckEnServ1,
            CheckEnServ2,
            CheckEnServ3,
            CheckEnServ4,
            CheckEnGsmGprs2,
            PCN_2,
            CheckSMS_TrPrd_1,
            CheckSMS_VzSnPrd_1,
            CheckSMS_ProchPrd_1,
            CheckSMS_TrPrd_2,
            CheckSMS_VzSnPrd_2,
            CheckSMS_ProchPrd_2,
            CheckSMS_TrPrd_3,
            CheckSMS_VzSnPrd_3,
            CheckSMS_ProchPrd_3,
            CheckSMSzvukPriem,
            CheckSMSTimePriem,
            CheckSMSOnly,
            CheckPrznVzSn,
            EditSMSN_1,
            EditSMSN_2,
            EditSMSN_3,
            Edit12,
            Edit13,
            Edit15},
           true);
    enable({edtHost}, CheckBoxWriteMac->isChecked());
    enable({Edit2, Edit3, Edit4, Edit5, Edit6, Edit7}, !CheckBox1->isChecked());
    enable({Edit8, Edit9}, CheckEnServ1->isChecked());
    enable({IpServ2, PortServ2}, CheckEnServ2->isChecked());
    enable({Edit1, Edit11}, CheckEnServ3->isChecked());
    enable({Edit21, Edit22}, CheckEnServ4->isChecked());
    // A SIM's own settings only while that SIM is on; the monthly balance while either is.
    const bool sim1 = CheckBox6->isChecked();
    const bool sim2 = CheckEnGsmGprs2->isChecked();
    enable({CheckBox7, CheckBoxPriorSIM1, CheckBox5, Label25}, sim1);
    enable({Edit14}, sim1 && CheckBox7->isChecked());
    enable({Edit17, Label27}, sim1 && CheckBox5->isChecked());
    enable({CheckEnIpn2, CheckBox8, Label29}, sim2);
    enable({Ipn2}, sim2 && CheckEnIpn2->isChecked());
    enable({Edit18, Label28}, sim2 && CheckBox8->isChecked());
    enable({CheckBoxBalMon}, sim1 || sim2);
    ShowMacService();
}

void TNetNastr::ShowMacService() {
    const bool shown = Maker() && editing_ && CheckBoxWriteMac->isChecked();
    for (QPushButton* button : {ReadMac, PlusMAC, MinusMAC, Tekuchii}) button->setVisible(shown);
}

void TNetNastr::CheckBoxWriteMacClick() {
    ApplyEnabling();
}

void TNetNastr::ShowNtpControls() {
    const bool shown = CheckSMSOnly->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{
             Label21, Label45, Label46, Label47, Edit12, Edit13, Edit15, SpeedButton1, Label30}) {
        control->setVisible(shown);
    }
}

void TNetNastr::CheckSMSOnlyClick() {
    ShowNtpControls();
}

}  // namespace kv::service
