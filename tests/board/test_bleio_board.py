"""_bleio on one board, radio alone: the module table, the exceptions and how they print, the
adapter and its refusals, the name, Addresses and UUIDs (CPython's uuid module as the oracle of
the string forms and byte order), the GATT classes' checks in their order and the constants, and
the checks of advertising, scanning and connecting with what the radio alone gives."""
import os
import random
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from bleboard import BleTest, checked_program, expected_lines, program_output  # noqa: E402
from boardtest import DONE, main, strip_osc  # noqa: E402

MODULE_NAMES = ['__name__', 'Adapter', 'Address', 'Attribute', 'Connection', 'Characteristic',
                'CharacteristicBuffer', 'Descriptor', 'PacketBuffer', 'ScanEntry', 'ScanResults', 'Service', 'UUID',
                'adapter', 'set_adapter', 'BluetoothError', 'RoleError', 'SecurityError', '__init__']

NIE = "!! NotImplementedError: "

# Each class's table of names, in its order.
CLASS_NAMES = {
    "Adapter": ['enabled', 'address', 'name', 'start_advertising', 'stop_advertising', 'advertising', 'start_scan',
                'stop_scan', 'connect', 'connected', 'connections', 'erase_bonding'],
    "Address": ['address_bytes', 'type', 'PUBLIC', 'RANDOM_STATIC', 'RANDOM_PRIVATE_RESOLVABLE',
                'RANDOM_PRIVATE_NON_RESOLVABLE'],
    "Attribute": ['NO_ACCESS', 'OPEN', 'ENCRYPT_NO_MITM', 'ENCRYPT_WITH_MITM', 'LESC_ENCRYPT_WITH_MITM',
                  'SIGNED_NO_MITM', 'SIGNED_WITH_MITM'],
    "Connection": ['pair', 'disconnect', 'discover_remote_services', 'connected', 'paired', 'connection_interval',
                   'max_packet_length'],
    "Characteristic": ['deinit', '__del__', 'add_to_service', 'descriptors', 'properties', 'uuid', 'value', 'set_cccd',
                       'BROADCAST', 'INDICATE', 'NOTIFY', 'READ', 'WRITE', 'WRITE_NO_RESPONSE'],
    "CharacteristicBuffer": ['deinit', 'read', 'readline', 'readinto', 'reset_input_buffer', 'in_waiting'],
    "Descriptor": ['add_to_characteristic', 'uuid', 'characteristic', 'value'],
    "PacketBuffer": ['deinit', 'readinto', 'write', 'incoming_packet_length', 'outgoing_packet_length'],
    "ScanEntry": ['address', 'advertisement_bytes', 'rssi', 'connectable', 'scan_response', 'matches'],
    "Service": ['deinit', '__del__', 'characteristics', 'secondary', 'uuid', 'remote'],
    "UUID": ['uuid16', 'uuid128', 'size', 'pack_into'],
}

