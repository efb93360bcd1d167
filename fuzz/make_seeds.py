#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small, well-formed input in the target's layout (see the head
of each target's source), so that fuzzing starts from the interesting paths
instead of having to find them. Run it after changing a target's layout and
commit what it writes.
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def piece(data: bytes) -> bytes:
    """One length-prefixed piece of a multi-file input."""
    return struct.pack("<H", len(data)) + data


def write(target: str, name: str, data: bytes) -> None:
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def crlf(text: str) -> bytes:
    return text.replace("\n", "\r\n").encode("latin-1")


def tarn_cfg() -> None:
    full = """# Tarn/2 settings
c:\\bbbs\\
c:\\tarn\\tarn.log
300
250
1000
200
20
0
2
5
-1
0
5
2
10
0
c:\\bbbs\\bulletins\\lastcall.ans
"""
    write("tarn_cfg", "full", crlf(full))
    odd = " #not a comment\n\n# comment\n  250ms\n50 \n-7x\n\n\n\n+3\n2147483648\n99999999999\n1\n0\n9\n-1\n257\n" \
          "c:\\x\\lcb.ans\nextra 18\nextra 19\n"
    write("tarn_cfg", "odd", odd.encode("latin-1"))
    write("tarn_cfg", "short", b"c:\\bbbs\\\r\n-\r")
    named = full + "alert_command = mail -s \"tarn\" sysop\nalert_restarts = 5\nalert_quiet=0\nsyslog = 2\n" \
        "status_json = /www/who.json\nstatus_names = no\nbogus = 1\nmetrics_file = /var/lib/tarn.prom\n"
    write("tarn_cfg", "named", crlf(named))


def tarnext_cfg() -> None:
    text = ('# start commands\n+c:\\bbbs\\bbbs.exe 1\n-\n+"c:\\program files\\bbs.exe" "a b" c\\\\"d e\\"f\n'
            ' start.cmd   2 \t x\n+\n')
    write("tarnext_cfg", "four", bytes([4]) + text.encode("latin-1"))
    write("tarnext_cfg", "none", bytes([0]))
    many = "".join("+node%d.cmd %d\n" % (n, n) for n in range(1, 50))
    write("tarnext_cfg", "many", bytes([60]) + many.encode("latin-1"))


def start_command_check() -> None:
    lines = {
        "right": '+sh -c "exec /opt/bbs/bbbs node 1"',
        "script": "+/opt/bbs/bbbs node 1",
        "single": "+sh -c 'exec /opt/bbs/bbbs \\'node 1'",
        "exec": " sh -c exec /opt/bbs/bbbs node 1",
        "no_flag": 'sh -c "exec \\"a b\\" x\\\\"',
    }
    for name, line in lines.items():
        write("start_command_check", name, line.encode("latin-1"))


def tld(kind: int, data: bytes, length: int = -1) -> bytes:
    if length < 0:
        length = len(data)
    return struct.pack("<HB", kind, length) + data


def text_record(kind: int, text: str) -> bytes:
    return tld(kind, text.encode("latin-1") + b"\0")


def bbbs_cfg() -> None:
    system = (text_record(0x000A, "C:\\BBBS\\DATA\\") + text_record(0x000E, "C:\\BBBS\\NODE\\") +
              tld(0x1234, bytes(range(255))) + tld(0x0024, struct.pack("<H", 2), 1) +
              tld(0x005D, b"\x01") + tld(0x005E, b"\x00\x01") + text_record(0x0116, "C:\\BBBS\\BULL\\") +
              text_record(0x020E, "C:\\BBBS\\SYSTEM.LOG"))
    node = text_record(0x0003, "other") + text_record(0x0008, "C:\\BBBS\\NODE1.LOG") + tld(0x0024, b"\x05", 1)
    write("bbbs_cfg", "two_nodes", piece(system) + node)
    write("bbbs_cfg", "too_many", piece(tld(0x0024, struct.pack("<H", 50), 1)) + node)
    write("bbbs_cfg", "cut_short", piece(text_record(0x000A, "D:\\DATA\\")[:-3] ) + tld(0x0008, b"L", 9))


