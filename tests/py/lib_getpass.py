# getpass reads pyrun's standard input (lib_getpass.stdin) as the console: nothing typed is echoed,
# backspace and DEL remove a byte, control bytes are ignored, CR (as a line end of the input) ends
# the line.
import getpass
import io
from lib_check import err


def show(s):
    print(repr(s))


show(getpass.getpass())                        # a b BS c CR
show(getpass.getpass("PIN? "))                 # DEL on an empty line, x DEL y CR
show(getpass.getpass(b"raw% prompt\n"))        # a CTRL-A b CR
show(getpass.getpass(""))                      # CR
s = io.StringIO()
show(getpass.getpass("to stream: ", s))        # tab, escape, a, CTRL-D, CR
print(repr(s.getvalue()))
show(getpass.getpass(prompt=None, stream=None))  # the two UTF-8 bytes of e-acute, CR
err(getpass.getpass, "half: ")                 # e-acute, BS, CR: half a character
err(getpass.getpass, "eof: ")                  # CTRL-D on an empty line
try:
    getpass.getpass("interrupt: ")             # a, CTRL-C
except KeyboardInterrupt as e:
    print("KeyboardInterrupt", e.args)
err(getpass.getpass, 42)
err(getpass.getpass, "x", 42)
err(getpass.getpass, "x", None, 1)
err(lambda: getpass.getpass(promt="x"))
print(getpass.__name__, sorted(dir(getpass)))
import __future__
from __future__ import annotations
print(__future__.__name__, annotations, sorted(dir(__future__)))