ADAPTER = [
    ("list(_bleio.__dict__)", repr(MODULE_NAMES)),
] + [("list(_bleio.%s.__dict__)" % name, repr(names)) for name, names in CLASS_NAMES.items()] + [
    ("(a.enabled, a.name, a.advertising, a.connected, a.connections)", "(True, 'Zephyr', False, False, ())"),
    ("type(a) is _bleio.Adapter", "True"),
    ("_bleio.Adapter()", "!! NotImplementedError: Cannot create a new Adapter; use _bleio.adapter;"),
    ("_bleio.Adapter(1, x=2)", "!! NotImplementedError: Cannot create a new Adapter; use _bleio.adapter;"),
    ("_bleio.set_adapter(a)", "!! NotImplementedError: Read-only"),
    ("a.address", NIE),
    ("a.address = 1", NIE),
    ("a.erase_bonding()", NIE),
    ("a.advertising = True", "!! AttributeError: can't set attribute 'advertising'"),
    ("a.connected = 1", "!! AttributeError: can't set attribute 'connected'"),
    ("a.connections = ()", "!! AttributeError: can't set attribute 'connections'"),
    # The name: 28 bytes at most; a str is cut at its last whole character, bytes at the byte.
    ("a.name = 'x' * 30", "ok"),
    ("a.name", repr("x" * 28)),
    ("a.name = 'y' * 28", "ok"),
    ("a.name", repr("y" * 28)),
    ("a.name = ''", "ok"),
    ("a.name", "''"),
    ("a.name = b'ab\\x00cd'", "ok"),
    ("a.name", "'ab'"),
    ("a.name = 'z' * 27 + '\\xe9'", "ok"),
    ("a.name", repr("z" * 27)),
    ("a.name = 'w' * 26 + '\\u20ac'", "ok"),
    ("a.name", repr("w" * 26)),
    ("a.name = b'z' * 27 + b'\\xc3\\xa9'", "ok"),
    ("a.name", "!! UnicodeError: "),
    ("a.name = 5", "!! TypeError: can't convert 'int' object to str implicitly"),
    ("a.name", "!! UnicodeError: "),
    # Disabled: no connections shown, the host stays up; enabling twice does nothing more.
    ("a.enabled = False", "ok"),
    ("(a.enabled, a.connected, a.connections)", "(False, False, ())"),
    ("a.enabled = 'yes'", "ok"),
    ("a.enabled = True", "ok"),
    ("a.enabled", "True"),
    ("_bleio.__init__()", "None"),
    # The exceptions.
    ("str(_bleio.BluetoothError('m'))", "'m'"),
    ("repr(_bleio.BluetoothError('m'))", repr("BluetoothError('m',)")),
    ("repr(_bleio.SecurityError())", repr("SecurityError()")),
    ("isinstance(_bleio.RoleError('r'), _bleio.BluetoothError)", "True"),
    ("isinstance(_bleio.SecurityError('s'), _bleio.BluetoothError)", "True"),
    ("issubclass(_bleio.BluetoothError, Exception)", "True"),
    ("issubclass(_bleio.RoleError, _bleio.SecurityError)", "False"),
]

ADDRESS = [
    ("_bleio.Address(bytes(6))", "<Address 00:00:00:00:00:00>"),
    ("(_bleio.Address(bytes(6)).type, _bleio.Address(bytes(6)).address_bytes)", repr((0, bytes(6)))),
    ("hash(_bleio.Address(bytes(6)))", "197"),
    ("hash(_bleio.Address(bytes(6), 1))", "196"),
    ("hash(_bleio.Address(bytes([1, 2, 3, 4, 5, 6])))", "34"),
    ("hash(_bleio.Address(bytes([1, 2, 3, 4, 5, 6]), address_type=3))", "33"),
    ("str(_bleio.Address(bytes([1, 2, 3, 4, 5, 6])))", "'<Address 06:05:04:03:02:01>'"),
    ("_bleio.Address(bytes(6)) == _bleio.Address(bytes(6), 1)", "False"),
    ("_bleio.Address(bytes(6)) != _bleio.Address(bytes(6), 1)", "True"),
    ("_bleio.Address(bytes(6), 2) == _bleio.Address(bytearray(6), 2)", "True"),
    ("_bleio.Address(bytes(6)) == bytes(6)", "False"),
    ("_bleio.Address(bytes(5))", "!! ValueError: address length must be 6"),
    ("_bleio.Address(bytes(7))", "!! ValueError: address length must be 6"),
    ("_bleio.Address(bytes(6), address_type=4)", "!! ValueError: address_type must be 0-3"),
    ("_bleio.Address(bytes(6), -1)", "!! ValueError: address_type must be 0-3"),
    ("_bleio.Address(5)", "!! TypeError: object with buffer protocol required"),
    ("_bleio.Address()", "!! TypeError: 'address' argument required"),
    ("ba = bytearray(b'abcdef')", "ok"),
    ("ad = _bleio.Address(ba)", "ok"),
    ("ba[0] = 0", "ok"),
    ("(ad.address_bytes, ad.address_bytes is ad.address_bytes)", repr((b"abcdef", True))),
    ("ad.type = 1", "!! AttributeError: can't set attribute 'type'"),
    ("ad.address_bytes = b''", "!! AttributeError: can't set attribute 'address_bytes'"),
    ("(_bleio.Address.PUBLIC, _bleio.Address.RANDOM_STATIC, _bleio.Address.RANDOM_PRIVATE_RESOLVABLE, "
     "_bleio.Address.RANDOM_PRIVATE_NON_RESOLVABLE)", "(0, 1, 2, 3)"),
]