def node_record(activity: int, speed: int, nick: str, name: str, mark: int = 0) -> bytes:
    rec = bytearray(b"\xEE" * 58)
    rec[2] = mark
    rec[3] = activity
    rec[4:8] = struct.pack("<I", speed)
    rec[12:24] = nick.encode("latin-1").ljust(12, b"\0")[:12]
    rec[24:58] = name.encode("latin-1").ljust(34, b"\0")[:34]
    return bytes(rec)


def user_record(name: str, city: str, counters: int) -> bytes:
    rec = bytearray(273)
    rec[0:46] = name.encode("latin-1").ljust(46, b"\0")[:46]
    rec[46:76] = b"SOME ROAD 1".ljust(30, b"\0")
    rec[76:106] = city.encode("latin-1").ljust(30, b"\0")[:30]
    for i, off in enumerate(range(169, 225, 8)):
        rec[off:off + 4] = struct.pack("<I", counters + i)
    return bytes(rec)


def node_scan() -> None:
    users = (user_record("JOHN DOE", "SPRINGFIELD", 10) + user_record("MARY \x8eNGSTR\x99M", "ESPOO", 7) +
             user_record("SYSOP", "HERE", 100))
    stats = bytearray(504)
    for off in (368, 372, 392, 396, 420, 440, 444, 464, 468, 492):
        stats[off:off + 4] = struct.pack("<I", off)
    markers = b"1\n\nZZ\n2147483647\n-5\n"
    scans = [
        node_record(1, 28800, "john", "John Doe", 1) + node_record(3, 0, "m", "Mary \x84ngstr\x94m") +
        node_record(0, 0, "", "") + node_record(5, 33600, "sys", "Sysop"),
        node_record(0, 28800, "john", "John Doe") + node_record(5, 0, "m", "Mary \x84ngstr\x94m") +
        node_record(1, 0, "x", "Nobody Known") + node_record(5, 33600, "sys", "Sysop"),
        node_record(1, 14400, "john", "John Doe") + node_record(0, 0, "", "") + node_record(0, 0, "", "") +
        node_record(0, 33600, "sys", "Sysop") + b"\x01\x02\x03",
        node_record(0, 0, "", ""),
    ]
    settings = bytes([4, 3, 10])
    seed = settings + piece(users) + piece(bytes(stats)) + piece(markers)
    seed += b"".join(piece(s) for s in scans[:-1]) + scans[-1]
    write("node_scan", "calls", seed)
    odd_names = (node_record(2, 2400, "a\nb\rc", "LINE\nFEED\rNAME") +
                 bytes([0, 0, 0, 4]) + b"\xff" * 54)
    write("node_scan", "odd_names", bytes([2, 0, 0]) + piece(user_record("", "", 0)) + piece(b"\x01" * 100) +
          piece(b"\n\n") + piece(odd_names) + node_record(0, 0, "", ""))


def call_record(name: str, city: str, when: int, speed: int, node: int = 1) -> bytes:
    rec = bytearray(125)
    rec[0:30] = name.encode("latin-1").ljust(30, b"\0")[:30]
    rec[30:60] = b"SOME ROAD 1".ljust(30, b"\0")
    rec[60:90] = city.encode("latin-1").ljust(30, b"\0")[:30]
    rec[90:98] = struct.pack("<II", when, when + 900)
    rec[98:100] = struct.pack("<H", 2)
    rec[100:116] = struct.pack("<IIII", 5, 1, 120, 0)
    rec[116:120] = struct.pack("<HH", 3, 0)
    rec[120] = node
    rec[121:125] = struct.pack("<I", speed)
    return bytes(rec)


def call_history() -> None:
    # The first four bytes are "now"; the rest is tarnlcu.dat.
    now = 1703441109
    calls = [call_record("CALLER %d" % i, "CITY", now - 5400 * i, 28800) for i in range(40)]
    write("call_history", "month", struct.pack("<I", now) + b"".join(reversed(calls)))
    write("call_history", "one", struct.pack("<I", now) + calls[0])
    write("call_history", "torn", struct.pack("<I", now) + b"".join(calls[:3]) + calls[3][:60])
    write("call_history", "future", struct.pack("<I", 1000) + b"".join(calls[:4]))


