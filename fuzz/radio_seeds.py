#!/usr/bin/env python3
"""Writes the seed inputs of kvorvein-radio-fuzz into fuzz/corpus-radio.

Input layout (see radio_fuzz.cpp): byte 0 modulo 3 the mode: 0 routines of the radio exchange
with the panel's answers, 1 state answers and the configuration session's timer, 2 one frame into
the parsers and the version gate.
"""
import pathlib

OUT = pathlib.Path(__file__).resolve().parent / "corpus-radio"

EXCHANGE, STATES, PARSERS = 0, 1, 2
RIELTA_READ, ASTRA_READ, RIELTA_WRITE, ASTRA_WRITE = range(4)
KEEP, SET, CLEAR = 0, 1, 2
MORE = 0x80
VERSIONS, ACK, F1, F2, F4, F5, F6, F9 = 0x15, 0xF0, 0xF1, 0xF2, 0xF4, 0xF5, 0xF6, 0xF9


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def frame(command, data=b"", marker=0xEF):
    head = bytes([marker, 3 + len(data), 0x55, command]) + bytes(data)
    return head + bytes([crc8(head)])


# ----------------------------------------------------------------------------- the exchange

def header(routine, settings=KEEP, pending=False, mode=False, clear_abort=True, edit=None):
    byte = routine | settings << 2 | pending << 4 | mode << 5 | clear_abort << 6
    if edit is None:
        return bytes([byte])
    return bytes([byte | 0x80, edit])


def nothing(more=False):
    return bytes([0 | MORE * more])


def abort(more=False):
    return bytes([1 | MORE * more])


def raw(data, under_awaited=False, more=False):
    data = bytes(data)
    return bytes([2 | under_awaited << 3 | MORE * more, len(data)]) + data


def built(data=b"", command=None, length=None, marker=None, under_awaited=False, more=False):
    data = bytes(data)
    tag = 3 | under_awaited << 3 | (command is not None) << 4 | (length is not None) << 5
    tag |= (marker is not None) << 6 | MORE * more
    out = bytes([tag])
    if marker is not None:
        out += bytes([marker])
    if command is not None:
        out += bytes([command])
    out += bytes([len(data)]) + data
    if length is not None:
        out += bytes([length])
    return out


def full(delta=0, seed=1, more=False):
    """The awaited table answer, `delta` (-4..3) data bytes more than it must carry."""
    return bytes([4 | (delta + 4) << 3 | MORE * more, seed])


def version(b4, b5, delta=0, more=False):
    """A short version answer: 2 + delta data bytes, the first two b4, b5."""
    data = bytes([b4, b5, 0, 0, 0])[: 2 + delta]
    return bytes([4 | (delta + 4) << 3 | MORE * more]) + data


def long_version(b4, b5, b6, b7, chip):
    return built(bytes([b4, b5, b6, b7, 0, chip]))


def state(delta=0, seed=9, bad_crc=False, more=True):
    return bytes([5 | (delta + 4) << 3 | bad_crc << 6 | MORE * more, seed])


def ack(more=True):
    return bytes([6 | MORE * more])


def echo(more=False):
    return bytes([7 | MORE * more])


def silent(tries):
    return nothing() * tries


def read_ok(routine=RIELTA_READ, **switches):
    return header(routine, **switches) + version(77, 51) + full(0, 1) + full(0, 2) + full(0, 3)


def exchange(*parts):
    return bytes([EXCHANGE]) + b"".join(parts)


# ----------------------------------------------------------------------------- the states

def s_state(delta=0, seed=9, bad_crc=False):
    return bytes([0 | (delta + 4) << 3 | bad_crc << 6, seed])


def s_raw_state(data):
    data = bytes(data)
    return bytes([1, len(data)]) + data


def s_reply(data):
    data = bytes(data)
    return bytes([2, len(data)]) + data


def s_built_state(data, length=None):
    data = bytes(data)
    if length is None:
        return bytes([3, len(data)]) + data
    return bytes([3 | 0x08, len(data)]) + data + bytes([length])


def s_ticks(n):  # 1..32
    return bytes([4 | (n - 1) << 3])


def s_flags(astra=False, rielta=False, pending=False):
    return bytes([5, astra | rielta << 1 | pending << 2])


