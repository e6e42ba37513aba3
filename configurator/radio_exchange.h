#pragma once
// The radio extension's exchange with the selected panel: the one-shot commands (bind, delete,
// state, signal, network parameters) and the read and write of the three tables, for either
// kind of extension. The read and write wait for each answer while the window lives on, and
// report through the remote-service reporter, the status line LabelBagRielta and the flags.
// Everything runs on the configuration window's thread.
//
// The tables are shown and collected by the radio grids through RadioTablesView; the exchange
// hands them over as the panel's bytes.

#include <cstdint>
#include <optional>
#include <string>

#include "configurator/config_session.h"
#include "configurator/config_session_view.h"
#include "configurator/radio_frames.h"
#include "configurator/radio_tables.h"
#include "core/frame.h"
#include "service/service_context.h"

namespace kv::configurator {

// What the radio routines need from the configuration window beyond ConfigSessionView.
class RadioTablesView {
public:
    virtual ~RadioTablesView() = default;
    // The sensor grid of `kind` emptied, before a new sensor list is shown.
    virtual void ClearSensorGrid(RadioKind kind) = 0;
    virtual void ShowSensorList(RadioKind kind, const RadioSensorBytes& list) = 0;
    virtual void ShowZoneMap(RadioKind kind, const RadioZoneBytes& map) = 0;
    virtual void ShowOwnerCodes(RadioKind kind, const RadioOwnerBytes& codes) = 0;
    // The grid's and the owner edits' contents put into the tables, which arrive as last read:
    // what the grid does not show stays as it is.
    virtual void CollectZoneMap(RadioKind kind, RadioZoneBytes& map) = 0;
    virtual void CollectOwnerCodes(RadioKind kind, RadioOwnerBytes& codes) = 0;
    // The status label of the network dialog in use.
    virtual void SetNetStatus(RadioKind kind, const std::string& text) = 0;
    // Timer2 of the configuration window started: it finishes a second-kind write's display.
    virtual void StartTimer2() = 0;
    // The configuration write ("Записать в УО") started, after a bind or delete has been read.
    virtual void StartConfigWrite() = 0;
};

class RadioExchange {
public:
    RadioExchange(service::ServiceContext& context, ConfigRadioFlags& flags,
                  ConfigSessionView& view, RadioTablesView& tablesView);

    // Sent once to SelectedSlot; nothing is awaited (acknowledgements and states only raise
    // RadioAckArrived and RadioStateArrived).
    void RieltaBindCommand(std::uint8_t tag);
    void RadioDeleteSensor(int index);
    void AstraDeleteAllSensors();
    void RadioRequestState();
    void RadioRequestSignal(std::uint8_t row);
    // The 0xEE frame from the network dialog of the extension in use (RieltaMode: the first
    // kind); a field without a number in range is named in the dialog's status, and the frame
    // still goes, that byte carrying the value last read.
    void RadioWriteNetParams(const RadioNetInput& input);

    void RieltaReadSettings() { ReadSettings(RadioKind::Rielta); }
    void AstraReadSettings() { ReadSettings(RadioKind::Astra); }
    void RieltaWriteSettings() { WriteSettings(RadioKind::Rielta); }
    void AstraWriteSettings() { WriteSettings(RadioKind::Astra); }

    // The slots of the last state answer itself, when it carries them all.
    std::optional<RadioStates> LastStates() const;

    // True while a read or write is waiting: a radio routine that comes due then must wait.
    bool Busy() const { return busy_; }

    RadioTables tables;

private:
    enum class TryEnd { Good, Bad, Silent, Aborted };

    void ReadSettings(RadioKind kind);
    void WriteSettings(RadioKind kind);
    bool VersionsAllow(RadioKind kind);
    // Up to three tries of `request`; `silentFormat` names the try number of a silent one.
    TryEnd Tries(RadioKind kind, const Frame& request, const char* silentFormat, Frame& reply);
    void SendOnce(const Frame& frame);
    void Fail(RadioKind kind, const char* line);
    void Status(const std::string& text);

    service::ServiceContext& context_;
    ConfigRadioFlags& flags_;
    ConfigSessionView& view_;
    RadioTablesView& tablesView_;
    bool busy_ = false;
};

}  // namespace kv::configurator
