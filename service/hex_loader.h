#pragma once
// Firmware update of a panel's two controllers, run on the remote-service window's thread.
//
// The main controller (4620, 67k22 or 46k22) takes its Intel HEX file as text: after the
// go-to-loader command (optional) and the clear command, the records go in datagrams to the
// controller's loader, which acknowledges each datagram with the checksum of its last record.
// Two loaders exist: the new one takes as many whole records as fit below 512 characters, the
// old one a single record of at most 58 data bytes. Every datagram goes to the link's explicit
// target (TargetIp, TargetPort through card TargetCard), and the answers come back through the
// dispatcher's hand-off.
//
// The network chip (87J60) is updated over TFTP by the window's TrivialFTP.
//
// The window's controls come in as plain values; lines and progress go to the context's
// reporter; waits come from Timing (hexLoaderPause, hexClearWait, hexPacketWait).

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/link_sender.h"
#include "service/service_context.h"
#include "service/tftp_client.h"

namespace kv::service {

// How a loader datagram leaves. The update sends to the link's target; the packers can be
// driven by anything else (a fake loader that answers through the hand-off, for one).
using LoaderSend = std::function<void(std::span<const std::uint8_t> datagram)>;

// Sends each datagram to TargetIp:TargetPort through card TargetCard, as they stand at the time
// of the send.
LoaderSend SendToTarget(LinkSender& sender);

// What the main-controller update reads from the windows.
struct HexUpdateWindow {
    std::string edtLocalFile2;  // the HEX file
    bool Zavod = false;         // maker edition: no version query and no chip check
    bool CheckNewZagr = true;   // "Новый загрузчик": several records per datagram
};

// Update of the main controller from window.edtLocalFile2: the version query (unless Zavod),
// the file and chip checks, then the chosen loader. A failed version query ends it before
// anything goes to the loader. True when the whole file was acknowledged. An empty `send`
// sends to the link's target.
bool UpdatePicFromHex(ServiceContext& context, const HexUpdateWindow& window, bool withLoader,
                      const LoaderSend& send = {});

// The two loaders over the text of an open HEX file: first the whole file is checked (see
// CheckHexFile; a record too long for the loader fails it too), and a file that fails sends
// nothing and ends with "Ош.Не верный формат HEX файла." and the failure line. Then the clear
// phase (with the go-to-loader command before each clear when `withLoader`), then the records.
// While they run, service answers are heard from the link's target only. True when the file was
// acknowledged to its end.
bool LoadHexNewLoader(ServiceContext& context, std::string_view file, bool withLoader,
                      const LoaderSend& send);
bool LoadHexOldLoader(ServiceContext& context, std::string_view file, bool withLoader,
                      const LoaderSend& send);

// Update of the network chip from `edtLocalFile` (its name must hold "87j60") at TargetIp, with
// the chip's go-to-loader command before each write request. True when the last block was
// acknowledged; the TFTP client writes the outcome lines, and this the error lines of a file it
// could not read.
bool Update87J60(ServiceContext& context, TIdTrivialFTP& ftp, const std::string& edtLocalFile);

// Loading of a network chip that waits in its boot loader at 10.0.3.1 (the port and card as
// the window set them): no name check and no go-to-loader command. `showBitBtn9` shows the
// "Прервать" button at the start and hides it at the end (may be empty).
bool Load87J60Direct(ServiceContext& context, TIdTrivialFTP& ftp, const std::string& edtLocalFile,
                     const std::function<void(bool visible)>& showBitBtn9 = {});

}  // namespace kv::service
