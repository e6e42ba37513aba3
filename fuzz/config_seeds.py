#!/usr/bin/env python3
"""Writes the seed inputs of kvorvein-config-fuzz into fuzz/corpus-config.

Input layout (see config_fuzz.cpp): byte 0 bit 0 clear: a session in a state (bits 1-3), the
identify answer's type (bits 4-5), then ConfigSeq, the blocks answered first, and steps; bit 0
set: the rest is a configuration file.
"""
import pathlib

OUT = pathlib.Path(__file__).resolve().parent / "corpus-config"

# Session states.
FRESH, IDENTIFY, D4, READ, WRITE, KEY, KEY_STOPPED, CLOSED = range(8)
# Identify types.
FA, FB, FC, NO_ACCESS = range(4)


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def frame(command, seq, data=b""):
    head = bytes([0xFE, 6 + len(data), 0x01, 0x7F, seq, 0x00, command]) + bytes(data)
    return head + bytes([crc8(head)])


def session(state, kind=FA, seq=0, blocks=0, armed=False, radio=False):
    return bytes([state << 1 | kind << 4 | armed << 6 | radio << 7, seq, blocks])


def ticks(n):  # 1..32
    return bytes([(n - 1) << 3 | 0])


def silence(hundreds):  # 101 * hundreds ticks, 1..8
    return bytes([(hundreds - 1) << 3 | 1])


def raw(data, stated=None):
    data = bytes(data)
    if stated is None:
        return bytes([2, len(data)]) + data
    if stated == 0:
        return bytes([2 | 2 << 3, len(data)]) + data
    if stated < 256:
        return bytes([2 | 1 << 3, len(data)]) + data + bytes([stated])
    return bytes([2 | 3 << 3, len(data)]) + data + stated.to_bytes(2, "little")


BUILT = {0xD1: 0, 0xC9: 1, 0xCB: 2, 0xCF: 3, 0x00: 4, 0xC8: 6, 0xD0: 7}


def built(command, seq, data=b"", bad_crc=False, split=None, ticks_between=False):
    data = bytes(data)
    flags = bad_crc | (split is not None) << 1 | ticks_between << 2
    if command in BUILT:
        head = bytes([3 | BUILT[command] << 3])
    else:
        head = bytes([3 | 5 << 3, command])
    out = head + bytes([seq, len(data)]) + data + bytes([flags])
    if split is not None:
        out += bytes([split])
    return out


def answer(data=None, version=0x21, split=None, bad_crc=False, ticks_between=False):
    """The answer to the outstanding request: 48 data bytes by default."""
    c = 4 | (data is not None and len(data) != 48) << 3 | (split is not None) << 4
    c |= bad_crc << 5 | ticks_between << 6
    out = bytes([c])
    if data is None:
        data = bytes(range(48))
    if c & 0x08:
        out += bytes([len(data)])
    return out + bytes(data) + bytes([version, split or 0])


def button(which, far_row=False):  # read write key stop close open key-row-0
    return bytes([5 | which << 3 | far_row << 7])


def radio(flags):
    return bytes([6, flags])


ECHO = bytes([7])


def config_file(header_length, kind, image_size, name=b"", fill=0x11):
    header = bytes([header_length, kind, 1]) + name
    header = header[:header_length].ljust(header_length, b"\0")
    return bytes([0x01]) + header + bytes((fill + i) & 0xFF for i in range(image_size))


