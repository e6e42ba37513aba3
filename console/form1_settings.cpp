/*
 * Reads the "Form1" section of the settings file into a Form1Settings value and writes one back,
 * and parses numbers typed into fields. ReadForm1 starts from a default-built Form1Settings and
 * takes each field from the file, passing the default as the fallback of every read. It throws
 * away list indexes outside their list and heights outside 100..10000. WriteForm1 first removes
 * every key that Form1Keys names, then writes them again through three small helpers in the same
 * order. ParsePort builds on ParseNumber, and EffectivePingHost chooses between an environment
 * value, the file's value and DefaultPingHost.
 */
#include "console/form1_settings.h"

namespace kv::console {

namespace {

using platform::IniFile;

// An index counts only in 0..count-1, and anything else gives the fallback, which is not checked
// itself. With ComboBox1's length of 8, a stored 8 or -1 becomes the default 0, while 7 is kept.
int ReadIndex(const IniFile& ini, const char* key, int fallback, int count) {
    const int index = ini.ReadInteger(Form1Section, key, fallback);
    return index >= 0 && index < count ? index : fallback;
}

std::string ReadText(const IniFile& ini, const char* key, const std::string& fallback) {
    return ini.ReadString(Form1Section, key, fallback);
}

bool ReadFlag(const IniFile& ini, const char* key, bool fallback) {
    return ini.ReadBool(Form1Section, key, fallback);
}

}  // namespace

Form1Settings ReadForm1(const IniFile& ini, const Form1Lists& lists) {
    // d holds the defaults of every field; each read below passes its field of d as the fallback.
    const Form1Settings d;
    Form1Settings s;
    // Left and Top are taken as read, with no range check, so a position off every screen stays.
    s.Left = ini.ReadInteger(Form1Section, "Left", d.Left);
    s.Top = ini.ReadInteger(Form1Section, "Top", d.Top);
    // The width is fixed; the height only has to be something a screen can show.
    s.Width = Form1Width;
    s.Height = ini.ReadInteger(Form1Section, "Height", d.Height);
    // A stored 50 or 10001 gives the default 375; 100 and 10000 themselves are kept.
    if (s.Height < 100 || s.Height > 10000) s.Height = d.Height;
    // The list lengths come from the caller; by default they are Form1Lists' own values.
    s.NnPort = ReadIndex(ini, "NnPort", d.NnPort, lists.ComboBox1);
    s.PortArm = ReadIndex(ini, "PortArm", d.PortArm, lists.ComboBox2);
    s.NaruchUO = ReadIndex(ini, "NaruchUO", d.NaruchUO, lists.ComboBoxNaruchUO);
    s.EditPortServ1 = ReadText(ini, "EditPortServ1", d.EditPortServ1);
    s.EditPortServ2 = ReadText(ini, "EditPortServ2", d.EditPortServ2);
    s.EditPortGSM = ReadText(ini, "EditPortGSM", d.EditPortGSM);
    s.IpAdrrServ_1 = ReadText(ini, "IpAdrrServ_1", d.IpAdrrServ_1);
    s.IpAdrrServ_2 = ReadText(ini, "IpAdrrServ_2", d.IpAdrrServ_2);
    s.IpAdrrGsm = ReadText(ini, "IpAdrrGSM", d.IpAdrrGsm);
    s.GateWay1 = ReadText(ini, "GateWay1", d.GateWay1);
    s.GateWay2 = ReadText(ini, "GateWay2", d.GateWay2);
    s.GateWayGSM = ReadText(ini, "GateWayGSM", d.GateWayGSM);
    s.CheckBoxMetric = ReadFlag(ini, "CheckBoxMetric", d.CheckBoxMetric);
    s.CheckPOVTORTLG = ReadFlag(ini, "CheckPOVTORTLG", d.CheckPOVTORTLG);
    s.BoxNPovtor = ReadIndex(ini, "BoxNPovtor", d.BoxNPovtor, lists.BoxNPovtor);
    s.BoxTimePovtor = ReadIndex(ini, "BoxTimePovtor", d.BoxTimePovtor, lists.BoxTimePovtor);
    s.CheckSostAvar = ReadFlag(ini, "CheckSostAvar", d.CheckSostAvar);
    s.CheckMoteKTS = ReadFlag(ini, "CheckMoteKTS", d.CheckMoteKTS);
    s.CheckBox_Internet = ReadFlag(ini, "CheckBox_Internet", d.CheckBox_Internet);
    s.CheckAvarAltair = ReadFlag(ini, "CheckAvarAltair", d.CheckAvarAltair);
    s.SetKarta_11 = ReadFlag(ini, "SetKarta_11", d.SetKarta_11);
    s.SetKarta_22 = ReadFlag(ini, "SetKarta_22", d.SetKarta_22);
    s.GSM_Modem = ReadFlag(ini, "GSM_Modem", d.GSM_Modem);
    s.TmpStrPort = ReadText(ini, "TmpStrPort", d.TmpStrPort);
    s.TmpStrIp = ReadText(ini, "TmpStrIp", d.TmpStrIp);
    s.CheckBoxBalanseGsm = ReadFlag(ini, "CheckBoxBalanseGsm", d.CheckBoxBalanseGsm);
    s.SurGardEn = ReadFlag(ini, "SurGardEn", d.SurGardEn);
    s.SurGard_Com_En = ReadFlag(ini, "SurGard_Com_En", d.SurGard_Com_En);
    s.ComboBoxSurGard_IP = ReadText(ini, "ComboBoxSurGard_IP", d.ComboBoxSurGard_IP);
    s.SurGard_Port_TCP = ReadText(ini, "SurGard_Port_TCP", d.SurGard_Port_TCP);
    // The COM port name is stored as an index into its list of 35, not as a name.
    s.SurGard_COM_PortName =
        ReadIndex(ini, "SurGard_COM_PortName", d.SurGard_COM_PortName, lists.SurGard_COM_PortName);
    s.SurGard_COM_BaudRate = ReadText(ini, "SurGard_COM_BaudRate", d.SurGard_COM_BaudRate);
    s.SurGard_channel_Edit = ReadText(ini, "SurGard_channel_Edit", d.SurGard_channel_Edit);
    s.SurGard_line_Edit = ReadText(ini, "SurGard_line_Edit", d.SurGard_line_Edit);
    s.SurGard_timeout_Edit = ReadText(ini, "SurGard_timeout_Edit", d.SurGard_timeout_Edit);
    s.PingHost = ReadText(ini, "PingHost", d.PingHost);
    return s;
}

// Keys are removed before anything is written, so Form1Keys must name exactly what is written
// below.
void WriteForm1(IniFile& ini, const Form1Settings& s) {
    // The section's own keys go out in their order and spelling; keys of other versions stay.
    for (const std::string& key : Form1Keys()) ini.RemoveKey(Form1Section, key);
    // Each helper fixes the section, so every write below names only its key and value.
    const auto integer = [&](const char* key, int value) {
        ini.WriteInteger(Form1Section, key, value);
    };
    const auto text = [&](const char* key, const std::string& value) {
        ini.WriteString(Form1Section, key, value);
    };
    const auto flag = [&](const char* key, bool value) { ini.WriteBool(Form1Section, key, value); };
    integer("Left", s.Left);
    integer("Top", s.Top);
    integer("Width", s.Width);
    integer("Height", s.Height);
    integer("NnPort", s.NnPort);
    integer("PortArm", s.PortArm);
    integer("NaruchUO", s.NaruchUO);
    text("EditPortServ1", s.EditPortServ1);
    text("EditPortServ2", s.EditPortServ2);
    text("EditPortGSM", s.EditPortGSM);
    text("IpAdrrServ_1", s.IpAdrrServ_1);
    text("IpAdrrServ_2", s.IpAdrrServ_2);
    text("IpAdrrGsm", s.IpAdrrGsm);
    text("GateWay1", s.GateWay1);
    text("GateWay2", s.GateWay2);
    text("GateWayGSM", s.GateWayGSM);
    // Written with no matching read in ReadForm1, so the value stored here never reaches the next
    // start.
    flag("CheckBox3", s.CheckBox3);
    flag("CheckBoxMetric", s.CheckBoxMetric);
    flag("CheckPOVTORTLG", s.CheckPOVTORTLG);
    integer("BoxNPovtor", s.BoxNPovtor);
    integer("BoxTimePovtor", s.BoxTimePovtor);
    flag("CheckSostAvar", s.CheckSostAvar);
    flag("CheckMoteKTS", s.CheckMoteKTS);
    flag("CheckBox_Internet", s.CheckBox_Internet);
    flag("CheckAvarAltair", s.CheckAvarAltair);
    flag("SetKarta_11", s.SetKarta_11);
    flag("SetKarta_22", s.SetKarta_22);
    flag("GSM_Modem", s.GSM_Modem);
    text("TmpStrPort", s.TmpStrPort);
    text("TmpStrIp", s.TmpStrIp);
    flag("CheckBoxBalanseGsm", s.CheckBoxBalanseGsm);
    flag("SurGardEn", s.SurGardEn);
    flag("SurGard_Com_En", s.SurGard_Com_En);
    text("ComboBoxSurGard_IP", s.ComboBoxSurGard_IP);
    text("SurGard_Port_TCP", s.SurGard_Port_TCP);
    integer("SurGard_COM_PortName", s.SurGard_COM_PortName);
    text("SurGard_COM_BaudRate", s.SurGard_COM_BaudRate);
    text("SurGard_channel_Edit", s.SurGard_channel_Edit);
    text("SurGard_line_Edit", s.SurGard_line_Edit);
    text("SurGard_timeout_Edit", s.SurGard_timeout_Edit);
    text("PingHost", s.PingHost);
}

// Must match WriteForm1's calls in spelling and order. A key written there but missing here is not
// removed first, and a key listed here but no longer written is removed from the file on every
// save. The function-local static is built once, on the first call.
const std::vector<std::string>& Form1Keys() {
    static const std::vector<std::string> keys = {"Left",
                                                  "Top",
                                                  "Width",
                                                  "Height",
                                                  "NnPort",
                                                  "PortArm",
                                                  "NaruchUO",
                                                  "EditPortServ1",
                                                  "EditPortServ2",
                                                  "EditPortGSM",
                                                  "IpAdrrServ_1",
                                                  "IpAdrrServ_2",
                                                  "IpAdrrGsm",
                                                  "GateWay1",
                                                  "GateWay2",
                                                  "GateWayGSM",
                                                  "CheckBox3",
                                                  "CheckBoxMetric",
                                                  "CheckPOVTORTLG",
                                                  "BoxNPovtor",
                                                  "BoxTimePovtor",
                                                  "CheckSostAvar",
                                                  "CheckMoteKTS",
                                                  "CheckBox_Internet",
                                                  "CheckAvarAltair",
                                                  "SetKarta_11",
                                                  "SetKarta_22",
                                                  "GSM_Modem",
                                                  "TmpStrPort",
                                                  "TmpStrIp",
                                                  "CheckBoxBalanseGsm",
                                                  "SurGardEn",
                                                  "SurGard_Com_En",
                                                  "ComboBoxSurGard_IP",
                                                  "SurGard_Port_TCP",
                                                  "SurGard_COM_PortName",
                                                  "SurGard_COM_BaudRate",
                                                  "SurGard_channel_Edit",
                                                  "SurGard_line_Edit",
                                                  "SurGard_timeout_Edit",
                                                  "PingHost"};
    return keys;
}

// All rules on blanks, signs and overflow are those of platform::ParseInteger; this only passes
// the text on.
std::optional<int> ParseNumber(std::string_view text) {
    return platform::ParseInteger(text);
}

// The range is checked on the int before the cast, so the cast never wraps. For example, "5000"
// gives 5000, while "0", "70000", "" and "abc" give nullopt.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
    const auto number = ParseNumber(text);
    if (!number || *number < 1 || *number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*number);
}

std::string EffectivePingHost(const std::string& fromFile, const char* environment) {
    if (environment != nullptr && *environment != '\0') return environment;
    return fromFile.empty() ? std::string(DefaultPingHost) : fromFile;
}

}  // namespace kv::console