def uuid_hash(store):
    """A base-form 128-bit UUID hashes as its 16-bit value; any other as the sum of its halves."""
    base = bytes(reversed(uuid.UUID("00000000-0000-1000-8000-00805f9b34fb").bytes))
    if store[:12] == base[:12] and store[14:] == base[14:]:
        return store[12] | store[13] << 8
    return sum(store[i] | store[i + 1] << 8 for i in range(0, 16, 2))


def uuid_cases():
    rng = random.Random(17)
    texts = ["00001800-0000-1000-8000-00805f9b34fb", "00000000-0000-1000-8000-00805f9b34fb",
             "a0b1c2d3-e4f5-a6b7-c8d9-e0f1a2b3c4d5", "A0B1C2D3-E4F5-A6B7-C8D9-E0F1A2B3C4D5",
             "1234abcd-0000-1000-8000-00805f9b34fb", "0000ffff-0000-1000-8000-00805F9B34FB"]
    texts += [str(uuid.UUID(int=rng.getrandbits(128))) for _ in range(4)]
    cases = []
    for text in texts:
        oracle = uuid.UUID(text)
        store = bytes(reversed(oracle.bytes))
        src = "_bleio.UUID(%r)" % text
        cases.append(("(%s, %s.size, %s.uuid16, %s.uuid128, hash(%s))" % ((src,) * 5),
                      "(UUID('%s'), 128, 0, %r, %d)" % (oracle, store, uuid_hash(store))))
    for value in (0, 1, 0x1800, 65535):
        src = "_bleio.UUID(%d)" % value
        cases.append(("(%s, %s.size, %s.uuid16, hash(%s))" % ((src,) * 4),
                      "(UUID(0x%04x), 16, %d, %d)" % (value, value, value)))
    raw = bytes(rng.getrandbits(8) for _ in range(16))
    cases.append(("_bleio.UUID(bytearray(%r))" % raw, "UUID('%s')" % uuid.UUID(bytes=bytes(reversed(raw)))))
    return cases


