"""The radio medium (radiomedium) with scripted peers: what scanners hear, connections and their
ends, the faults, lock-step time, and members that break the protocol, leave, never join, flood
their sockets or come back under their device id."""
import os
import resource
import socket
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from blepeer import (ADV_START, ADV_START_BODY, CONN_CREATE, CONN_CREATE_BODY, GRANT, HDR, JOIN,  # noqa: E402
                     JOIN_REALTIME, NEVER, REQ_CAN_WAKE, REQUEST, SCAN_START, SCAN_START_BODY, SCAN_STOP, TX_POWER,
                     UNITS_PER_S, VERSION, WAKE, WELCOME, Addr, BlePeer, Medium, PeerError)

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "radiomedium"

AD = b"\x02\x01\x06\x05\x09peer"
SD = b"\x04\x09rsp"


class MediumTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="twmedium-")
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            try:
                p.close()
            except Exception:
                pass
        if hasattr(self, "m"):
            self.m.stop()

    def start(self, *args, members=2):
        self.m = Medium(BINARY, self.tmp, *args, wait_for=members)
        self.addCleanup(self.m.stop)  # a subtest that fails leaves its medium behind
        return self.m

    def peer(self, device_id, **kw):
        p = BlePeer(self.m.path, device_id, timeout=20, **kw)
        self.peers.append(p)
        return p

    def events(self, name):
        return [e for e in self.m.trace() if e["ev"] == name]

    def test_scanners_hear_by_kind_and_power_once_per_address_and_kind(self):
        self.start(members=4)
        a, b, c, d = (self.peer(i) for i in (0x11, 0x22, 0x33, 0x44))
        a.advertise(AD, sd=SD)
        d.advertise(b"\x02\x01\x04", kind="scannable", tx_power=-20)
        b.scan(active=True)
        c.scan(active=False)
        c.sleep(0.5)
        from_a = [(r.props, r.rssi, r.data) for r in b.reports_from(a.address)]
        self.assertEqual(from_a, [(0x03, -40, AD), (0x0B, -40, SD)])
        self.assertEqual([(r.props, r.rssi, r.data) for r in b.reports_from(d.address)],
                         [(0x02, -60, b"\x02\x01\x04"), (0x0A, -60, b"")])
        self.assertEqual([(r.props, r.data) for r in c.reports_from(a.address)], [(0x03, AD)])
        self.assertTrue(all(not r.scan_response for r in c.reports))
        tx = self.events("tx_power")
        self.assertEqual([(e["dev"], e["opcode"], e["params"], e["level"]) for e in tx],
                         [("0x00000044", "0xfc0e", "000000ec", -20)])

    def test_path_loss_power_and_the_rssi_clamp(self):
        self.start(members=3)
        a, b, c = (self.peer(i) for i in (0x11, 0x22, 0x33))
        self.m.control("pathloss 0x11 0x22 10")
        a.advertise(AD, tx_power=100)
        b.scan(active=False)
        c.scan(active=False)
        c.sleep(0.2)
        self.assertEqual([r.rssi for r in b.reports_from(a.address)], [20])
        self.assertEqual([r.rssi for r in c.reports_from(a.address)], [20])
        a.stop_advertising()
        a.advertise(AD, tx_power=-100)
        b.scan(active=False)
        c.scan(active=False)
        c.sleep(0.2)
        self.assertEqual([r.rssi for r in b.reports_from(a.address)][-1], -110)
        self.assertEqual([r.rssi for r in c.reports_from(a.address)][-1], -127)

    def test_without_the_duplicate_filter_every_event_in_the_window_is_heard(self):
        self.start(members=3)
        a, b, c = (self.peer(i) for i in (0x11, 0x22, 0x33))
        a.advertise(AD, interval=(0xA0, 0xF0))  # 100 ms and a 0-10 ms delay per event
        b.scan(active=False, dup_filter=False)
        c.scan(active=False, dup_filter=False, interval=160, window=16)
        c.sleep(2.0)
        heard = len(b.reports_from(a.address))
        self.assertTrue(18 <= heard <= 20, heard)
        self.assertLess(len(c.reports_from(a.address)), heard // 2)

    def test_a_connection_ends_with_the_reason_sent_and_the_local_one(self):
        self.start()
        a, b = self.peer(0x11), self.peer(0x22)
        self.m.control("mtu 0x11 0x22 247")
        a.advertise(AD)
        link = b.connect(a.address, timeout_s=1)
        self.assertEqual((link.role, link.interval, link.latency, link.timeout, link.mtu), (0, 40, 0, 400, 247))
        a.wait_for(lambda p: p.links, 0.1)
        (peripheral,) = a.links.values()
        self.assertEqual((peripheral.role, peripheral.peer), (1, b.address))
        # Connectable advertising ended with the connection.
        self.assertEqual(self.events("connected")[0]["mtu"], 247)
        start = b.time()
        b.disconnect(link, 0x13)
        b.wait_for(lambda p: link.reason is not None, 1)
        a.wait_for(lambda p: peripheral.reason is not None, 1)
        self.assertEqual((link.reason, peripheral.reason), (0x16, 0x13))
        self.assertLessEqual(link.ended_at - start, 0.05 + 1e-6)
        self.assertEqual([(e["dev"], e["reason"]) for e in self.events("disconnected")],
                         [("0x00000011", 0x13), ("0x00000022", 0x16)])

    def test_a_cut_link_or_a_frozen_radio_times_out_on_both_sides(self):
        for fault in ("cut 0x11 0x22", "freeze 0x11"):
            with self.subTest(fault=fault):
                self.start()
                a, b = self.peer(0x11), self.peer(0x22)
                a.advertise(AD)
                link = b.connect(a.address, timeout_s=1)
                b.sleep(0.5)
                self.m.control(fault)
                cut_at = b.time()
                b.wait_for(lambda p: link.reason is not None, 6)
                a.wait_for(lambda p: all(x.reason is not None for x in p.links.values()), 1)
                (peripheral,) = a.links.values()
                self.assertEqual((link.reason, peripheral.reason), (0x08, 0x08))
                self.assertTrue(3.9 <= link.ended_at - cut_at <= 4.1, link.ended_at - cut_at)
                for p in (a, b):
                    p.close()
                self.peers = []
                self.m.stop()

    def test_half_the_packets_dropped_still_finds_and_the_seed_decides(self):
        traces = []
        for _ in range(2):
            self.start("--drop=0.5", "--seed=7")
            a, b = self.peer(0x11), self.peer(0x22)
            a.advertise(AD, sd=SD)
            b.scan(active=True)
            self.assertTrue(b.wait_for(lambda p: len(p.reports_from(a.address)) == 2, 2.0))
            link = b.connect(a.address, timeout_s=3)
            b.sleep(1.0)
            b.disconnect(link)
            b.sleep(1.0)
            for p in (a, b):
                p.close()
            self.peers = []
            self.m.stop()
            traces.append([(e["t_us"], e["dev"], e["ev"]) for e in self.m.trace() if e["ev"] not in ("join", "leave")])
        self.assertEqual(traces[0], traces[1])

    def test_a_member_that_leaves_goes_silent(self):
        self.start()
        a, b = self.peer(0x11), self.peer(0x22)
        a.advertise(AD)
        link = b.connect(a.address, timeout_s=1)
        left_at = b.time()
        a.close()
        self.peers.remove(a)
        b.wait_for(lambda p: link.reason is not None, 6)
        self.assertEqual(link.reason, 0x08)
        self.assertTrue(3.9 <= link.ended_at - left_at <= 4.1)
        b.scan()
        b.sleep(0.5)
        self.assertEqual(b.reports_from(a.address), [])

    def test_an_attempt_to_a_silent_address_ends_at_its_time_out(self):
        self.start(members=1)
        b = self.peer(0x22)
        start = b.time()
        with self.assertRaises(PeerError):
            b.connect(Addr.random(0xC0, 1, 2, 3, 4, 5), timeout_s=1.5)
        self.assertAlmostEqual(b.time() - start, 1.5, places=3)
        # The cancel leaves as the attempt ends; a step of the clock makes sure the medium has taken it.
        b.sleep(0.001)
        self.assertEqual([e["timeout"] for e in self.events("conn_create")], [150])
        self.assertEqual(len(self.events("conn_cancel")), 1)

    def raw_member(self, device_id, flags=0):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.settimeout(10)
        s.connect(self.m.path)
        s.send(HDR.pack(JOIN, VERSION, 0, 8, 0) + struct.pack("<II", device_id, flags))
        return s

    def test_members_that_break_the_protocol_are_dropped_and_the_rest_goes_on(self):
        self.start(members=1)
        b = self.peer(0x22)
        bad = [b"\x01", HDR.pack(REQUEST, 9, 0, 12, 0) + bytes(12), HDR.pack(200, VERSION, 0, 0, 0),
               HDR.pack(REQUEST, VERSION, 0, 40, 0) + bytes(12)]
        for i, message in enumerate(bad):
            s = self.raw_member(0x100 + i)
            s.recv(64)  # welcome
            s.send(message)
            self.assertEqual(s.recv(64), b"", message)
            s.close()
        twin = self.raw_member(0x22)
        self.assertEqual(twin.recv(64), b"")
        twin.close()
        b.sleep(0.1)
        self.assertEqual([e["why"] for e in self.events("leave")], ["it broke the protocol"] * 4)

    def welcomed(self, device_id):
        """A raw member, past its welcome: the socket and the time it was welcomed at."""
        s = self.raw_member(device_id)
        kind, _, _, _, t = HDR.unpack_from(s.recv(64))
        self.assertEqual(kind, WELCOME)
        return s, t

    def assertDropped(self, s, what):
        self.assertEqual(s.recv(64), b"", what)
        s.close()

    def test_parameters_outside_a_controllers_range_are_refused(self):
        # Each frame drops the member that sends it, with the medium's message for a bad frame;
        # the medium goes on answering, and boards go on running. Interval 0 would bring every link
        # event back at the instant it fires.
        self.start(members=1)
        runner = self.peer(0x22)
        runner.sleep(0.01)
        peer = Addr(1, b"\xc0\x00\x00\x00\x00\x22").pack()

        def conn(interval=(24, 40), latency=0, timeout=100, scan=(0x60, 0x60)):
            return CONN_CREATE, CONN_CREATE_BODY.pack(1, peer, peer, 0, scan[0], scan[1], 100, interval[0],
                                                      interval[1], latency, timeout)

        def adv(interval):
            return ADV_START, ADV_START_BODY.pack(peer, 0, 3, interval[0], interval[1], 3, 0, b"\x02\x01\x06", b"")

        def scan(interval, window):
            return SCAN_START, SCAN_START_BODY.pack(1, 0, interval, window, 0)

        frames = {
            "interval 0": conn(interval=(0, 0)), "interval 5": conn(interval=(5, 5)),
            "interval past 4 s": conn(interval=(24, 3201), timeout=3200), "min over max": conn(interval=(40, 24)),
            "latency 500": conn(latency=500, timeout=3200), "supervision 9": conn(timeout=9),
            "supervision past 32 s": conn(timeout=3201),
            "supervision within two intervals": conn(interval=(400, 400), latency=1, timeout=200),
            "its scan window 0": conn(scan=(0x60, 0)), "its scan window past the interval": conn(scan=(0x20, 0x30)),
            "advertising interval 0": adv((0, 0)), "advertising interval below 20 ms": adv((0x1F, 0x30)),
            "advertising min over max": adv((0x60, 0x30)), "scan interval 0": scan(0, 0),
            "scan window past the interval": scan(0x20, 0x21),
        }
        for i, (what, (kind, body)) in enumerate(frames.items()):
            s, t = self.welcomed(0x100 + i)
            s.send(HDR.pack(kind, VERSION, 0, len(body), t) + body)
            self.assertDropped(s, what)
            self.assertTrue(self.m.control("time").startswith("ok "), what)
        runner.sleep(0.5)
        self.assertIn("a message the medium does not know", self.m.log())
        # Valid ones at the edges of the ranges pass, and a link at 7.5 ms runs its events.
        a, b = self.peer(0x31), self.peer(0x32)
        a.advertise(AD, interval=(0x20, 0x4000))
        link = b.connect(a.address, interval=(6, 6), supervision=10)
        b.sleep(0.5)
        self.assertIsNone(link.reason)
        self.assertEqual(len(self.events("connected")), 1)

    def test_a_member_time_past_its_grant_or_going_back_is_refused(self):
        # A REQUEST far past the member's grant, or one going back, drops the member, and the clock
        # of the others stays where it was: a board joining next starts near 0 and sleeps as long as
        # it asks.
        self.start(members=1)
        first = self.peer(0x22)
        first.sleep(0.1)
        for what, dt in (("past its grant", 1 << 63), ("back", -1)):
            s, t = self.welcomed(0x40)
            if dt < 0:
                s.send(HDR.pack(REQUEST, VERSION, 0, 12, t) + struct.pack("<QI", t + 1000, 0))
                kind, _, _, _, t = HDR.unpack_from(s.recv(64))
                self.assertEqual(kind, GRANT)
                s.send(HDR.pack(SCAN_STOP, VERSION, 0, 0, t))
            s.send(HDR.pack(REQUEST, VERSION, 0, 12, t + dt) + struct.pack("<QI", t + dt + 1, 0))
            self.assertDropped(s, what)
        self.assertIn("a time outside its grant", self.m.log())
        late = self.peer(0x33)
        self.assertLess(late.time(), 5)
        late.sleep(1)
        late.sleep(30)
        self.assertLess(late.time(), 40)

    def slowest_control_answer(self, times):
        """The longest the control socket took to answer "time", asked that many times."""
        slowest = 0
        for _ in range(times):
            start = time.monotonic()
            self.assertTrue(self.m.control("time").startswith("ok "))
            slowest = max(slowest, time.monotonic() - start)
        return slowest

    def test_the_sockets_are_served_while_the_clock_runs_far(self):
        # A lone advertiser asks for 100 hours: the medium works through its advertising events and
        # still answers its control socket, takes a new member and ends on SIGTERM at once.
        self.start(members=1)
        s, t = self.welcomed(0x40)
        body = ADV_START_BODY.pack(Addr(1, b"\xc0\x00\x00\x00\x00\x40").pack(), 0, 3, 0x20, 0x20, 3, 0,
                                   b"\x02\x01\x06", b"")
        s.send(HDR.pack(ADV_START, VERSION, 0, len(body), t) + body)
        s.send(HDR.pack(REQUEST, VERSION, 0, 12, t) + struct.pack("<QI", t + 100 * 3600 * UNITS_PER_S, 0))
        time.sleep(0.2)
        self.assertLess(self.slowest_control_answer(10), 0.1)
        late = self.raw_member(0x41)
        self.assertEqual(HDR.unpack_from(late.recv(64))[0], WELCOME)
        start = time.monotonic()
        self.m.proc.terminate()
        self.m.proc.wait(5)
        self.assertLess(time.monotonic() - start, 0.5)
        s.close()
        late.close()

    def test_members_that_all_wait_for_ever_are_told_so(self):
        self.start(members=2)
        s1, s2 = self.raw_member(1), self.raw_member(2)
        for s in (s1, s2):
            self.assertEqual(HDR.unpack_from(s.recv(64))[0], 64)
            s.send(HDR.pack(REQUEST, VERSION, 0, 12, 0) + struct.pack("<QI", (1 << 64) - 1, 0))
        for s in (s1, s2):
            self.assertEqual(HDR.unpack_from(s.recv(64))[0], 66)
            s.close()

    def test_a_grant_ends_where_a_woken_member_may_run_and_a_paced_one_at_the_host_clock(self):
        # Member 2 waits for ever but its host may wake it: member 1, granted its time, may go on
        # alone only a slice further; woken meanwhile, member 2 runs before member 1's next time.
        # Paced, the grant waits for the host clock.
        slice_units, target = 10 * 64_000_000, UNITS_PER_S // 5
        for flags in (0, JOIN_REALTIME):
            with self.subTest(paced=bool(flags)):
                self.start(members=2)
                s1, s2 = self.raw_member(1, flags), self.raw_member(2)
                joined = time.monotonic()
                # The second is welcomed once the first waits.
                for s, want in ((s1, target), (s2, NEVER)):
                    self.assertEqual(HDR.unpack_from(s.recv(64))[0], WELCOME)
                    s.send(HDR.pack(REQUEST, VERSION, 0, 12, 0) + struct.pack("<QI", want, REQ_CAN_WAKE))
                reply = s1.recv(64)
                kind, _, _, _, t = HDR.unpack_from(reply)
                (horizon,) = struct.unpack_from("<Q", reply, HDR.size)
                self.assertEqual((kind, t), (GRANT, target))
                self.assertTrue(t <= horizon <= t + slice_units, horizon - t)
                if flags:
                    self.assertGreaterEqual(time.monotonic() - joined, 0.2 - 0.002)
                s2.send(HDR.pack(WAKE, VERSION, 0, 0, 0))
                time.sleep(0.05)  # the wake reaches the medium while member 1 still runs
                s1.send(HDR.pack(REQUEST, VERSION, 0, 12, t) + struct.pack("<QI", t + UNITS_PER_S, 0))
                kind, _, _, _, t2 = HDR.unpack_from(s2.recv(64))
                self.assertEqual(kind, GRANT)
                self.assertTrue(t <= t2 < t + UNITS_PER_S, (t2 - t) / UNITS_PER_S)
                for s in (s1, s2):
                    s.close()
                self.m.stop()

    def test_a_grant_to_a_member_whose_socket_broke_passes_the_clock_on(self):
        # The earliest member has gone deaf: its grant fails to send, and the next one runs.
        self.start(members=2)
        s1, s2 = self.raw_member(1), self.raw_member(2)
        for s, target in ((s1, 64_000_000), (s2, 128_000_000)):
            self.assertEqual(HDR.unpack_from(s.recv(64))[0], 64)
            if s is s1:
                s1.shutdown(socket.SHUT_RD)
            s.send(HDR.pack(REQUEST, VERSION, 0, 12, 0) + struct.pack("<QI", target, 0))
        kind, _, _, _, t = HDR.unpack_from(s2.recv(64))
        self.assertEqual((kind, t), (65, 128_000_000))
        s1.close()
        s2.close()
        self.assertEqual([e["why"] for e in self.events("leave")][:1], ["its socket broke"])

    def test_a_killed_medium_hangs_no_peer(self):
        self.start()
        a, b = self.peer(0x11), self.peer(0x22)
        a.advertise(AD)
        self.m.kill()
        start = time.monotonic()
        with self.assertRaises(PeerError):
            b.sleep(10)
        self.assertLess(time.monotonic() - start, 5)

    def rss_kib(self):
        with open("/proc/%d/status" % self.m.proc.pid) as f:
            return int(next(line for line in f if line.startswith("VmRSS:")).split()[1])

    def cpu_s(self):
        with open("/proc/%d/stat" % self.m.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def test_members_that_left_cost_nothing(self):
        # Thousands of members join and leave: the broker keeps no record of them, and the one
        # member left still gets its grants.
        self.start(members=1)
        runner = self.peer(0x22)
        runner.sleep(0.01)

        def cycles(n):
            for i in range(n):
                s, _ = self.welcomed(0x1000 + i)
                s.close()
            runner.sleep(0.01)
        cycles(300)
        before = self.rss_kib()
        cycles(3000)
        grown = self.rss_kib() - before
        self.assertLess(grown, 400, "%d KiB more after 3000 members left" % grown)
        self.assertEqual(self.m.control("members"), "ok 0x22")
        self.assertEqual(self.events("leave")[-1]["why"], "it left")

    def test_out_of_descriptors_the_broker_waits_and_drops_who_never_joins(self):
        # With its descriptors used up by connections that never join, the broker does not spin:
        # it stops accepting, closes them at their time-out, and then a member joins.
        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
        self.m = Medium(BINARY, self.tmp, wait_for=0, preexec_fn=few_descriptors)
        self.addCleanup(self.m.stop)
        fds = "/proc/%d/fd" % self.m.proc.pid

        def connection():
            c = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            c.settimeout(2)
            c.connect(self.m.path)
            return c
        idle = []
        # The broker takes each connection until its descriptors run out; three more then wait.
        while len(os.listdir(fds)) < 64:
            idle.append(connection())
            time.sleep(0.005)
        idle += [connection() for _ in range(3)]
        start, cpu = time.monotonic(), self.cpu_s()
        late = self.raw_member(0x55)
        late.settimeout(20)
        self.assertEqual(HDR.unpack_from(late.recv(64))[0], WELCOME)
        waited = time.monotonic() - start
        self.assertGreater(waited, 4)
        self.assertLess(self.cpu_s() - cpu, waited / 4, "the broker spun while it waited")
        for s in idle[:10]:
            s.settimeout(5)
            self.assertEqual(s.recv(64), b"")
        for s in idle:
            s.close()
        late.close()

    def test_a_member_that_floods_its_socket_starves_nobody(self):
        # A member sends message after message as fast as its socket takes them: the control
        # socket still answers at once, another member still gets its grants, and SIGTERM ends the
        # broker at once.
        self.start(members=1)  # with its trace, which every member's message writes to
        other = self.peer(0x22)
        other.sleep(0.01)
        s, t = self.welcomed(0x66)
        s.setblocking(False)
        msg = HDR.pack(TX_POWER, VERSION, 0, 7, t) + struct.pack("<H4sb", 0xFC0E, bytes(4), 0)
        stop = threading.Event()

        def flood():
            while not stop.is_set():
                try:
                    s.send(msg)
                except (BlockingIOError, InterruptedError):
                    time.sleep(0)
                except OSError:
                    return
        flooder = threading.Thread(target=flood, daemon=True)
        flooder.start()
        try:
            time.sleep(0.3)
            self.assertLess(self.slowest_control_answer(5), 0.5)
            start = time.monotonic()
            self.m.proc.terminate()
            self.m.proc.wait(5)
            self.assertLess(time.monotonic() - start, 1)
        finally:
            stop.set()
            flooder.join(5)
            s.close()

    def test_a_member_back_under_its_id_advertises_once(self):
        # A member advertising every 10.24 s leaves and comes back under its id: only the new
        # member's events are heard, three in 30.5 s.
        self.start(members=2)
        first, scanner = self.peer(0x50), self.peer(0x60)
        first.advertise(AD, interval=(0x4000, 0x4000))
        first.sleep(1)
        first.close()
        self.peers.remove(first)
        scanner.sleep(0.5)
        again = self.peer(0x50)
        again.advertise(AD, interval=(0x4000, 0x4000))
        scanner.scan(active=False, dup_filter=False)
        start = scanner.time()
        scanner.sleep(30.5)
        heard = [r for r in scanner.reports_from(again.address) if r.time >= start]
        self.assertEqual(len(heard), 3, [r.time - start for r in heard])

    def test_a_wait_past_the_clock_s_range_leaves_room_for_a_joiner(self):
        # A lone member asks to wait until just before the clock's end: the clock does not move
        # there, and a member joining later sleeps as long as it asks, and again.
        self.start(members=1)
        s, t = self.welcomed(0x40)
        s.send(HDR.pack(REQUEST, VERSION, 0, 12, t) + struct.pack("<QI", NEVER - 1, REQ_CAN_WAKE))
        time.sleep(0.1)
        late = self.peer(0x41)
        late.sleep(1)
        late.sleep(30)
        self.assertLess(late.time(), 40)
        s.close()

    def test_control_commands_answer_and_refuse(self):
        self.start(members=1)
        self.peer(0x22).sleep(0.1)
        self.assertEqual(self.m.control("members"), "ok 0x22")
        self.assertTrue(self.m.control("time").startswith("ok "))
        self.m.control("drop 0.25")
        self.m.control("delay 100")
        for bad in ("drop 2", "cut 0x22 0x33", "freeze 0x99", "bogus", "pathloss x y 1"):
            with self.assertRaises(PeerError):
                self.m.control(bad)


if __name__ == "__main__":
    unittest.main(verbosity=2)
