#!/usr/bin/env python3
"""Writes the seed inputs of kvorvein-station-read-fuzz into fuzz/corpus-station.

Input layout (see station_read_fuzz.cpp): a switch byte, then reads, each a header byte
(<= 128: that many bytes follow; 129..250: a byte m and m bytes follow, of which only
m * (h - 129) / 125 are handed over; 251: the thread's own poll; 252: the Sur-Gard output stops
in the middle of the next read; 253: the window switches the Sur-Gard output; 254: the Internet
check's verdict; 255: an event queued for a panel).
"""
import pathlib

# The switch byte, bit by bit.
MULTI_KTS, SURGARD, INSTALLER, INJECTED, ONLINE, OFFLINE, GSM_HOOK, VERBOSE = (
    1 << bit for bit in range(8)
)


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def frame(*body):
    head = bytes([0xFE, len(body) + 1]) + bytes(body)
    return head + bytes([crc8(head)])


def poll(address):
    return frame(0x01, address, 0x00)


def ack(address, seq):
    return frame(0x01, address, 0x00, seq)


def command(number, seq, code, *extra):
    return frame(0x03, *number, 0x00, seq, code, *extra)


def read(data):
    assert len(data) <= 128
    return bytes([len(data)]) + data


def short_read(data, fraction):
    return bytes([129 + fraction, len(data)]) + data


def panel_event(slot, length_byte, type_, *body):
    return bytes([255, slot, length_byte, type_, *body])


def internet(online):
    return bytes([254, 1 if online else 0])


def switches(*bits):
    return bytes([sum(bits)])


def own_poll():
    return bytes([251])


def stop_mid_read(from_filter=False, mode_after_read=False):
    """The output stops after the next read's frame was decided for it: from the settling with
    the converter (which reports everything first) or from the event filter (the converter goes
    before it reports); the station port's mode goes back to 0 with the stop or after the read."""
    return bytes([252, (1 if from_filter else 0) | (2 if mode_after_read else 0)])


# The window's switches of the output, each a list of steps in its order.
ON, OFF, OFF_STOP_FIRST, RESTART = range(4)


def switch(steps, before_next_read=0):
    """`before_next_read` of the steps are taken now, the others after the next read (0: all)."""
    return bytes([253, steps | before_next_read << 2])


PAY_DEVICE = (8, 0, 8)
SERVICE_DEVICE = (7, 3, 3)