UUID_CHECKS = [
    ("_bleio.UUID(0x1800) == _bleio.UUID('00001800-0000-1000-8000-00805f9b34fb')", "True"),
    ("hash(_bleio.UUID(0x1800)) == hash(_bleio.UUID('00001800-0000-1000-8000-00805f9b34fb'))", "True"),
    ("_bleio.UUID(0) == _bleio.UUID('00000000-0000-1000-8000-00805f9b34fb')", "True"),
    ("_bleio.UUID('a0b1c2d3-e4f5-a6b7-c8d9-e0f1a2b3c4d5') == _bleio.UUID('A0B1C2D3-E4F5-A6B7-C8D9-E0F1A2B3C4D5')", "True"),
    ("_bleio.UUID(1) == 1", "False"),
    ("_bleio.UUID(1) == '1'", "False"),
    ("_bleio.UUID(1) != _bleio.UUID(2)", "True"),
    ("_bleio.UUID(65536)", "!! ValueError: value must be 0-65535"),
    ("_bleio.UUID(-1)", "!! ValueError: value must be 0-65535"),
    ("_bleio.UUID(True)", "!! ValueError: UUID value is not str, int or byte buffer"),
    ("_bleio.UUID(_bleio.UUID(1))", "!! ValueError: UUID value is not str, int or byte buffer"),
    ("_bleio.UUID(1.0)", "!! ValueError: UUID value is not str, int or byte buffer"),
    ("_bleio.UUID('00001800000010008000000805f9b34fb')",
     "!! ValueError: UUID string not 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx'"),
    ("_bleio.UUID('0000180-00000-1000-8000-00805f9b34fb')",
     "!! ValueError: UUID string not 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx'"),
    ("_bleio.UUID('00001800-0000-1000-8000-00805f9b34fg')",
     "!! ValueError: UUID string not 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx'"),
    ("_bleio.UUID('{00001800-0000-1000-8000-00805f9b34f}')",
     "!! ValueError: UUID string not 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx'"),
    ("_bleio.UUID(bytes(15))", "!! ValueError: value length must be 16"),
    ("_bleio.UUID()", "!! TypeError: function takes 1 positional arguments but 0 were given"),
    ("_bleio.UUID(value=1)", "!! TypeError: function doesn't take keyword arguments"),
    ("_bleio.UUID(2**40)", "!! OverflowError: overflow converting long int to machine word"),
    ("_bleio.UUID(0x1800).uuid128", "!! AttributeError: not a 128-bit UUID"),
    ("_bleio.UUID(1).size = 16", "!! AttributeError: can't set attribute 'size'"),
    ("buf = bytearray(2)", "ok"),
    ("_bleio.UUID(0x1800).pack_into(buf)", "None"),
    ("buf", "bytearray(b'\\x00\\x18')"),
    ("_bleio.UUID(0x1800).pack_into(buf, offset=1)", "!! ValueError: buffer length must be >= 2"),
    ("_bleio.UUID(0x1800).pack_into(buf, offset=3)", "!! ValueError: offset must be 0-2"),
    ("_bleio.UUID(0x1800).pack_into(buf, 0)", "!! TypeError: extra positional arguments given"),
    ("_bleio.UUID(0x1800).pack_into(bytes(2))", "!! TypeError: object with buffer protocol required"),
    ("big = bytearray(18)", "ok"),
    ("_bleio.UUID('a0b1c2d3-e4f5-a6b7-c8d9-e0f1a2b3c4d5').pack_into(big, offset=2)", "None"),
    ("bytes(big)", repr(bytes(2) + bytes(reversed(uuid.UUID("a0b1c2d3-e4f5-a6b7-c8d9-e0f1a2b3c4d5").bytes)))),
    ("_bleio.UUID('a0b1c2d3-e4f5-a6b7-c8d9-e0f1a2b3c4d5').pack_into(big, offset=3)",
     "!! ValueError: buffer length must be >= 16"),
]

