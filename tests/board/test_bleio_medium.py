"""_bleio between boards on the radio medium: the shared clock (paced sleeps last as long on the host,
input reaches a waiting board whatever the other does), two boards end to end, the parameters the
trace shows, a second link refused, links kept past a run, the medium's faults, and a scan that must
not outlive its run. TW_BLE_FIRMWARE names the firmware (the sanitized twin in board_bleio_medium_asan)."""
import contextlib
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from bleboard import CHECKER, Addr, BlePeer, BleTest, program_output  # noqa: E402
from boardtest import DONE, WAIT_LINES, BoardError, main  # noqa: E402

PRELUDE = CHECKER + '''
def until(cond, s):
    t0 = supervisor.ticks_ms()
    while not cond() and since(t0) < int(s * 1000):
        sleep(0.02)
    return cond()
# A wait for what the test does from the host: a busy board runs through many seconds of its own
# time in a millisecond of the host's, so only the harness's host deadlines bound it.
HOST = 100000
a = _bleio.adapter
'''

NAME_AD = b"\x02\x01\x06\x07\x09boardA"
NAME_SD = b"\x08\x09boardSR"
A, B = 0xA1, 0xB2
A_ADDRESS = bytes([0xA1, 0, 0, 0, 0x77, 0xC7])  # the device id, then the board's fixed bytes

BOARD_A = PRELUDE + '''
a.start_advertising(%r, scan_response=%r)
print("A advertising", a.advertising)
until(lambda: a.connected, 10)
c = a.connections[0]
print("A connected", a.advertising, len(a.connections), c.connected, c.max_packet_length)
until(lambda: not a.connected, 10)
print("A first ended", a.connections, c.connected)
a.start_advertising(%r, scan_response=%r, tx_power=-50)
until(lambda: a.connected, 10)
print("A again", a.connections[0] is not c)
until(lambda: not a.connected, HOST)
print("A second ended")
''' % (NAME_AD, NAME_SD, NAME_AD, NAME_SD)

# What a Connection offers beyond its state, on a live and on an ended link.
MEMBERS = ["c.paired", "c.pair(bond=False)", "c.pair()", "c.discover_remote_services()", "c.connection_interval",
           "c.connection_interval = 'x'", "c.connection_interval = 0.05"]
ENDED = "!! ConnectionError: Connection has been disconnected and can no longer be used. Create a new connection."

BOARD_B = PRELUDE + "MEMBERS = %r\n" % MEMBERS + '''
found = None
for e in a.start_scan(prefixes=b"\\x03\\x09bo", timeout=1):
    print("B heard", e.address, e.address.type, e.address.address_bytes, e.rssi, e.connectable, e.scan_response,
          e.advertisement_bytes)
    found = e.address
print("B passive", [e.scan_response for e in a.start_scan(prefixes=b"\\x03\\x09bo", timeout=0.5, active=False)])
c = a.connect(found, timeout=2)
print("B connected", c.connected, a.connected, a.connections == (c,), a.connections is a.connections,
      c.max_packet_length)
G["c"] = c
for src in MEMBERS:
    check(src)
c.disconnect()
print("B disconnecting", c.connected)
until(lambda: not c.connected, 5)
print("B first ended", a.connections, c.connected)
for src in MEMBERS + ["c.max_packet_length", "c.disconnect()"]:
    check(src)
sleep(0.5)
print("B low power", [e.rssi for e in a.start_scan(prefixes=b"\\x03\\x09bo", timeout=0.5)],
      [e.rssi for e in a.start_scan(prefixes=b"\\x03\\x09bo", timeout=0.5, minimum_rssi=-95)])
c2 = a.connect(found, timeout=2)
print("B again", c2.connected, c2 is not c, c2.max_packet_length)
until(lambda: c2.max_packet_length == 244, HOST)
print("B mtu", c2.max_packet_length)
'''


# A program that says it is ready, waits for a key, computes (its clock stands still meanwhile,
# while the host's goes on), and then sleeps in steps between two lines with the board's clock.
SLEEPER = '''
import time
print("ready")
input()
x = sum(range(%d))
print("start", time.monotonic())
for i in range(%d):
    time.sleep(%r)
print("end", time.monotonic())
'''