SEEDS = {
    # Each answer type, well-formed, to its request.
    "identify_fa": session(IDENTIFY) + answer(),
    "identify_fb": session(IDENTIFY, FB) + answer(),
    "identify_fc": session(IDENTIFY, FC) + answer(),
    "identify_no_access": session(IDENTIFY, NO_ACCESS) + answer(),
    "d4_any_frame": session(D4) + answer(),
    "read_whole": session(D4) + answer() + button(0) + answer() * 6,
    "read_from_block_3": session(READ, seq=0x40, blocks=3) + answer() * 3,
    "read_radio_on": session(READ, radio=True) + answer() * 6 + ticks(2),
    "write_whole": session(WRITE) + answer() * 6,
    "write_from_block_2": session(WRITE, blocks=2) + answer() * 4,
    "key_read": session(KEY) + answer(bytes([0])) + answer(bytes(range(1, 9))),
    "key_armed": session(KEY, armed=True) + answer(bytes([0x5A, 1, 2, 3, 4, 5, 6, 7])),
    "key_short": session(KEY, armed=True) + answer(bytes([0x01])),
    "key_stopped": session(KEY_STOPPED) + answer(bytes([1, 2, 3])) + ticks(4),
    "closed": session(CLOSED) + answer() + button(5) + answer(),
    # Split frames, with and without a pause that abandons the first part.
    "read_split": session(READ) + answer(split=20) + answer(split=1) + answer(split=55),
    "read_split_pause": session(READ) + answer(split=30, ticks_between=True) + answer(),
    "identify_split": session(IDENTIFY) + answer(split=4),
    "long_block": session(READ) + answer(bytes(range(190))),
    # Answers to what is not outstanding, stale sequence bytes, bad CRCs.
    "read_stale_seq": session(READ, seq=7) + built(0xC9, 7, range(48)) + built(0xC9, 9, range(48)),
    "read_wrong_command": session(READ) + built(0xCB, 1, range(48)) + built(0xCF, 1, range(48)),
    "read_bad_crc": session(READ) + answer(bad_crc=True) + answer(),
    "write_then_c9": session(WRITE) + built(0xC9, 1, range(48)) + answer(),
    "idle_answers": session(FRESH) + built(0xD1, 0, b"\xfa\x21") + built(0xC9, 0, range(48)),
    "echo_requests": session(READ) + ECHO + button(1) + ECHO + answer(),
    "lying_length": session(READ) + built(0xC9, 1, range(48), split=None) + raw(
        frame(0xC9, 1, range(10))[:3] + bytes([0xFF]) * 60),
    "stated_lies": session(READ) + raw(frame(0xC9, 1, range(48)), stated=0)
    + raw(frame(0xC9, 1, range(48)), stated=200) + raw(b"\xfe\x05", stated=0x1234),
    "wrap_201": session(READ) + raw(b"\xfe\xff" + bytes(126)) + raw(bytes(128)) + answer(),
    "short_frames": session(KEY, armed=True) + built(0xCF, 0, b"") + built(0xD1, 0, b"\xfa")
    + built(0x00, 0, b""),
    # Silence: resends, the question, answers while it is open.
    "silent_cancel": session(READ) + silence(8) + bytes([0]),
    "silent_ok": session(READ) + silence(8) + bytes([1]) + answer(),
    "answer_in_box": session(READ) + silence(8) + bytes([3]) + answer() + answer(),
    "answer_in_box_cancel": session(READ) + silence(8) + bytes([2]) + answer() + answer(),
    # Buttons and the radio hand-off; a write after a read that found the second extension on.
    "write_astra_on": session(D4) + answer() + button(0) + answer() * 2 + answer(
        bytes(28) + b"\x80" + bytes(19)) + answer() * 3 + button(1) + answer() * 6 + ticks(1),
    "buttons": session(D4) + answer() + button(0) + button(1) + button(2) + button(3)
    + button(6) + button(2, True) + button(4) + button(5),
    "radio_reread": session(D4) + answer() + radio(0x01 | 0x04 | 0x10) + ticks(1) + answer(),
    "radio_state": session(D4) + radio(0x02 | 0x08) + ticks(1) + radio(0x02) + ticks(1),
    # Configuration files of each type, and damaged ones.
    "file_fa": config_file(100, 0xFA, 256, b"\xce\xf0\xeb\xe8\xec\x2d\xd4"),
    "file_fb": config_file(100, 0xFB, 2048, b"\xce\xf0\xeb\xe8\xec\x2d\x47\x53\x4d"),
    "file_fc": config_file(100, 0xFC, 256),
    "file_short_header": config_file(2, 0xFA, 256),
    "file_header_200": config_file(200, 0xFC, 256),
    "file_header_201": config_file(201, 0xFA, 256),
    "file_header_0": config_file(100, 0xFA, 256)[:1] + b"\0" + config_file(100, 0xFA, 256)[2:],
    "file_unknown_type": config_file(100, 0xFD, 256),
    "file_truncated": config_file(100, 0xFB, 2047),
    "file_one_byte": b"\x01\x64",
    "file_empty": b"\x01",
    "file_other_type": bytes([0x03]) + config_file(100, 0xFA, 256)[1:],
    "file_cancelled": bytes([0x09]) + config_file(100, 0xFA, 256)[1:],
    "file_missing": bytes([0x11]) + config_file(100, 0xFA, 256)[1:],
    "file_none_before": bytes([0x07 | 0xA0]) + config_file(100, 0xFB, 2048)[1:],
}


def main():
    OUT.mkdir(exist_ok=True)
    for old in OUT.iterdir():
        old.unlink()
    for name, data in SEEDS.items():
        (OUT / f"{name}.bin").write_bytes(data)


if __name__ == "__main__":
    main()