def last_callers() -> None:
    calls = [call_record("CALLER %d" % i, "CITY %d" % i, 1700000000 + 3600 * i, 0 if i % 3 == 0 else 28800, i % 4 + 1)
             for i in range(6)]
    write("last_callers", "full", bytes([3, 10, 0, 0]) + b"".join(calls[:3]))
    write("last_callers", "lowered", bytes([3, 0, 1, 96]) + b"".join(calls[:5]))
    write("last_callers", "empty_name", bytes([5, 2, 0, 24]) + calls[0] + call_record("", "", 0, 1) + calls[2])
    write("last_callers", "torn", bytes([0x7f, 0xfe, 1, 0]) + b"".join(calls[:2]) + calls[2][:38])
    write("last_callers", "none", bytes([0, 0, 0, 1]))


def message_record(node: int, text: bytes, sender: bytes = b"Tarn/2") -> bytes:
    return struct.pack("<HH", node, 16) + text.ljust(256, b"\0")[:256] + sender.ljust(80, b"\0")[:80]


def node_messages() -> None:
    write("node_messages", "three", message_record(2, b"tipsoff") + message_record(3, b"help me") +
          message_record(4, b"x" * 256, b"y" * 80))
    write("node_messages", "torn", message_record(2, b"hello") + message_record(5, b"cut")[:100])
    write("node_messages", "short", b"\x02\x00\x10\x00hi")


def no_tips_list() -> None:
    names = crlf("JOHN DOE\nMARY SMITH\n") + b"A" * 100 + b"JOHN\r\nlast"
    ops = (bytes([0]) + piece(b"JOHN DOE") + bytes([1]) + piece(b"NEW ONE") + bytes([2]) + piece(b"JOHN") +
           bytes([0]) + piece(b"JOHN") + bytes([1]) + piece(b"") + bytes([3]) + piece(b"X") +
           bytes([1]) + piece(b"AFTER") + bytes([2]) + piece(b"AFTER"))
    write("no_tips_list", "ops", piece(names) + ops)
    write("no_tips_list", "odd", piece(b"a\rb\r\r\nc\n\n") + bytes([2]) + piece(b"\n") + bytes([0]) + piece(b"b"))
    write("no_tips_list", "line_ends", piece(b"BOB\r\nMARY") + bytes([1]) + piece(b"ANN\nLEE") + bytes([0]) +
          piece(b"ANN\nLEE") + bytes([1]) + piece(b"X\r\x10") + bytes([2]) + piece(b"") + bytes([2]) +
          piece(b"ANN\nLEE") + bytes([0]) + piece(b"X\r\x10"))


def tips_file() -> None:
    write("tips_file", "lines", crlf("Did you know?\nThe files area has new uploads.\n\n" + "long " * 30 + "\nlast"))
    write("tips_file", "odd", b"a\rb\r\r\n\0hidden\nx" + b"y" * 90 + b"\rafter\r\n")


def log_reader() -> None:
    lines = "".join("12:%02d:00 node %d: event number %d\n" % (i % 60, i % 5, i) for i in range(60))
    write("log_reader", "lines", crlf(lines))
    write("log_reader", "long", b"start\n" + b"z" * 1500 + b"\r\n\0\r\nend")
    write("log_reader", "blank", b"\n\n\r\n")
    write("log_reader", "nul_run", b"the last real line\r\n" + b"\0" * 3000)


def user_sheet() -> None:
    users = (user_record("JOHN DOE", "SPRINGFIELD", 10) + user_record("Mary \x84ngstr\x94m", "ESPOO", 7) +
             user_record("X" * 46, "\x1b[2J\r\n", 0xFFFFFF00))
    write("user_sheet", "found", piece(b"mary") + bytes([1]) + users)
    write("user_sheet", "umlaut", piece(b"\x8eNGSTR") + bytes([9]) + users + b"torn")
    write("user_sheet", "none", piece(b"NOBODY") + bytes([0]) + users[:273])


def usage_stats() -> None:
    days = b""
    for d in range(7):
        day = bytearray(72)
        for i, off in enumerate((8, 12, 32, 36, 56, 60)):
            day[off:off + 4] = struct.pack("<I", (d + 1) * (i + 3))
        days += bytes(day)
    write("usage_stats", "week", days)
    write("usage_stats", "huge", b"\xff" * 504)
    write("usage_stats", "short", days[:150])