def stamp(board, label, timeout=None):
    """Reads up to the next line "<label> <board seconds>": the host's time as it came, and the board's."""
    line = board.read_until(re.compile(re.escape(label.encode()) + rb" ([0-9.]+)\r\n"), timeout)
    return time.monotonic(), float(re.search(rb"([0-9.]+)\r\n$", line).group(1))


def stamps(boards, label, timeout=20):
    """stamp() of each board's next label line, watching all of them at once."""
    got = {}
    deadline = time.monotonic() + timeout
    while len(got) < len(boards):
        for i, board in enumerate(boards):
            if i not in got:
                try:
                    got[i] = stamp(board, label, 0.005)
                except BoardError:
                    if time.monotonic() > deadline:
                        raise
    return [got[i] for i in range(len(boards))]


class MediumBoardTest(BleTest):
    # These measure the host's time against the boards' only to see that a sleep is not cut short
    # and that nothing waits on another board. A line is read some time after the board wrote it,
    # the more so on a loaded host: the bounds leave room for that.
    def test_paced_sleeps_last_as_long_on_the_host_on_every_board(self):
        # B sleeps once and then waits for a key, with no time of its own to reach, while A goes on
        # sleeping in short steps: neither runs through a sleep ahead of the host clock. B computes
        # for about a second of the host's time first, as a board does for longer on a loaded host,
        # while its clock stands still: that host time is not made up by cutting later sleeps short.
        with self.medium() as m, contextlib.ExitStack() as stack:
            a, b = self.boards(stack, m, [(A, SLEEPER % (0, 100, 0.01), "--vm-runs=2"),
                                          (B, SLEEPER % (20000000, 1, 0.4), "--vm-runs=3")], rt=True, timeout=60)
            keys = {}
            for name, board in (("A", a), ("B", b)):
                board.read_until("ready")
                keys[name] = time.monotonic()
                board.send("\r")
            a0, b0 = stamps((a, b), "start")
            b1, a1 = stamp(b, "end"), stamp(a, "end")  # B ends well before A
            b.read_until(WAIT_LINES)
            a.expect_exit(0)
        for name, (host0, board0), (host1, board1) in (("A", a0, a1), ("B", b0, b1)):
            board_s, host_s = board1 - board0, host1 - host0
            self.assertGreater(board_s, 0.39 if name == "B" else 0.99, name)
            # From the lines as read; the lower bound allows for reading the first one late.
            self.assertGreater(host_s, board_s - 0.1, (name, board_s, host_s))
            # From the key that started the program, which it cannot pass.
            self.assertLess(host1 - keys[name], 2 * board_s + 5.0, (name, board_s, host1 - keys[name]))

    def test_input_reaches_a_board_at_once_whatever_the_other_does(self):
        # A waits for a key while B sleeps in short steps for ever (paced), or computes for ever:
        # a key, CTRL-D and a signal reach A at once (through a pty client in the paced case).
        waiter = "import time\nprint('A at', time.monotonic())\n"
        for rt, console, step in ((True, "pty", "time.sleep(0.01)"), (False, "pipe", "x = sum(range(2000))")):
            with self.subTest(rt=rt), self.medium() as m, contextlib.ExitStack() as stack:
                a, b = self.boards(stack, m, [(A, waiter, "--vm-runs=5"),
                                              (B, "import time\nprint('B busy')\nwhile True:\n    %s\n" % step)],
                                   rt=rt, consoles=(console,), timeout=10)
                first = stamp(a, "A at")
                a.read_until(WAIT_LINES)
                b.read_until("B busy")
                start = time.monotonic()
                a.send("\r")
                a.read_until(">>> ")
                key = time.monotonic() - start
                start = time.monotonic()
                a.send("\x04")
                second = stamp(a, "A at")
                reload = second[0] - start
                a.read_until(WAIT_LINES)
                start = time.monotonic()
                a.proc.send_signal(signal.SIGTERM)
                a.expect_exit(0)
                leave = time.monotonic() - start
                self.assertEqual(b.proc.poll(), None)
                for what, delay in (("key", key), ("CTRL-D", reload), ("signal", leave)):
                    self.assertLess(delay, 2.0, what)
                if rt:
                    # A's clock went on with the host's while it waited, not with B's.
                    self.assertLess(abs((second[1] - first[1]) - (second[0] - first[0])), 1.0, (first, second))

    def test_two_boards_end_to_end(self):
        with self.medium() as m, contextlib.ExitStack() as stack:
            a, b = self.boards(stack, m, [(A, BOARD_A, "--vm-runs=2"), (B, BOARD_B, "--vm-runs=3")])
            b.read_until("B again")
            m.control("mtu %#x %#x 247" % (A, B))
            b.read_until(DONE)
            # The connection outlives B's program and ends at the reset after the wait for a key.
            self.assertEqual(len([e for e in m.trace() if e["ev"] == "disconnect"]), 1)
            b.send("\r")
            b.read_until(">>> ")
            # B waits at the prompt while A's clock takes both to the link's end.
            deadline = time.monotonic() + 30
            while len([e for e in m.trace() if e["ev"] == "disconnected"]) < 4 and time.monotonic() < deadline:
                time.sleep(0.02)
            b.send("\x04")
            lines_a, lines_b = self.finish(a, b)
            trace = m.trace(left=[A, B])
        heard = "B heard <Address c7:77:00:00:00:a1> 1 %r -40 True %s %r"
        self.assertEqual(lines_b, [
            heard % (A_ADDRESS, False, NAME_AD), heard % (A_ADDRESS, True, NAME_SD),
            "B passive [False]",
            "B connected True True True True 20",
            "c.paired -> False", "c.pair(bond=False) !! NotImplementedError: bond=False",
            "c.pair() !! NotImplementedError: ", "c.discover_remote_services() !! NotImplementedError: ",
            "c.connection_interval !! NotImplementedError: ",
            "c.connection_interval = 'x' !! TypeError: can't convert str to float",
            "c.connection_interval = 0.05 !! NotImplementedError: ",
            "B disconnecting True",
            "B first ended () False",
            "c.paired -> False", "c.pair(bond=False) !! NotImplementedError: bond=False", "c.pair() " + ENDED,
            "c.discover_remote_services() " + ENDED, "c.connection_interval " + ENDED,
            "c.connection_interval = 'x' !! TypeError: can't convert str to float",
            "c.connection_interval = 0.05 " + ENDED, "c.max_packet_length " + ENDED, "c.disconnect() -> None",
            "B low power [] [-90, -90]",
            "B again True True 20",
            "B mtu 244",
        ])
        self.assertEqual(lines_a, [
            "A advertising True", "A connected False 1 True 20", "A first ended () False", "A again True",
            "A second ended"])
        ends = [(e["dev"], e["ev"], e["reason"]) for e in trace if e["ev"] in ("disconnect", "disconnected")]
        self.assertEqual(ends, [("0x000000b2", "disconnect", 0x13), ("0x000000a1", "disconnected", 0x13),
                                ("0x000000b2", "disconnected", 0x16)] * 2)

    def test_the_trace_shows_the_hosts_parameters(self):
        program = PRELUDE + '''
a.start_advertising(b"\\x02\\x01\\x06")
a.stop_advertising()
a.start_advertising(b"\\x02\\x01\\x06", connectable=False, scan_response=b"\\x03\\x09sr", tx_power=200)
a.stop_advertising()
a.start_advertising(b"\\x02\\x01\\x06", connectable=False, scan_response=b"\\x00\\x00", tx_power=-200)
a.stop_advertising()
list(a.start_scan(timeout=0.2))
list(a.start_scan(timeout=1.5, interval=0.0025, window=0.0025, active=False))
for t in (1.5, 0):
    try:
        a.connect(_bleio.Address(b"\\x01\\x02\\x03\\x04\\x05\\xc6", 1), timeout=t)
    except _bleio.BluetoothError as e:
        print(e)
'''
        with self.medium(members=1) as m, contextlib.ExitStack() as stack:
            (board,) = self.boards(stack, m, [(A, program)], "--vm-runs=2")
            (lines,) = self.finish(board)
            trace = m.trace(left=[A])
        self.assertEqual(lines, ["Failed to connect: timeout"] * 2)
        adv = [(e["options"], e["interval_min"], e["interval_max"], e["sd"]) for e in trace if e["ev"] == "adv_start"]
        self.assertEqual(adv, [(3, 0x30, 0x60, ""), (0x200, 0xA0, 0xF0, "03097372"), (0, 0xA0, 0xF0, "")])
        self.assertEqual([e["params"] for e in trace if e["ev"] == "tx_power"], ["00000000", "000000c8", "00000038"])
        scans = [(e["type"], e["options"], e["interval"], e["window"], e["timeout"]) for e in trace
                 if e["ev"] == "scan_start"]
        self.assertEqual(scans, [(1, 1, 160, 160, 20), (0, 1, 4, 4, 150)])
        creates = [(e["peer"], e["peer_type"], e["options"], e["scan_interval"], e["scan_window"], e["timeout"],
                    e["interval_min"], e["interval_max"], e["latency"], e["supervision_timeout"])
                   for e in trace if e["ev"] == "conn_create"]
        self.assertEqual(creates, [("c6:05:04:03:02:01", 1, 0, 0x60, 0x60, t, 24, 40, 0, 400) for t in (150, 0)])
        cancels = [e["t_us"] for e in trace if e["ev"] == "conn_cancel"]
        starts = [e["t_us"] for e in trace if e["ev"] == "conn_create"]
        self.assertEqual([c - s for c, s in zip(cancels, starts)], [1500000, 3000000])

    def test_a_second_link_is_refused_while_the_table_is_full(self):
        program = PRELUDE + '''
a.start_advertising(b"\\x02\\x01\\x06")
until(lambda: a.connected, 10)
print("first", a.advertising)
a.start_advertising(b"\\x02\\x01\\x06")
print("advertising again", a.advertising)
sleep(5.0)
print("still", a.advertising, len(a.connections))
check("a.start_advertising(b'')")
a.stop_advertising()
check("a.start_advertising(b'')")
'''
        with self.medium(members=3) as m, contextlib.ExitStack() as stack:
            (board,) = self.boards(stack, m, [(A, program)], "--vm-runs=2")
            # Both peers hold the clock until the test has given them their steps, so the board's
            # waits see them at the same board times however slow the host is.
            p1, p2 = (stack.enter_context(BlePeer(m.path, dev, timeout=60, hold=True)) for dev in (0x11, 0x22))
            address = Addr.from_lsb(1, A_ADDRESS)
            # The second attempt comes a second into the board's five-second wait after the first link.
            p2.connect(address, timeout_s=5, at=3.0)
            p2.release()
            first = p1.connect(address, timeout_s=5)
            p1.release()
            p2.wait_for(lambda p: any(link.reason is not None for link in p.links.values()), 10)
            (second,) = p2.links.values()
            (lines,) = self.finish(board)
        self.assertLess(first.time, 2.5)
        self.assertEqual((first.reason, second.reason), (None, 0x09))
        self.assertEqual(lines, ["first False", "advertising again True", "still True 1",
                                 "a.start_advertising(b'') !! OSError: [Errno 114] EALREADY",
                                 "a.start_advertising(b'') -> None"])

    def test_a_link_kept_past_a_run_on_a_disabled_adapter_ends_at_the_next_import(self):
        first = PRELUDE + '''
a.start_advertising(b"\\x02\\x01\\x06")
until(lambda: a.connected, 10)
conn = a.connections[0]
a.enabled = False
supervisor.set_next_code_file("second.py", reload_on_success=True)
print("kept", conn.connected)
'''
        second = '''
import supervisor
print("before import")
import _bleio
a = _bleio.adapter
print("after", a.connected, a.connections)
x = [bytearray(100) for i in range(50)]
t0 = supervisor.ticks_ms()
while (supervisor.ticks_ms() - t0) & 0x1FFFFFFF < 200:
    pass
'''
        with self.medium(members=2) as m, contextlib.ExitStack() as stack:
            d = self.drive("flash-a1.bin", files={"code.py": first, "second.py": second})
            board = stack.enter_context(self.board(d, "--bt-medium=" + m.path, "--device-id=0xa1", "--vm-runs=3",
                                                   timeout=60))
            # The peer holds the clock until it connects: the board's wait for the link starts with it.
            peer = stack.enter_context(BlePeer(m.path, 0x11, timeout=60, hold=True))
            link = peer.connect(Addr.from_lsb(1, A_ADDRESS), timeout_s=5)
            peer.release()
            board.read_until(WAIT_LINES)
            board.send("\x04")
            board.expect_exit(0)
            peer.wait_for(lambda p: link.reason is not None, 1)
            out = board.output.decode(errors="replace")
        self.assertEqual(link.reason, 0x13)
        self.assertIn("kept True", out)
        self.assertIn("after False ()", out)

    def test_scan_entries_from_a_peer_of_every_address_type(self):
        program = PRELUDE + '''
seen = []
for e in a.start_scan(timeout=3, active=False, minimum_rssi=-127):
    seen.append(e)
    print(e.address, e.address.type, e.rssi, e.connectable, e.advertisement_bytes)
e = seen[0]
for src in [r"e.matches(b'\\x02\\x01\\x06')", r"e.matches(b'\\x02\\x01\\x06\\x02\\xff\\x00')",
            r"e.matches(b'\\x02\\x01\\x06\\x02\\xff\\x00', match_all=False)", r"e.matches(b'')",
            r"e.matches(prefixes=bytearray(b'\\x01\\x09'))", r"e.matches()", r"e.matches(5)",
            r"e.advertisement_bytes == b'\\x02\\x01\\x06\\x03\\x09ab'",
            r"hash(e.advertisement_bytes) == hash(b'\\x02\\x01\\x06\\x03\\x09ab')",
            r"e.address is e.address", r"e.rssi = 1", r"e.connectable = 1", r"seen[-1].matches(b'\\x02\\x01\\x06')",
            r"seen[-1].matches(b'')"]:
    G["e"], G["seen"] = e, seen
    check(src)
'''
        kinds = [(Addr.public(0x12, 1, 2, 3, 4, 5), "connectable", b"\x02\x01\x06\x03\x09ab"),
                 (Addr.random(0xCC, 1, 2, 3, 4, 5), "nonconnectable", b"\x02\x01\x06"),
                 (Addr.random(0x4C, 1, 2, 3, 4, 5), "scannable", b"\x02\x01\x06"),
                 (Addr.random(0x0C, 1, 2, 3, 4, 5), "connectable", b"\x05\x09ab")]
        with self.medium(members=2) as m, contextlib.ExitStack() as stack:
            (board,) = self.boards(stack, m, [(A, program)], "--vm-runs=2")
            peer = stack.enter_context(BlePeer(m.path, 0x11, timeout=60, hold=True))
            for i, (address, kind, data) in enumerate(kinds):
                # The board scans from 2.0003 s on, after its boot.
                peer.advertise(data, kind=kind, address=address, tx_power=-80, at=2.1 + 0.3 * i)
                peer.stop_advertising(at=2.35 + 0.3 * i)
            peer.release()
            (lines,) = self.finish(board)
        self.assertEqual(lines, [
            "<Address 12:01:02:03:04:05> 0 -120 True b'\\x02\\x01\\x06\\x03\\tab'",
            "<Address cc:01:02:03:04:05> 1 -120 False b'\\x02\\x01\\x06'",
            "<Address 4c:01:02:03:04:05> 2 -120 False b'\\x02\\x01\\x06'",
            "<Address 0c:01:02:03:04:05> 3 -120 True b'\\x05\\tab'",
            "e.matches(b'\\x02\\x01\\x06') -> True",
            "e.matches(b'\\x02\\x01\\x06\\x02\\xff\\x00') -> False",
            "e.matches(b'\\x02\\x01\\x06\\x02\\xff\\x00', match_all=False) -> True",
            "e.matches(b'') -> True",
            "e.matches(prefixes=bytearray(b'\\x01\\x09')) -> True",
            "e.matches() !! TypeError: 'prefixes' argument required",
            "e.matches(5) !! TypeError: object with buffer protocol required",
            "e.advertisement_bytes == b'\\x02\\x01\\x06\\x03\\x09ab' -> True",
            "hash(e.advertisement_bytes) == hash(b'\\x02\\x01\\x06\\x03\\x09ab') -> True",
            "e.address is e.address -> True",
            "e.rssi = 1 !! AttributeError: can't set attribute 'rssi'",
            "e.connectable = 1 !! AttributeError: can't set attribute 'connectable'",
            # A structure cut short by the payload's end matches nothing.
            "seen[-1].matches(b'\\x02\\x01\\x06') -> False",
            "seen[-1].matches(b'') -> True",
        ])

    def test_medium_faults_end_links_and_hang_nothing(self):
        central = PRELUDE + '''
for e in a.start_scan(prefixes=b"\\x03\\x09bo", timeout=2):
    print("found after", since(T0) < 2000)
    break
a.stop_scan()
c = a.connect(_bleio.Address(%r, 1), timeout=3)
print("connected", c.connected)
until(lambda: not c.connected, HOST)
print("ended", c.connected, a.connections)
''' % A_ADDRESS
        peripheral = PRELUDE + '''
a.start_advertising(%r)
until(lambda: a.connected, 10)
until(lambda: not a.connected, HOST)
print("ended", a.connected)
''' % NAME_AD
        central = central.replace("a = _bleio.adapter\n", "a = _bleio.adapter\nT0 = supervisor.ticks_ms()\n")
        for fault in ("cut", "kill medium", "kill board"):
            with self.subTest(fault=fault), self.medium("--drop=0.5", "--seed=3") as m, \
                    contextlib.ExitStack() as stack:
                a, b = self.boards(stack, m, [(A, peripheral), (B, central)], "--vm-runs=2")
                b.read_until("connected True")
                if fault == "cut":
                    m.control("cut %#x %#x" % (A, B))
                    lines_a, lines_b = self.finish(a, b)
                    trace = m.trace()
                    cut = [e["t_us"] for e in trace if e["ev"] == "cut"][0]
                    ends = [(e["dev"], e["reason"], e["t_us"] - cut) for e in trace if e["ev"] == "disconnected"]
                    self.assertEqual(sorted((d, r) for d, r, _ in ends), [("0x000000a1", 8), ("0x000000b2", 8)], ends)
                    # The last packets heard came at most a few dropped events before the cut.
                    self.assertTrue(all(3000000 <= t <= 4000000 for _, _, t in ends), ends)
                    self.assertEqual(lines_a, ["ended False"])
                elif fault == "kill medium":
                    m.kill()
                    lines_a, lines_b = self.finish(a, b)
                    self.assertEqual(lines_a, ["ended False"])
                    self.assertIn("radio: the medium has gone", a.log.decode())
                else:
                    a.proc.kill()
                    (lines_b,) = self.finish(b)
                self.assertEqual(lines_b, ["found after True", "connected True", "ended False ()"])

    def test_a_board_waiting_for_a_key_lets_a_late_peer_run(self):
        # With every other member waiting for ever, the board may run on without asking; once it
        # waits for a key it must still hand the clock on rather than spin holding it.
        with self.medium(members=2) as m, contextlib.ExitStack() as stack:
            d = self.drive("flash-a1.bin", files={"code.py": "print('hi')\n"})
            board = stack.enter_context(self.board(d, "--bt-medium=" + m.path, "--device-id=0xa1", "--vm-runs=3",
                                                   timeout=60))
            peer = stack.enter_context(BlePeer(m.path, 0x11, timeout=10))
            board.read_until(WAIT_LINES)
            peer.advertise(b"\x02\x01\x06")
            peer.sleep(0.5)
            board.send("\x04")
            board.read_until("hi")
            board.expect_exit(0)
            trace = m.trace(left=[0xA1])
        self.assertIn(("0x00000011", "adv_start"), [(e["dev"], e["ev"]) for e in trace])

    def test_a_scan_of_a_disabled_adapter_ends_with_its_run(self):
        scan = PRELUDE + '''
a.enabled = False
r = a.start_scan(buffer_size=4096)
supervisor.set_next_code_file("fill.py", reload_on_success=True)
print("scanning")
'''
        fill = '''
import gc
x = []
try:
    while True:
        x.append(bytearray(64))
except MemoryError:
    pass
print("filled", len(x) > 100)
x = None
gc.collect()
print("clean")
'''
        with self.medium(members=3) as m, contextlib.ExitStack() as stack:
            d = self.drive("flash-a1.bin", files={"code.py": scan, "fill.py": fill})
            board = stack.enter_context(self.board(d, "--bt-medium=" + m.path, "--device-id=0xa1", "--vm-runs=3",
                                                   timeout=60))
            peers = [stack.enter_context(BlePeer(m.path, dev, timeout=60)) for dev in (0x11, 0x22)]
            for i in range(20):
                for n, p in enumerate(peers):
                    p.stop_advertising()
                    p.advertise(bytes(31), address=Addr.random(0xC0, n, i, 1, 2, 3))
                peers[0].sleep(0.05)
            board.read_until(WAIT_LINES)
            board.send("\x04")
            board.expect_exit(0)
            out = board.output.decode(errors="replace")
            trace = m.trace(left=[0xA1])
        self.assertIn("scanning", out)
        self.assertIn("filled True\r\nclean\r\n", out)
        scans = [e["ev"] for e in trace if e["dev"] == "0x000000a1" and e["ev"].startswith("scan")]
        self.assertEqual(scans, ["scan_start", "scan_stop"])


if __name__ == "__main__":
    main()