def s_ack():
    return bytes([6])


def s_tick():
    return bytes([7])


def states(*parts):
    return bytes([STATES]) + b"".join(parts)


# ----------------------------------------------------------------------------- the parsers

def parse_built(awaited, data, command=None, length=None, marker=None):
    data = bytes(data)
    tag = (command is not None) << 4 | (length is not None) << 5 | (marker is not None) << 6
    out = bytes([PARSERS, tag, awaited])
    if marker is not None:
        out += bytes([marker])
    if command is not None:
        out += bytes([command])
    out += bytes([len(data)]) + data
    if length is not None:
        out += bytes([length])
    return out


def parse_raw(awaited, data):
    data = bytes(data)
    return bytes([PARSERS, 1, awaited, len(data)]) + data


def pattern(count, seed):
    return bytes((seed * 37 + i * (seed | 1) + (i >> 3)) & 0xFF for i in range(count))


SEEDS = {
    # Willing panels, both kinds, short and long version answers.
    "rielta_read": exchange(read_ok(RIELTA_READ)),
    "astra_read": exchange(read_ok(ASTRA_READ)),
    "read_long_versions": exchange(
        *(header(kind) + long_version(77, 51, 3, 4, chip) + full(0, 5) + full(0, 6) + full(0, 7)
          for kind, chip in ((RIELTA_READ, 0), (ASTRA_READ, 1), (RIELTA_READ, 2),
                             (ASTRA_READ, 7)))),
    # The gate: both refuse 76/51 and 77/47, only the second kind refuses 77/48.
    "gate": exchange(
        header(RIELTA_READ) + version(76, 51),
        header(ASTRA_READ) + version(77, 47),
        header(RIELTA_READ) + version(77, 48) + full() + full() + full(),
        header(ASTRA_READ) + version(77, 48),
        header(ASTRA_READ) + version(77, 51, delta=-1),
        header(RIELTA_READ) + version(255, 255, delta=3) + full() + full() + full()),
    # Answers one byte short of the table, or longer than it.
    "short_f1": exchange(header(RIELTA_READ) + version(77, 51) + full(-1)),
    "short_f5_after_f1": exchange(header(RIELTA_READ) + version(77, 51) + full(0, 4) + full(-1)),
    "short_f9": exchange(header(ASTRA_READ) + version(77, 51) + full() + full() + full(-3)),
    "long_tables": exchange(header(ASTRA_READ) + version(77, 52) + full(3) + full(1) + full(2)),
    # An answer of the wrong command to the sensor-list request.
    "f5_to_f1": exchange(header(RIELTA_READ) + version(77, 51) + built(pattern(97, 3), F5)),
    "f5_to_f1_under_awaited": exchange(
        header(RIELTA_READ) + version(77, 51) + built(pattern(100, 3), F5, under_awaited=True)),
    # Silence, and "Прервать".
    "silence": exchange(header(RIELTA_READ) + silent(3), header(ASTRA_READ) + version(77, 51) +
                        silent(3)),
    "abort": exchange(header(RIELTA_READ) + abort(), header(ASTRA_READ) + version(77, 51) +
                      full() + abort(), header(RIELTA_WRITE, SET, clear_abort=False) + echo()),
    # Read, then write: echoes, a damaged echo, a write before any read.
    "rielta_read_write": exchange(read_ok(RIELTA_READ),
                                  header(RIELTA_WRITE, edit=5) + echo() + echo()),
    "astra_read_write": exchange(read_ok(ASTRA_READ),
                                 header(ASTRA_WRITE, edit=200) + echo() + echo()),
    "write_bad_echo": exchange(
        read_ok(ASTRA_READ),
        header(ASTRA_WRITE) + raw(frame(F6)[:-1] + b"\x00"),
        header(ASTRA_WRITE) + echo() + silent(3),
        header(RIELTA_WRITE, SET) + built(command=F2) + built(command=F6)),
    "write_before_read": exchange(header(RIELTA_WRITE, CLEAR), header(ASTRA_WRITE, CLEAR)),
    # A bind or delete finished: read with an operation pending in its mode.
    "pending_read": exchange(read_ok(RIELTA_READ, pending=True, mode=True),
                             read_ok(ASTRA_READ, pending=True, mode=False)),
    # States and acknowledgements arriving during the steps.
    "states_and_acks": exchange(
        header(RIELTA_READ) + state() + version(77, 51) + ack() + full(0, 1) +
        state(-1) + ack() + full(0, 2) + state(3, bad_crc=True) + full(0, 3, more=True) +
        state(0, 4, more=False),
        header(ASTRA_WRITE) + state() + echo() + ack() + echo()),
    # Damaged frames: L past the frame, a CRC that does not match, another marker.
    "damaged": exchange(
        header(RIELTA_READ) + version(77, 51) + built(pattern(100, 1), length=255,
                                                       under_awaited=True),
        header(RIELTA_READ) + version(77, 51) + built(pattern(100, 1), length=127,
                                                       under_awaited=True),
        header(ASTRA_READ) + raw(frame(VERSIONS, b"\x4d\x33")[:-1] + b"\x00", under_awaited=True)
        + built(b"\x4d\x33", marker=0xE9) + version(77, 51) + full() +
        built(pattern(97, 2), length=126),
        header(ASTRA_READ) + version(77, 51) + raw(bytes([0xEF, 0xFF, 0x55, F1]) + bytes(124),
                                                    under_awaited=True)),
    # Two answers in one pass: the later one is what the routine finds.
    "overwritten": exchange(
        header(RIELTA_READ) + version(77, 51) + full(0, 1, more=True) + built(b"\x01", F5)),

    # The state displays.
    "states_rielta": states(s_flags(rielta=True), s_state(), s_tick(), s_state(0, 3), s_ticks(2)),
    "states_astra": states(s_flags(astra=True), s_state(), s_tick(), s_state(-1), s_tick()),
    "states_short_long": states(s_state(-1), s_tick(), s_state(3), s_tick(), s_state(-4), s_tick(),
                                s_state(0, 1, bad_crc=True), s_tick()),
    "states_then_reply": states(s_state(0, 5), s_reply(frame(F4, pattern(96, 8))), s_tick(),
                                s_state(0, 6), s_state(-1, 7), s_tick()),
    "states_damaged": states(s_raw_state(bytes([0xEF, 0xFF, 0x55, F4]) + bytes(124)), s_tick(),
                             s_built_state(pattern(96, 2), length=127), s_tick(),
                             s_built_state(pattern(96, 2), length=98), s_tick(),
                             s_raw_state(frame(F4, pattern(96, 3))), s_tick()),
    "states_ack_pending": states(s_flags(rielta=True, pending=True), s_state(), s_ack(),
                                 s_tick(), s_ticks(32), s_flags(astra=True), s_state(), s_tick()),

    # The parsers and the gate.
    "parse_version_short": parse_built(VERSIONS, b"\x4d\x33"),
    "parse_version_long": parse_built(VERSIONS, b"\x4d\x30\x02\x05\x00\x01"),
    "parse_version_refused": parse_built(VERSIONS, b"\x4c\x33"),
    "parse_version_one_byte": parse_built(VERSIONS, b"\x4d"),
    "parse_f1": parse_built(F1, pattern(100, 1)),
    "parse_f1_short": parse_built(F1, pattern(99, 1)),
    "parse_f5": parse_built(F5, pattern(97, 2)),
    "parse_f9_short": parse_built(F9, pattern(32, 3)),
    "parse_f4": parse_built(F4, pattern(96, 4)),
    "parse_f4_short": parse_built(F4, pattern(95, 4)),
    "parse_echo": parse_built(F6, b""),
    "parse_length_255": parse_built(F1, pattern(100, 1), length=255),
    "parse_length_127": parse_built(F4, pattern(96, 1), length=127),
    "parse_other_marker": parse_built(VERSIONS, b"\x4d\x33", marker=0xE9),
    "parse_raw_full": parse_raw(F1, bytes([0xEF, 0xFF, 0x55, F1]) + bytes(124)),
}


def main():
    OUT.mkdir(exist_ok=True)
    for old in OUT.glob("*.bin"):
        old.unlink()
    for name, data in SEEDS.items():
        (OUT / f"{name}.bin").write_bytes(data)
    print(f"{len(SEEDS)} seeds in {OUT}")


if __name__ == "__main__":
    main()