U = "u = _bleio.UUID(0x1234)"
GATT = [
    (U, "ok"),
    ("(_bleio.Attribute.NO_ACCESS, _bleio.Attribute.OPEN, _bleio.Attribute.ENCRYPT_NO_MITM, "
     "_bleio.Attribute.ENCRYPT_WITH_MITM, _bleio.Attribute.LESC_ENCRYPT_WITH_MITM, _bleio.Attribute.SIGNED_NO_MITM, "
     "_bleio.Attribute.SIGNED_WITH_MITM)", "(0, 17, 33, 49, 65, 18, 34)"),
    ("(_bleio.Characteristic.BROADCAST, _bleio.Characteristic.INDICATE, _bleio.Characteristic.NOTIFY, "
     "_bleio.Characteristic.READ, _bleio.Characteristic.WRITE, _bleio.Characteristic.WRITE_NO_RESPONSE)",
     "(1, 2, 4, 8, 16, 32)"),
    ("_bleio.Service(u)", NIE),
    ("_bleio.Service(u, secondary=True)", NIE),
    ("_bleio.Service(1)", "!! TypeError: uuid must be of type UUID, not int"),
    ("_bleio.Service(1, bogus=1)", "!! TypeError: unexpected keyword argument 'bogus'"),
    ("_bleio.Service()", "!! TypeError: 'uuid' argument required"),
    ("_bleio.Characteristic.add_to_service(None, u)",
     "!! TypeError: service must be of type Service, not NoneType"),
    ("_bleio.Characteristic.add_to_service(None)", "!! TypeError: 'uuid' argument required"),
    ("_bleio.Characteristic.add_to_service(None, 5, properties=0x40, read_perm=3)",
     "!! TypeError: service must be of type Service, not NoneType"),
    ("_bleio.Descriptor.add_to_characteristic(None, u)",
     "!! TypeError: characteristic must be of type Characteristic, not NoneType"),
    ("_bleio.Descriptor.add_to_characteristic(u)", "!! TypeError: 'uuid' argument required"),
    ("_bleio.PacketBuffer(None)", "!! TypeError: 'buffer_size' argument required"),
    ("_bleio.PacketBuffer(None, buffer_size=0)",
     "!! TypeError: characteristic must be of type Characteristic, not NoneType"),
    ("_bleio.CharacteristicBuffer(None, timeout=-1)",
     "!! TypeError: characteristic must be of type Characteristic, not NoneType"),
    ("_bleio.CharacteristicBuffer(None, 1)", "!! TypeError: extra positional arguments given"),
    ("_bleio.Characteristic()", "!! TypeError: can't create 'Characteristic' instances"),
    ("_bleio.Descriptor()", "!! TypeError: can't create 'Descriptor' instances"),
    ("_bleio.Attribute()", "!! TypeError: can't create 'Attribute' instances"),
    ("_bleio.Connection()", "!! TypeError: can't create 'Connection' instances"),
    ("_bleio.ScanEntry()", "!! TypeError: can't create 'ScanEntry' instances"),
    ("_bleio.ScanResults()", "!! TypeError: can't create 'ScanResults' instances"),
]

