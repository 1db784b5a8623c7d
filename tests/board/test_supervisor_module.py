"""The supervisor module as programs see it: its names, the runtime properties, the run reasons,
set_next_code_file's checks and records, and the functions that are not offered here."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import DONE, BoardTest, announce, main, strip_osc  # noqa: E402

PROGRAM = r'''
import supervisor
r = supervisor.runtime
print(r.usb_connected, r.serial_connected, r.serial_bytes_available, r.run_reason)
print(r.autoreload, r.ble_workflow, r.rgb_status_brightness, r.display, supervisor.SafeModeReason)
r.autoreload = 0
print(r.autoreload)
r.autoreload = True
for name, value in (('usb_connected', 1), ('rgb_status_brightness', 5), ('ble_workflow', True),
                    ('run_reason', None)):
    try:
        setattr(r, name, value)
    except (AttributeError, NotImplementedError) as e:
        print(name, type(e).__name__, e)
for f in (lambda: r.safe_mode_reason, lambda: supervisor.set_usb_identification('x', pid=1)):
    try:
        f()
    except NotImplementedError as e:
        print('NotImplementedError', repr(e.args))
print(supervisor.RunReason.STARTUP, repr(supervisor.RunReason.REPL_RELOAD))
print(supervisor.RunReason.STARTUP is supervisor.RunReason.STARTUP)
try:
    supervisor.RunReason()
except TypeError as e:
    print('TypeError', e)
for args, kwargs in (((1,), {}), (('nope.py',), {}), (('code.py', 'x'), {}), (('code.py',), {'bad': 1}),
                     ((), {}), (('code.py',), {'working_directory': 3}),
                     (('code.py',), {'working_directory': '/missing'})):
    try:
        supervisor.set_next_code_file(*args, **kwargs)
    except (TypeError, ValueError) as e:
        print(type(e).__name__, e)
supervisor.set_next_code_file(None)
supervisor.set_next_code_file(b'code.py', working_directory='')
supervisor.set_next_code_file('')
print(supervisor.get_previous_traceback())
print(type(supervisor.ticks_ms()).__name__)
try:
    supervisor.reset_terminal(1, 'x')
except TypeError as e:
    print('TypeError', e)
supervisor.reset_terminal(65536 + 320, 240)
print(sorted(n for n in dir(supervisor) if not n.startswith('_')))
'''

WANT = """False True 0 supervisor.RunReason.STARTUP
True False 0 None None
False
usb_connected AttributeError can't set attribute 'usb_connected'
rgb_status_brightness NotImplementedError 
ble_workflow NotImplementedError 
run_reason AttributeError can't set attribute 'run_reason'
NotImplementedError ()
NotImplementedError ()
supervisor.RunReason.STARTUP supervisor.RunReason.REPL_RELOAD
True
TypeError can't create 'RunReason' instances
TypeError filename must be of type str or None, not int
ValueError File not found
TypeError extra positional arguments given
TypeError unexpected keyword argument 'bad'
TypeError 'filename' argument required
TypeError working_directory must be of type str or None, not int
ValueError Invalid working_directory
None
int
TypeError can't convert str to int
['RunReason', 'SafeModeReason', 'get_previous_traceback', 'get_setting', 'reload', 'reset_terminal', 'runtime', \
'set_next_code_file', 'set_usb_identification', 'status_bar', 'ticks_ms']
"""


class SupervisorModuleTest(BoardTest):
    def test_module_edges(self):
        d = self.drive(files={"code.py": PROGRAM})
        out, _, _ = self.run_board(d, "--vm-runs=2")
        self.assertText(out[out.index(announce("code.py")):], announce("code.py") + WANT.replace("\n", "\r\n") + DONE)

    def test_record_without_options_names_the_next_file_once(self):
        d = self.drive(files={"code.py": "import supervisor\nprint('code')\n"
                                         "supervisor.set_next_code_file('two.py', sticky_on_success=False)\n",
                              "two.py": "print('two')\n"})
        with self.board(d, "--vm-runs=4") as b:
            for _ in range(2):
                b.read_until("Use CTRL-D to reload.\r\n")
                b.send("\x04")
            b.expect_exit(0)
        runs = re.findall(r"\x1b\[2K\x1b\[0G(\S+) output:", strip_osc(b.output).decode())
        self.assertEqual(runs, ["code.py", "two.py", "code.py"])


if __name__ == "__main__":
    main()