SEEDS = {
    "poll.bin": switches() + read(poll(5)) + read(poll(7)),
    # The first poll brings slot 1's alarm with the server's sequence 1; the acknowledgement and
    # a poll share the next read.
    "poll_ack.bin": switches()
    + read(poll(5))
    + read(ack(5, 1) + poll(5))
    + read(ack(5, 2) + poll(6)),
    "pay.bin": switches(GSM_HOOK)
    + read(command(PAY_DEVICE, 0x07, 0x69))
    + read(ack(8, 0x07))
    + read(command(PAY_DEVICE, 0x08, 0x68))
    + read(ack(8, 0x08) + command(PAY_DEVICE, 0x09, 0x65)),
    "forward.bin": switches(VERBOSE) + read(command(SERVICE_DEVICE, 0x05, 0x44, 0x01, 0x02)),
    "polls128.bin": switches()
    + read(b"".join(poll(a) for a in (5, 6, 7, 8, 5, 6, 7) * 3) + b"\xfe\x04"),
    "short.bin": switches(ONLINE) + short_read(poll(5) + poll(6), 63) + read(poll(8)),
    "surgard.bin": switches(SURGARD, MULTI_KTS) + read(poll(1)) + read(poll(1)) + read(poll(1)),
    # Alarms of two and three zones (two and three lines each) and the servicing notices while
    # the Sur-Gard output runs: the harness's converter gives some back with lines acknowledged.
    "surgard_zones.bin": switches(SURGARD)
    + panel_event(0, 5, 0x03, 0x00, 0x21, 0x01, 0x81, 0x07)
    + panel_event(0, 5, 0x03, 0x00, 0x22, 0x04, 0x81, 0x05)
    + panel_event(4, 6, 0x03, 0x00, 0x21, 0x02, 0x82, 0x01, 0x80)
    + panel_event(4, 5, 0x03, 0x00, 0x22, 0x2A, 0x81, 0x03)
    + b"".join(read(poll(1) + poll(1) + poll(1)) for _ in range(12)),
    # One alarm ahead of the rest, so that a servicing notice is among the events given back.
    "surgard_notice.bin": switches(SURGARD)
    + panel_event(0, 5, 0x03, 0x00, 0x21, 0x01, 0x81, 0x07)
    + b"".join(read(poll(1)) for _ in range(20)),
    "injected.bin": switches(INJECTED, OFFLINE)
    + read(poll(5))
    + read(command((5, 1, 1), 3, 0x40))
    + read(poll(6)),
    "panel_event.bin": switches(MULTI_KTS)
    + panel_event(0, 3, 0x03, 0x00, 0x31, 0x09)
    + read(poll(5)),
    # Slot 1's queue in order, each event acknowledged in the read that polls for the next;
    # the repeated and the damaged event are dropped (slot 0's idle answer goes instead), then
    # slot 2 reports its lost link.
    "queue_walk.bin": switches()
    + read(poll(5))
    + read(ack(5, 1) + poll(5))
    + read(ack(5, 2) + poll(5))
    + read(ack(5, 3) + poll(5))
    + read(poll(5))
    + read(ack(5, 4) + poll(5))
    + read(poll(5))
    + read(ack(5, 5) + poll(5))
    + read(ack(5, 1) + poll(5)),
    # The longest commands: L = 123 can be enciphered for the panel, L = 125 cannot.
    "long_command.bin": switches()
    + read(command(SERVICE_DEVICE, 0x05, 0x44, *range(115)))
    + read(command(SERVICE_DEVICE, 0x06, 0x44, *range(117))),
    # Idle answers that carry the Internet's change instead (both changes: offline wins).
    "internet.bin": switches(ONLINE, OFFLINE)
    + read(poll(8))
    + read(ack(8, 1) + poll(8))
    + read(poll(8)),
    "offline.bin": switches(OFFLINE, VERBOSE) + read(poll(8)) + read(poll(8)) + read(ack(8, 1)),
    # Offline, then online again before the station was told: it is told the present state.
    "internet_back.bin": switches(OFFLINE) + internet(True) + read(poll(8)) + read(ack(8, 1)),
    "garbage.bin": bytes([0x5A, 40]) + bytes((i * 73 + 11) & 0xFF for i in range(40)),
    # A station command for slot 3 in the read whose poll hands its notice that servicing was
    # closed to the receiver: the acknowledgement of the command goes there too, and names the
    # address, not the device.
    "surgard_command.bin": switches(SURGARD)
    + b"".join(own_poll() for _ in range(6))
    + read(poll(1) + command((6, 0, 1), 0x01, 0x17))
    + own_poll(),
    # Events of type 0 (group at byte 3, sequence at byte 4) for slots 0 (5-1-1) and 3 (6-0-1):
    # what reaches the receiver of the one is not the other's, though both end in 01.
    "surgard_type0.bin": switches(SURGARD)
    + panel_event(0, 5, 0x03, 0x00, 0x21, 0x01, 0x81, 0x07)
    + panel_event(0, 5, 0x03, 0x00, 0x22, 0x04, 0x81, 0x80)
    + panel_event(4, 5, 0x03, 0x00, 0x22, 0xD3, 0x81, 0x03)
    + read(poll(1) * 3)
    + read(poll(1) * 3)
    + read(poll(1))
    + panel_event(0, 0, 0x00)
    + panel_event(9, 0, 0x00)
    + b"".join(read(poll(1) * 3) for _ in range(5)),
    # The station has the notice that servicing was opened and has not acknowledged it when the
    # output switches to the receiver: the notice goes to the receiver.
    "switch_notice_awaited.bin": switches()
    + read(poll(7))
    + switch(ON)
    + b"".join(own_poll() for _ in range(6)),
    # The same with the station's own poll as the first frame after the switch.
    "switch_notice_awaited_read.bin": switches()
    + read(poll(7))
    + switch(ON)
    + read(poll(7))
    + b"".join(own_poll() for _ in range(5)),
    # Switched on and straight off again, the mode first: the station still owes the notice's
    # acknowledgement, and its poll that comes before the stop is the receiver's all the same.
    "switch_back_mode_first.bin": switches()
    + read(poll(7))
    + switch(ON)
    + switch(OFF, 1)
    + read(poll(7))
    + read(poll(7))
    + read(ack(7, 2) + poll(7)),
    # The thread's own poll made before the stop and handled after it, in both of the window's
    # orders; the station's polls then get the station's answers.
    "own_poll_after_stop.bin": switches(SURGARD)
    + own_poll()
    + switch(OFF)
    + own_poll()
    + read(poll(5))
    + own_poll()
    + read(ack(5, 1) + poll(5)),
    "own_poll_after_stop_first.bin": switches(SURGARD)
    + own_poll()
    + switch(OFF_STOP_FIRST, 1)
    + own_poll()
    + read(poll(7))
    + own_poll()
    + read(poll(7)),
    # Stops in the middle of the thread's own poll, each with a queued event, a notice and a link
    # loss waiting: the poll prepares slot 1's alarm (its group in byte 6) ...
    "stop_mid_event.bin": switches(SURGARD)
    + stop_mid_read()
    + own_poll()
    + read(poll(5))
    + read(ack(5, 1) + poll(5)),
    # ... slot 2's link loss (slot 1's alarm is on its way) ...
    "stop_mid_link.bin": switches(SURGARD)
    + own_poll()
    + stop_mid_read()
    + own_poll()
    + read(poll(5))
    + read(ack(5, 2) + poll(5))
    + read(ack(5, 3) + poll(5)),
    # ... slot 4's notice that servicing was opened, the port's mode left for after the read.
    "stop_mid_notice.bin": switches(SURGARD)
    + own_poll()
    + own_poll()
    + own_poll()
    + stop_mid_read(mode_after_read=True)
    + own_poll()
    + read(poll(7))
    + read(poll(7)),
    # From the event filter, in a read of two polls: slot 0's alarm of one zone (the filter is
    # not asked about it) went to the converter with the first, which goes before it tells what
    # became of it; the station gets it then.
    "stop_mid_filter.bin": switches(SURGARD)
    + panel_event(0, 5, 0x03, 0x05, 0x31, 0x01, 0x81, 0x07)
    + stop_mid_read(from_filter=True)
    + read(poll(1) + poll(1))
    + read(poll(5))
    + read(ack(5, 1) + poll(5)),
    # The same with slot 4's notice on its way.
    "stop_mid_filter_notice.bin": switches(SURGARD)
    + own_poll()
    + own_poll()
    + own_poll()
    + stop_mid_read(from_filter=True)
    + read(poll(1) + poll(1))
    + read(poll(5))
    + read(ack(5, 2) + poll(7)),
    # The port's mode is 1 before the converter starts: the station's poll that comes between is
    # answered to nobody, and what it prepared (an alarm, then after a stop a notice) waits for
    # the receiver.
    "switch_on_between.bin": switches()
    + switch(ON, 1)
    + read(poll(5))
    + switch(OFF)
    + switch(ON, 1)
    + read(poll(7))
    + b"".join(own_poll() for _ in range(4)),
    # Switched off with the stop first: the station's poll between the stop and the mode gets
    # nothing; the next one gets the answer.
    "switch_off_stop_first.bin": switches(SURGARD)
    + own_poll()
    + switch(OFF_STOP_FIRST, 1)
    + read(poll(5))
    + read(poll(5))
    + read(ack(5, 1) + poll(5)),
    # Switched off with the mode first: the read between is still the receiver's.
    "switch_off_mode_first.bin": switches(SURGARD)
    + own_poll()
    + switch(OFF, 1)
    + read(poll(5))
    + read(poll(5))
    + read(ack(5, 1) + poll(5)),
    # A new converter: what the old one had on its way is reported at its stop; then a restart
    # with a station poll between the stop and the start.
    "restart.bin": switches(SURGARD)
    + own_poll()
    + own_poll()
    + switch(RESTART)
    + b"".join(own_poll() for _ in range(4))
    + switch(RESTART, 2)
    + read(poll(7))
    + b"".join(own_poll() for _ in range(4)),
    # Slot 3 (6-0-1) reports its link's return first (sequence 1). The station has it and has not
    # acknowledged it when the output switches to the receiver: the receiver gets it ...
    "switch_link_awaited.bin": switches()
    + read(poll(6))
    + switch(ON)
    + b"".join(own_poll() for _ in range(6)),
    # ... also when the station's own poll is the first frame after the switch ...
    "switch_link_awaited_read.bin": switches()
    + read(poll(6))
    + switch(ON)
    + read(poll(6))
    + b"".join(own_poll() for _ in range(5)),
    # ... and when the output stops in the middle of that read: the station's poll that follows
    # in it gets the link's return again.
    "switch_link_awaited_stop.bin": switches()
    + read(poll(6))
    + switch(ON)
    + stop_mid_read()
    + read(poll(1) + poll(6))
    + read(ack(6, 2) + poll(6)),
    # The port's mode is 1 before the converter starts: the answers prepared for the station (the
    # link's return, then the Internet's loss) are not written, and are reported later: the link
    # to the receiver, the Internet to the station once it has its port back.
    "port_closed_link.bin": switches()
    + switch(ON, 1)
    + read(poll(6))
    + b"".join(own_poll() for _ in range(6)),
    "port_closed_internet.bin": switches(OFFLINE)
    + switch(ON, 1)
    + read(poll(8))
    + own_poll()
    + switch(OFF)
    + read(poll(8))
    + read(ack(8, 2)),
    # The station had the link's return (or the Internet's loss) and polls again while the port
    # is closing: the resend finds the port closed.
    "resend_port_closed_link.bin": switches()
    + read(poll(6))
    + switch(ON, 1)
    + read(poll(6))
    + b"".join(own_poll() for _ in range(6)),
    "resend_port_closed_internet.bin": switches(OFFLINE)
    + read(poll(8))
    + switch(ON, 1)
    + read(poll(8))
    + own_poll()
    + switch(OFF)
    + read(poll(8))
    + read(ack(8, 2)),
    # The station had the Internet's return when the output switched on; meanwhile the check
    # saw the loss: the station is told the present state when it has its port back.
    "switch_internet_awaited.bin": switches(ONLINE)
    + read(poll(8))
    + internet(False)
    + switch(ON)
    + own_poll()
    + own_poll()
    + switch(OFF)
    + read(poll(8))
    + read(ack(8, 2)),
    # The station acknowledges the link's return in a read of its own, or has it four times:
    # it is done with, and the polls after it bring what slot 3 has next (its notice that
    # servicing was closed, sequence 2, then its alarm).
    "link_acknowledged.bin": switches()
    + read(poll(6))
    + read(ack(6, 1))
    + read(poll(7))
    + read(ack(7, 1))
    + read(poll(6))
    + read(ack(6, 2) + poll(6)),
    # The station has the Internet's loss (sequence 4) when the output switches on, and the check
    # has seen the return and the loss again since. The output stops in the middle of the read
    # whose first poll is the receiver's: what that poll prepares goes nowhere, and the station's
    # poll that follows gets the Internet state anew, in the same bytes as the one given back
    # (the sequence counts on from the frame that went nowhere) but with both changes.
    "internet_regiven_same_bytes.bin": switches(SURGARD)
    + b"".join(own_poll() for _ in range(9))
    + internet(False)
    + stop_mid_read()
    + read(poll(1) + poll(6))
    + internet(True)
    + internet(False)
    + switch(ON)
    + stop_mid_read()
    + read(poll(1) + poll(6)),
    # Slot 3's link return has gone to the station and been sent again three times when the
    # thread's own poll made before a stop comes: it changes nothing (it is no fourth foreign
    # frame). Then the output switches on, and the next own poll hands the return to the receiver.
    "own_poll_after_third_resend.bin": switches()
    + read(poll(6))
    + read(poll(5))
    + read(poll(5))
    + read(poll(5))
    + own_poll()
    + switch(ON)
    + own_poll()
    + own_poll()
    + own_poll(),
    "link_given_up.bin": switches()
    + read(poll(6))
    + read(poll(7))
    + read(poll(7))
    + read(poll(7))
    + read(poll(6))
    + read(ack(6, 2) + poll(6)),
}

out = pathlib.Path(__file__).resolve().parent / "corpus-station"
out.mkdir(exist_ok=True)
for name, data in SEEDS.items():
    (out / name).write_bytes(data)