ADDR0 = "_bleio.Address(bytes(6))"
RADIO_ALONE = [
    ("a.start_advertising(b'\\x02\\x01\\x06\\x00\\x00')", "None"),
    ("a.advertising", "True"),
    ("a.start_advertising(b'')", "!! OSError: [Errno 114] EALREADY"),
    ("a.advertising", "True"),
    ("(a.stop_advertising(), a.advertising, a.stop_advertising())", "(None, False, None)"),
    ("a.start_advertising(b'\\x02\\x01\\x06\\x05')", "!! ValueError: Invalid advertising data"),
    ("a.start_advertising(b'\\x05', anonymous=True)", "!! ValueError: Invalid advertising data"),
    ("a.start_advertising(b'', anonymous=True)", NIE),
    ("a.start_advertising(bytes(32))", NIE),
    ("a.start_advertising(b'', scan_response=bytes(32))", NIE),
    ("a.start_advertising(bytes(32), scan_response=b'\\x02\\x01\\x06')",
     "!! BluetoothError: Cannot have scan responses for extended, connectable advertisements."),
    ("a.start_advertising(bytes(32), scan_response=b'\\x02\\x01\\x06', connectable=False)", NIE),
    ("a.start_advertising(b'', interval=0.019)", "!! ValueError: interval must be in range 0.02-10.24"),
    ("a.start_advertising(b'', interval=10.25)", "!! ValueError: interval must be in range 0.02-10.24"),
    ("a.start_advertising(b'', interval=float('nan'))", "!! ValueError: interval must be in range 0.02-10.24"),
    ("a.start_advertising(b'', interval=None)", "!! TypeError: interval must be of type float, not NoneType"),
    ("a.start_advertising(b'', timeout=-1)", "!! ValueError: timeout must be >= 0"),
    ("a.start_advertising(b'', timeout=5)", NIE),
    ("a.start_advertising(b'', connectable=False, directed_to=%s)" % ADDR0,
     "!! BluetoothError: Only connectable advertisements can be directed"),
    ("a.start_advertising(b'', directed_to=5)", "!! TypeError: directed_to must be of type Address, not int"),
    ("a.start_advertising(b'', 5)", "!! TypeError: extra positional arguments given"),
    ("a.start_advertising()", "!! TypeError: 'data' argument required"),
    ("a.start_advertising(5)", "!! TypeError: object with buffer protocol required"),
    ("(a.start_advertising(b'', connectable=False, directed_to=None, interval=5), a.stop_advertising())",
     "(None, None)"),
    ("a.start_scan(interval=0.0025)", "!! ValueError: window must be <= interval"),
    ("a.start_scan(interval=0.0024)", "!! ValueError: interval must be in range 0.0025-40.959375"),
    ("a.start_scan(interval=40.96)", "!! ValueError: interval must be in range 0.0025-40.959375"),
    ("a.start_scan(interval=float('nan'))", "!! ValueError: interval must be in range 0.0025-40.959375"),
    ("a.start_scan(window=float('nan'))", "!! ValueError: window must be <= interval"),
    ("a.start_scan(window=float('-inf'))", "!! ValueError: window must be <= interval"),
    ("a.start_scan(window=0.2)", "!! ValueError: window must be <= interval"),
    ("a.start_scan(interval=None)", "!! TypeError: interval must be of type float, not NoneType"),
    ("a.start_scan(timeout=0.05)", "!! ValueError: non-zero timeout must be >= interval"),
    ("a.start_scan(timeout=-1)", "!! ValueError: timeout must be >= 0"),
    ("a.start_scan(timeout='1')", "!! TypeError: timeout must be of type float, not str"),
    ("a.start_scan(timeout=0.003, interval=0.0025, window=0.0025)", "!! ValueError: timeout must be 1-65535"),
    ("a.start_scan(timeout=float('nan'))", "!! ValueError: timeout must be >= 0"),
    ("a.start_scan(timeout=float('inf'))", "!! ValueError: timeout must be 0-65535"),
    ("a.start_scan(timeout=70000)", "!! ValueError: timeout must be 0-65535"),
    ("a.start_scan(buffer_size=0)", "!! ValueError: buffer_size must be >= 1"),
    ("a.start_scan(prefixes=5)", "!! TypeError: object with buffer protocol required"),
    ("a.start_scan(prefixes=_bleio.__name__)", "!! ValueError: Prefix buffer must be on the heap"),
    ("a.start_scan(1)", "!! TypeError: extra positional arguments given"),
    ("a.start_scan(window=0.001)", "!! OSError: [Errno 22] Invalid argument"),
    ("a.start_scan(window=-1.0)", "!! OSError: [Errno 22] Invalid argument"),
    ("r = a.start_scan(prefixes=b'', timeout=0.2)", "ok"),
    ("type(r) is _bleio.ScanResults", "True"),
    ("(list(r), list(r), a.stop_scan(), a.stop_scan())", "([], [], None, None)"),
    ("list(a.start_scan(interval=0.0025, window=0.0025, timeout=0.01))", "[]"),
    # Every import resets the adapter: advertising and an untimed scan stop, the adapter stays enabled.
    ("a.start_advertising(b'')", "None"),
    ("r = a.start_scan()", "ok"),
    ("import _bleio", "ok"),
    ("(a.advertising, list(r), a.enabled)", "(False, [], True)"),
    ("a.connect('x', timeout=1)", "!! TypeError: address must be of type Address, not str"),
    ("a.connect(%s, 5)" % ADDR0, "!! TypeError: extra positional arguments given"),
    ("a.connect(%s)" % ADDR0, "!! TypeError: 'timeout' argument required"),
    ("a.connect(%s, timeout=-1)" % ADDR0, "!! ValueError: timeout must be >= 0"),
    ("a.connect(%s, timeout=float('nan'))" % ADDR0, "!! ValueError: timeout must be >= 0"),
    ("a.connect(%s, timeout=float('inf'))" % ADDR0, "!! ValueError: timeout must be 0-65535"),
    ("a.connect(%s, timeout=0.004)" % ADDR0, "!! ValueError: timeout must be 1-65535"),
    ("a.connect(%s, timeout=700)" % ADDR0, "!! ValueError: timeout must be 1-65535"),
    ("a.connect(%s, timeout=None)" % ADDR0, "!! TypeError: timeout must be of type float, not NoneType"),
]


