"""A scripted Bluetooth LE peer on the radio medium (radiomedium), in plain CPython.

    from blepeer import BlePeer, Addr
    with BlePeer(medium_socket, device_id=0x77) as peer:
        peer.advertise(b"\\x05\\x09peer", address=Addr.random(0x4C, 1, 2, 3, 4, 5))
        peer.sleep(1.0)                       # one second of medium time
        link = peer.connect(board_addr, timeout_s=3)
        peer.disconnect(link)

The peer is a member of the medium like a board: it takes part in the lock-step of time from its
own thread, so the boards go on while the test waits on their consoles. What a test asks runs when
the peer's thread next has the clock, which depends on the host's timing; actions given at= a
medium time, and peers made with hold=True (which keep the clock between their waits until
release()), run at the same medium time in every run. Everything the medium tells
it is kept: reports (scan results), links and disconnections. Every wait has a medium-time limit and
a host-time limit (timeout=, default 30 s); when the medium goes away or tells every member that
all wait for ever, waits raise PeerError.

Times are medium times in seconds (float). Addresses take any type and bytes, malformed payloads
included: the peer checks nothing of what it is told to send beyond the sizes of the protocol.
"""
import os
import select
import socket
import struct
import threading

NEVER = (1 << 64) - 1
UNITS_PER_S = 64_000_000_000  # the simulator's time units

# Message types (tw/radio_proto.h).
JOIN, REQUEST, WAKE, ADV_START, ADV_STOP, TX_POWER, SCAN_START, SCAN_STOP = 1, 2, 3, 4, 5, 6, 7, 8
CONN_CREATE, CONN_CANCEL, DISCONNECT = 9, 10, 11
WELCOME, GRANT, HANG, ADV_REPORT, CONNECTED, DISCONNECTED, MTU = 64, 65, 66, 67, 68, 69, 70
VERSION = 1
REQ_CAN_WAKE = 1
JOIN_REALTIME = 1
KINDS = {"connectable": 0, "scannable": 1, "nonconnectable": 2}
ADV_OPTIONS = {"connectable": 3, "scannable": 0x200, "nonconnectable": 0}

HDR = struct.Struct("<BBHIQ")
ADDR = struct.Struct("<B6s")
ADV_START_BODY = struct.Struct("<7sBIIIBB31s31s")
SCAN_START_BODY = struct.Struct("<BBHHH")
CONN_CREATE_BODY = struct.Struct("<I7s7sIHHHHHHH")
ADV_REPORT_BODY = struct.Struct("<7sbHB31s")
CONNECTED_BODY = struct.Struct("<IIB7sHHHH")


class PeerError(AssertionError):
    pass


class Addr:
    """A device address: type (0 public, 1 random) and six bytes, most significant first as text."""

    def __init__(self, type, msb_first):
        self.type = type
        self.msb = bytes(msb_first)
        assert len(self.msb) == 6

    @classmethod
    def public(cls, *msb):
        return cls(0, bytes(msb))

    @classmethod
    def random(cls, *msb):
        return cls(1, bytes(msb))

    @classmethod
    def from_lsb(cls, type, lsb):
        return cls(type, bytes(reversed(bytes(lsb))))

    @property
    def lsb(self):
        return bytes(reversed(self.msb))

    def pack(self):
        return ADDR.pack(self.type, self.lsb)

    @classmethod
    def unpack(cls, raw):
        t, lsb = ADDR.unpack(raw)
        return cls.from_lsb(t, lsb)

    def __eq__(self, other):
        return isinstance(other, Addr) and (self.type, self.msb) == (other.type, other.msb)

    def __hash__(self):
        return hash((self.type, self.msb))

    def __repr__(self):
        return f"Addr({self.type}, {':'.join(f'{b:02x}' for b in self.msb)})"


class Report:
    def __init__(self, time, addr, rssi, props, data):
        self.time, self.addr, self.rssi, self.props, self.data = time, addr, rssi, props, data

    @property
    def scan_response(self):
        return bool(self.props & 0x08)

    @property
    def connectable(self):
        return bool(self.props & 0x01)

    def __repr__(self):
        return f"Report(t={self.time:.6f}, {self.addr}, rssi={self.rssi}, props={self.props:#x}, data={self.data!r})"


class Link:
    def __init__(self, time, link, role, peer, interval, latency, timeout, mtu):
        self.time, self.id, self.role, self.peer = time, link, role, peer
        self.interval, self.latency, self.timeout, self.mtu = interval, latency, timeout, mtu
        self.ended_at = None
        self.reason = None

    def __repr__(self):
        return f"Link({self.id}, role={self.role}, peer={self.peer}, reason={self.reason})"


