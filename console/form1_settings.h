#pragma once
// The main window's section "Form1" of the settings file as plain values: what is read at start
// (with defaults, range checks and the numbers derived from list choices) and what is written
// back. No window code here, so it is tested on its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

namespace kv::console {

inline constexpr const char* Form1Section = "Form1";
inline constexpr int Form1Width = 985;
inline constexpr const char* DefaultPingHost = "8.8.8.8";
inline constexpr const char* PingHostEnvironment = "KVORVEIN_PING_HOST";

struct Form1Settings {
    int Left = 27;
    int Top = 104;
    int Width = Form1Width;
    int Height = 375;
    int NnPort = 0;    // ComboBox1 index
    int PortArm = 1;   // ComboBox2 index
    int NaruchUO = 0;  // ComboBoxNaruchUO index
    std::string EditPortServ1 = "5000";
    std::string EditPortServ2 = "5001";
    std::string EditPortGSM = "5002";
    std::string IpAdrrServ_1 = "0.0.0.0";
    std::string IpAdrrServ_2 = "0.0.0.0";
    std::string IpAdrrGsm = "0.0.0.0";
    std::string GateWay1 = "0.0.0.0";
    std::string GateWay2 = "0.0.0.0";
    std::string GateWayGSM = "0.0.0.0";
    bool CheckBox3 = false;  // written only: registration is never switched on by the file
    bool CheckBoxMetric = false;
    bool CheckPOVTORTLG = false;
    int BoxNPovtor = 1;
    int BoxTimePovtor = 1;
    bool CheckSostAvar = false;
    bool CheckMoteKTS = false;
    bool CheckBox_Internet = true;
    bool CheckAvarAltair = true;
    bool SetKarta_11 = true;
    bool SetKarta_22 = false;
    bool GSM_Modem = false;
    std::string TmpStrPort = "5000";
    std::string TmpStrIp = "0.0.0.0";
    bool CheckBoxBalanseGsm = true;
    bool SurGardEn = false;
    bool SurGard_Com_En = false;
    std::string ComboBoxSurGard_IP = "127.0.0.1";
    std::string SurGard_Port_TCP = "1026";
    int SurGard_COM_PortName = 0;
    std::string SurGard_COM_BaudRate = "9600";
    std::string SurGard_channel_Edit = "99";
    std::string SurGard_line_Edit = "1";
    std::string SurGard_timeout_Edit = "3000";
    // The public host of the Internet check, as the file holds it.
    std::string PingHost = DefaultPingHost;
};

// Lengths of the lists whose index the file keeps; an index outside its list takes the default.
struct Form1Lists {
    int ComboBox1 = 8;
    int ComboBox2 = 15;
    int ComboBoxNaruchUO = 2;
    int BoxNPovtor = 3;
    int BoxTimePovtor = 3;
    int SurGard_COM_PortName = 35;
};

Form1Settings ReadForm1(const platform::IniFile& ini, const Form1Lists& lists = {});
// Every key, in the order of the section; keys already in the file keep their place.
void WriteForm1(platform::IniFile& ini, const Form1Settings& settings);
// The keys WriteForm1 writes, in its order.
const std::vector<std::string>& Form1Keys();

// Numbers derived from list choices.
constexpr std::uint16_t NaruchUOPeriodFromIndex(int index) {
    return static_cast<std::uint16_t>(index * 3 + 10);
}

// A UDP port typed into a field: 1..65535, anything else (empty, letters, 0, too large) refused.
std::optional<std::uint16_t> ParsePort(std::string_view text);
// A whole number typed into a field (blanks around it allowed).
std::optional<int> ParseNumber(std::string_view text);

// The host the Internet check pings: the environment's override when set and not empty, else the
// file's value, else the default.
std::string EffectivePingHost(const std::string& fromFile, const char* environment);

}  // namespace kv::console