class BleioBoardTest(BleTest):
    def check_cases(self, cases):
        self.assertLines(self.run_program(checked_program([src for src, _ in cases])), expected_lines(cases))

    def test_module_adapter_and_exceptions(self):
        self.check_cases(ADAPTER)

    def test_addresses(self):
        self.check_cases(ADDRESS)

    def test_uuids_against_the_uuid_module(self):
        self.check_cases(uuid_cases() + UUID_CHECKS)

    def test_gatt_classes_check_in_order(self):
        self.check_cases(GATT)

    def test_advertising_scanning_and_connect_checks_with_the_radio_alone(self):
        self.check_cases(RADIO_ALONE)

    def test_a_traceback_ends_with_the_module_name(self):
        lines = self.run_program("import _bleio\n"
                                 "class Mine(_bleio.BluetoothError):\n    pass\n"
                                 "try:\n    raise Mine('sub')\nexcept _bleio.BluetoothError as e:\n    print(repr(e))\n"
                                 "raise _bleio.RoleError('wrong role %d' % 2)\n")
        self.assertEqual(lines[0], "Mine('sub',)")
        self.assertEqual(lines[-1], "_bleio.RoleError: wrong role 2")
        self.assertEqual(lines[-3], "Traceback (most recent call last):")

    def test_a_silent_address_times_out_after_the_hosts_default_or_the_given_time(self):
        program = checked_program([]) + (
            "for t in (0, 1.5):\n"
            "    t0 = supervisor.ticks_ms()\n"
            "    try:\n"
            "        _bleio.adapter.connect(_bleio.Address(b'\\x01\\x02\\x03\\x04\\x05\\xc6', 1), timeout=t)\n"
            "    except _bleio.BluetoothError as e:\n"
            "        print(t, e, round((supervisor.ticks_ms() - t0) / 1000, 2), _bleio.adapter.connected)\n")
        self.assertLines(self.run_program(program),
                         ["0 Failed to connect: timeout 3.0 False", "1.5 Failed to connect: timeout 1.5 False"])

    def test_without_command_buffers_or_an_identity(self):
        program = checked_program(["t0 = supervisor.ticks_ms()", "a.start_advertising(b'')",
                                   "round((supervisor.ticks_ms() - t0) / 1000, 2)", "a.advertising"])
        self.assertLines(self.run_program(program, "--bt-cmd-buf-fail"), [
            "t0 = supervisor.ticks_ms() -> ok", "a.start_advertising(b'') !! MemoryError: ",
            "round((supervisor.ticks_ms() - t0) / 1000, 2) -> 3.0", "a.advertising -> False"])
        # Without an identity the first advertisement makes one.
        program = checked_program(["a.start_advertising(b'')", "a.advertising"])
        self.assertLines(self.run_program(program, "--bt-no-identity"),
                         ["a.start_advertising(b'') -> None", "a.advertising -> True"])

    def test_the_name_lasts_from_one_run_to_the_next(self):
        d = self.drive(files={"code.py": "import _bleio\nprint('name', _bleio.adapter.name)\n"
                                         "_bleio.adapter.name = 'kept'\n"})
        with self.board(d, "--vm-runs=4") as b:
            b.read_until(DONE)
            b.send("\x04")
            b.read_until(DONE)
            b.send("\x04")
            b.expect_exit(0)
        out = strip_osc(b.output).decode()
        self.assertEqual([line for line in out.split("\r\n") if line.startswith("name")],
                         ["name Zephyr", "name kept", "name kept"])


if __name__ == "__main__":
    main()