def _seconds(units):
    return units / UNITS_PER_S


class BlePeer:
    def __init__(self, path, device_id, address=None, timeout=30.0, hold=False):
        self.device_id = device_id
        self.address = address or Addr.random(0xC0 | (device_id >> 8 & 0x3F), device_id & 0xFF, 1, 2, 3, 4)
        self.timeout = timeout
        self.reports = []
        self.links = {}
        self.error = None
        self._cond = threading.Condition()
        self._actions = []  # (function, done event)
        self._timers = []  # medium times the peer wants to reach
        self._waiters = []  # [condition, until, done event]: checked at every step of the peer
        self._scheduled = []  # (medium time, action), in time order
        self._held = hold
        self._attempt = None  # (conn_id, deadline)
        self._next_conn_id = 1
        self._now = 0
        self._horizon = 0
        self._wake_r, self._wake_w = os.pipe()
        os.set_blocking(self._wake_r, False)
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self._sock.connect(path)
        self._send(JOIN, 0, struct.pack("<II", device_id, 0))
        # The medium may wait for further members before it answers: the thread takes the welcome.
        self._thread = threading.Thread(target=self._run, name=f"blepeer-{device_id:#x}", daemon=True)
        self._running = True
        self._thread.start()

    # ---- context and end ------------------------------------------------------------------
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Leaves the medium; its links go silent."""
        with self._cond:
            self._running = False
        os.write(self._wake_w, b"x")
        self._thread.join(5)
        self._sock.close()
        os.close(self._wake_r)
        os.close(self._wake_w)

    # ---- what a test asks -----------------------------------------------------------------
    def time(self):
        with self._cond:
            return _seconds(self._now)

    def advertise(self, ad=b"", sd=b"", kind="connectable", address=None, interval=(0x30, 0x60), tx_power=None,
                  at=None):
        """Starts advertising ad (and sd as scan response) from address (default: the peer's own)."""
        addr = address or self.address

        def act():
            if tx_power is not None:
                self._send(TX_POWER, self._now, struct.pack("<H4sb", 0xFC0E, bytes([0, 0, 0, tx_power & 0xFF]),
                                                             tx_power))
            body = ADV_START_BODY.pack(addr.pack(), KINDS[kind], ADV_OPTIONS[kind], interval[0], interval[1],
                                       len(ad), len(sd), bytes(ad), bytes(sd))
            self._send(ADV_START, self._now, body)
        assert len(ad) <= 31 and len(sd) <= 31
        self._do(act, at)

    def stop_advertising(self, at=None):
        self._do(lambda: self._send(ADV_STOP, self._now, b""), at)

    def scan(self, active=True, interval=160, window=160, timeout=0, dup_filter=True, at=None):
        """Starts scanning; reports collect in self.reports."""
        body = SCAN_START_BODY.pack(1 if active else 0, 1 if dup_filter else 0, interval, window, timeout)
        self._do(lambda: self._send(SCAN_START, self._now, body), at)

    def stop_scan(self, at=None):
        self._do(lambda: self._send(SCAN_STOP, self._now, b""), at)

    def connect(self, peer, timeout_s=3.0, interval=(24, 40), latency=0, supervision=400, at=None):
        """Connects to peer as a central; the Link, or PeerError when the attempt times out. With
        at= (medium seconds) the attempt is only scheduled: its link, if one comes, shows in
        self.links."""
        box = {}

        def act():
            conn_id = self._next_conn_id
            self._next_conn_id += 1
            units = int(timeout_s * 100 + 0.5)
            body = CONN_CREATE_BODY.pack(conn_id, peer.pack(), self.address.pack(), 0, 0x60, 0x60, units,
                                         interval[0], interval[1], latency, supervision)
            self._send(CONN_CREATE, self._now, body)
            deadline = self._now + units * UNITS_PER_S // 100
            self._attempt = (conn_id, deadline)
            self._timers.append(deadline)
            box["conn_id"] = conn_id
        self._do(act, at)
        if at is not None:
            return None
        self.wait_for(lambda p: p._attempt is None or p._attempt[0] != box["conn_id"], timeout_s + 1,
                      "the connection attempt to end")
        with self._cond:
            for link in self.links.values():
                if link.role == 0 and getattr(link, "conn_id", None) == box["conn_id"]:
                    return link
        raise PeerError(f"connecting to {peer} timed out")

    def disconnect(self, link, reason=0x13, at=None):
        self._do(lambda: self._send(DISCONNECT, self._now, struct.pack("<IB", link.id, reason)), at)

    def sleep(self, seconds):
        """Lets seconds of medium time pass for the peer."""
        self.wait_for(lambda p: False, seconds, "%g s of medium time" % seconds)

    def wait_for(self, pred, seconds, what="the condition"):
        """Waits until pred(self) holds, for at most seconds of medium time; its last answer. The
        peer checks it at every step, so the wait ends at the same medium time in every run. A held
        peer lets time go on meanwhile and keeps the clock again afterwards."""
        done = threading.Event()

        def act():
            self._waiters.append([pred, self._now + int(seconds * UNITS_PER_S), done])
        self._do(act)
        self._wait(done.is_set, what)
        with self._cond:
            return pred(self)

    def reports_from(self, addr, scan_response=None):
        with self._cond:
            return [r for r in self.reports
                    if r.addr == addr and (scan_response is None or r.scan_response == scan_response)]

    # ---- the peer's thread ----------------------------------------------------------------
    def release(self):
        """Lets the medium's time go on for a peer made with hold=True."""
        with self._cond:
            self._held = False
        os.write(self._wake_w, b"x")

    def _do(self, act, at=None):
        """Runs act on the peer's thread, now or (at, in medium seconds) when the peer's time comes."""
        done = threading.Event()
        with self._cond:
            if self.error:
                raise PeerError(self.error)
            if at is not None:
                self._scheduled.append((int(at * UNITS_PER_S), act))
                self._scheduled.sort(key=lambda s: s[0])
                os.write(self._wake_w, b"x")
                return
            self._actions.append((act, done))
        os.write(self._wake_w, b"x")
        if not done.wait(self.timeout):
            raise PeerError(f"the peer's action did not run within {self.timeout} s (is a board holding the clock?)")
        if self.error:
            raise PeerError(self.error)

    def _wait(self, pred, what):
        with self._cond:
            ok = self._cond.wait_for(lambda: pred() or self.error, self.timeout)
            if self.error:
                raise PeerError(self.error)
            if not ok:
                raise PeerError(f"waited {self.timeout} s of host time for {what}; medium time {_seconds(self._now):.6f}")

    def _send(self, kind, t, body):
        self._sock.sendall(HDR.pack(kind, VERSION, 0, len(body), t) + body)

    def _recv(self):
        data = self._sock.recv(4096)
        if len(data) < HDR.size:
            raise ConnectionError("the medium has gone")
        kind, _, _, length, t = HDR.unpack_from(data)
        return kind, t, data[HDR.size:HDR.size + length]

    def _run(self):
        try:
            kind, t, _ = self._recv()
            if kind != WELCOME:
                raise PeerError(f"the medium answered JOIN with message type {kind}")
            with self._cond:
                self._now = self._horizon = t
            while True:
                with self._cond:
                    if not self._running:
                        return
                    actions, self._actions = self._actions, []
                for act, done in actions:
                    act()
                    done.set()
                with self._cond:
                    due = [a for t, a in self._scheduled if t <= self._now]
                    self._scheduled = [(t, a) for t, a in self._scheduled if t > self._now]
                    held = self._held and not self._waiters
                for act in due:
                    act()
                if held:
                    # The peer keeps the clock until the test lets it go or waits.
                    self._hold()
                    continue
                with self._cond:
                    self._check_waiters()
                    self._timers = [t for t in self._timers if t > self._now]
                    target = min(self._timers + [w[1] for w in self._waiters] + [t for t, _ in self._scheduled],
                                 default=NEVER)
                self._send(REQUEST, self._now, struct.pack("<QI", target, REQ_CAN_WAKE))
                self._blocked()
        except (OSError, ConnectionError, PeerError) as e:
            with self._cond:
                self.error = self.error or f"the peer's link to the medium ended: {e}"
                self._cond.notify_all()
        finally:
            with self._cond:
                for _, done in self._actions:
                    done.set()
                for w in self._waiters:
                    w[2].set()

    def _hold(self):
        select.select([self._wake_r], [], [])
        try:
            while os.read(self._wake_r, 64):
                pass
        except BlockingIOError:
            pass
        with self._cond:
            if not self._running:
                raise PeerError("the peer left")

    def _blocked(self):
        woke = False
        while True:
            ready, _, _ = select.select([self._sock, self._wake_r], [], [])
            if self._wake_r in ready:
                try:
                    while os.read(self._wake_r, 64):
                        pass
                except BlockingIOError:
                    pass
                if not woke:
                    with self._cond:
                        stop = not self._running
                    if stop:
                        raise PeerError("the peer left")
                    self._send(WAKE, self._now, b"")
                    woke = True
            if self._sock not in ready:
                continue
            kind, t, body = self._recv()
            with self._cond:
                if kind == GRANT:
                    (self._horizon,) = struct.unpack("<Q", body[:8])
                    self._now = max(self._now, t)
                    self._expire()
                    self._cond.notify_all()
                    return
                if kind == HANG:
                    self.error = "the medium says every member waits for ever"
                    self._cond.notify_all()
                    raise PeerError(self.error)
                self._deliver(kind, t, body)
                self._cond.notify_all()

    def _check_waiters(self):
        for w in list(self._waiters):
            if w[0](self) or self._now >= w[1]:
                self._waiters.remove(w)
                w[2].set()
        self._cond.notify_all()

    def _expire(self):
        if self._attempt and self._now >= self._attempt[1]:
            self._send(CONN_CANCEL, self._now, struct.pack("<I", self._attempt[0]))
            self._attempt = None

    def _deliver(self, kind, t, body):
        if kind == ADV_REPORT:
            raw_addr, rssi, props, n, data = ADV_REPORT_BODY.unpack(body)
            self.reports.append(Report(_seconds(t), Addr.unpack(raw_addr), rssi, props, data[:n]))
        elif kind == CONNECTED:
            link_id, conn_id, role, raw_peer, interval, latency, timeout, mtu = CONNECTED_BODY.unpack(body)
            link = Link(_seconds(t), link_id, role, Addr.unpack(raw_peer), interval, latency, timeout, mtu)
            link.conn_id = conn_id
            self.links[link_id] = link
            if role == 0 and self._attempt and self._attempt[0] == conn_id:
                if self._attempt[1] in self._timers:
                    self._timers.remove(self._attempt[1])
                self._attempt = None
        elif kind == DISCONNECTED:
            link_id, reason = struct.unpack("<IB", body)
            if link_id in self.links:
                self.links[link_id].ended_at = _seconds(t)
                self.links[link_id].reason = reason
        elif kind == MTU:
            link_id, mtu = struct.unpack("<IH", body)
            if link_id in self.links:
                self.links[link_id].mtu = mtu


class Medium:
    """Starts radiomedium for a test and ends it: with Medium(binary, tmpdir) as m: m.path, m.trace()."""

    def __init__(self, binary, folder, *args, wait_for=0, preexec_fn=None):
        import subprocess
        self.path = os.path.join(folder, "medium.sock")
        self.control_path = os.path.join(folder, "medium.ctl")
        self.trace_path = os.path.join(folder, "trace.jsonl")
        argv = [binary, f"--trace={self.trace_path}", f"--control={self.control_path}", *args, self.path]
        if wait_for:
            argv.insert(1, f"--wait-for={wait_for}")
        # Its messages go to a file: a pipe nobody reads could fill and stop the medium.
        self.log_path = os.path.join(folder, "medium.log")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                         preexec_fn=preexec_fn)
        import time
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.path) and (not self.control_path or os.path.exists(self.control_path))):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise PeerError(f"radiomedium did not start: {self.log()}")
            time.sleep(0.01)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except Exception:
                self.proc.kill()
                self.proc.wait()

    def kill(self):
        self.proc.kill()
        self.proc.wait()

    def log(self):
        """What the medium wrote on its console."""
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def control(self, line):
        """Sends one control command; the reply (PeerError for an error reply)."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.control_path)
            s.sendall(line.encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(256)
                if not chunk:
                    break
                reply += chunk
        text = reply.decode().strip()
        if not text.startswith("ok"):
            raise PeerError(f"control {line!r}: {text}")
        return text

    def trace(self, left=(), timeout=30):
        """The trace so far, as a list of dicts. With left= (device ids), first waits until each of
        those members has been seen to leave: a member that has ended may still have messages on
        their way, and the medium takes them all before it sees the member go."""
        import json
        import time
        deadline = time.monotonic() + timeout
        while True:
            with open(self.trace_path) as f:
                events = [json.loads(line) for line in f if line.strip()]
            gone = {e["dev"] for e in events if e["ev"] == "leave"}
            missing = [d for d in left if "%#010x" % d not in gone]
            if not missing:
                return events
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise PeerError("members %s never left the medium: %s" % (
                    ", ".join("%#x" % d for d in missing), self.log()))
            time.sleep(0.01)