def bulletin_viewer() -> None:
    lines = "".join("\x1b[1;3%dmBulletin line %d\x1b[0m\n" % (i % 8, i) for i in range(40))
    write("bulletin_viewer", "lines", bytes([77]) + crlf(lines))
    write("bulletin_viewer", "long", bytes([9]) + b"w" * 300 + b"\r\r\n\0\n\rend")
    write("bulletin_viewer", "empty", bytes([0]))


def user_db_stats() -> None:
    def with_status(rec: bytes, status: int) -> bytes:
        return rec[:142] + bytes([status]) + rec[143:]
    users = (with_status(user_record("SYSOP", "HERE", 99), 0) + with_status(user_record("JOHN DOE", "SPRINGFIELD", 10), 0) +
             with_status(user_record("GONE", "", 3), 2) + with_status(user_record("LOST", "", 0xFFFFFF00), 1) +
             with_status(user_record("ODD", "", 1), 7))
    write("user_db_stats", "five", users)
    write("user_db_stats", "torn", users[:273 * 2 + 100])
    write("user_db_stats", "sysop_only", users[:273])


def presence() -> None:
    nodes = b"".join(node_record(1, 28800, "JD", "JOHN DOE") for _ in range(3))
    write("presence", "middle", bytes([2]) + nodes)
    write("presence", "past_the_end", bytes([4]) + nodes + b"piece")
    write("presence", "none", bytes([0xff]) + nodes)


def system_info() -> None:
    names = b"BOOT\nDATA\\x20DISK\nUSB\\x2fSTICK\nodd\\xzz"
    mounts = (b"/dev/sda1 / ext4 rw,relatime 0 0\n"
              b"server:/export /mnt/with\\040blank nfs4 rw 0 0\n"
              b"tmpfs /run tmpfs rw 0 0\nshort line\n\n"
              b"/dev/sdb1\t/media/tab\\011name vfat ro 0 0")
    write("system_info", "machine", piece(names) + mounts)
    write("system_info", "empty", piece(b"") + b"")


def console_lock() -> None:
    write("console_lock", "holder", b"1234 56789\n")
    write("console_lock", "empty", b"")
    write("console_lock", "huge", b"99999999999999999999 1\n")
    write("console_lock", "zeros", b"034 367\n")


def find_caller() -> None:
    def named(name: bytes) -> bytes:
        rec = name + b"\0" if len(name) < 46 else name[:46]
        return rec + b"\xee" * (273 - len(rec))
    users = named(b"SYSOP") + named(b"JOHN") + named(b"JOHN SMITH") + named(b"\x8eKE \x99ST")
    write("find_caller", "inside", piece(b"John Smith") + users)
    write("find_caller", "folded", piece(b"\x84ke \x94st") + users)
    write("find_caller", "none", piece(b"Nobody") + users + b"torn")
    write("find_caller", "full_field", piece(b"F" * 46 + b" X") + named(b"F" * 46))
    write("find_caller", "long_key", piece(b"B" * 64 + b"john") + users)


def node_start() -> None:
    middle = b" S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 "
    stat = b"4242 (bbbs node) (1)" + middle + b"123456 4096 300\n"
    cgroup = b"0::/system.slice/tarn.service\n"
    hybrid = b"12:cpu:/system.slice/tarn.service\n1:name=systemd:/system.slice/tarn.service\n0::/\n"
    output = b"starting\r\n\x1b[2Jmodem not found\n\n"
    write("node_start", "plain", piece(stat) + piece(cgroup) + piece(output))
    write("node_start", "hybrid", piece(b"1 (init)" + middle + b"5") + piece(hybrid) + piece(b"one line"))
    write("node_start", "user", piece(b"1 (x) S") + piece(b"0::/user.slice/user-1000.slice/user@1000.service/app.slice/a.service\n")
          + piece(b"\x8e\x99" * 100))


if __name__ == "__main__":
    tarn_cfg()
    tarnext_cfg()
    start_command_check()
    bbbs_cfg()
    node_scan()
    last_callers()
    call_history()
    node_messages()
    no_tips_list()
    tips_file()
    log_reader()
    user_sheet()
    usage_stats()
    bulletin_viewer()
    user_db_stats()
    presence()
    system_info()
    console_lock()
    find_caller()
    node_start()
