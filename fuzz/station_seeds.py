#!/usr/bin/env python3
"""Writes the seed inputs of kvorvein-station-read-fuzz into fuzz/corpus-station.

Input layout (see station_read_fuzz.cpp): a switch byte, then reads, each a header byte
(<= 128: that many bytes follow; 129..253: a byte m and m bytes follow, of which only
m * (h - 129) / 125 are handed over; 254: the Internet check's verdict; 255: an event queued
for a panel).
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
}

out = pathlib.Path(__file__).resolve().parent / "corpus-station"
out.mkdir(exist_ok=True)
for name, data in SEEDS.items():
    (out / name).write_bytes(data)
