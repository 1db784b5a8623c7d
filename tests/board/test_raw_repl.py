"""The raw REPL and raw paste, byte for byte, as a host tool drives them: framing, the end markers,
soft reboots, the flow-control window, a 64 KiB upload and uploads that end early."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import BANNER, BoardTest, main, strip_osc  # noqa: E402

RAW = b"raw REPL; CTRL-B to exit\r\n>"
GRANT_OR_END = re.compile(rb"[\x01\x04]")


def big_program(size):
    """A program of about size bytes whose bytes literals it sums, and that sum."""
    lines, total, n = ["t = 0"], 0, 0
    while sum(len(x) + 1 for x in lines) < size:
        chunk = bytes(33 + (n * 7 + i) % 94 for i in range(60)).replace(b"\\", b"/").replace(b"'", b"!")
        lines.append("t += sum(b'%s')" % chunk.decode())
        total += sum(chunk)
        n += 1
    lines.append("print('sum', t)")
    return ("\n".join(lines) + "\n").encode(), total


class RawReplTest(BoardTest):
    def raw(self):
        d = self.drive()
        b = self.board(d, timeout=20)
        b.read_until("Use CTRL-D to reload.\r\n")
        b.send(" ")
        b.read_until(">>> ")
        b.send("\x01")
        # The friendly REPL's closing status line comes before the raw REPL's greeting.
        self.assertEqual(strip_osc(b.read_until(RAW)), b"\r\n" + RAW)
        return b

    def exchange(self, b, data, until=b">"):
        b.send(data)
        return b.read_until(until)

    def test_runs_frame_output_and_errors(self):
        with self.raw() as b:
            self.assertEqual(self.exchange(b, b"print(1)\x04"), b"OK1\r\n\x04\x04>")
            self.assertEqual(self.exchange(b, b"print('a')\nraise ValueError(7)\x04", b"\x04>"),
                             b"OKa\r\n\x04Traceback (most recent call last):\r\n  File \"<stdin>\", line 2, in <module>\r\n"
                             b"ValueError: 7\r\n\x04>")
            # No echo, no prompt between bytes; CTRL-C drops what was typed.
            self.assertEqual(self.exchange(b, b"print(2)\x03print(3)\x04"), b"OK3\r\n\x04\x04>")
            # A 0x00 byte is part of the text.
            self.assertEqual(self.exchange(b, b"x = '\x00'\nprint(len(x))\x04"), b"OK1\r\n\x04\x04>")
            # Expression statements print nothing in the raw REPL.
            self.assertEqual(self.exchange(b, b"1 + 1\x04"), b"OK\x04\x04>")

    def test_soft_reboots_restart_the_raw_repl(self):
        with self.raw() as b:
            self.assertEqual(self.exchange(b, b"\x04", RAW), b"OK\r\nsoft reboot\r\n" + RAW)
            self.assertEqual(self.exchange(b, b"import sys\nsys.exit()\x04", RAW), b"OK\x04\x04soft reboot\r\n" + RAW)
            # CTRL-A with anything but a raw-paste request restarts the raw REPL.
            self.assertEqual(self.exchange(b, b"junk\x01", RAW), RAW)
            self.assertEqual(strip_osc(self.exchange(b, b"\x02", b">>> ")), b"\r\n\r\n" + BANNER.encode() + b"\r\n>>> ")

    def test_raw_paste_window(self):
        with self.raw() as b:
            self.assertEqual(self.exchange(b, b"\x05B\x01"), b"R\x00>")
            self.assertEqual(self.exchange(b, b"\x05A\x01", b"R\x01\x80\x00\x01"), b"R\x01\x80\x00\x01")
            source = b"x = 1\n" + b"#" * 292 + b"\nprint(x)\n"  # 300 bytes
            self.assertEqual(self.exchange(b, source + b"\x04", b">"), b"\x01\x01\x04" + b"1\r\n\x04\x04>")
            # The end right after the header runs the empty module.
            self.exchange(b, b"\x05A\x01", b"R\x01\x80\x00\x01")
            self.assertEqual(self.exchange(b, b"\x04"), b"\x04\x04\x04>")

    def paste(self, b, source):
        """Uploads source by raw paste as a host tool does, keeping 256 bytes in flight; the bytes the
        board sent after the upload ended, up to its next prompt."""
        header = self.exchange(b, b"\x05A\x01", b"R\x01\x80\x00\x01")
        self.assertEqual(header, b"R\x01\x80\x00\x01")
        allowance, sent = 256, 0
        while True:
            if sent < len(source) and allowance > 0:
                n = min(allowance, len(source) - sent)
                b.send(source[sent:sent + n])
                sent, allowance = sent + n, allowance - n
                continue
            if sent == len(source):
                b.send(b"\x04")
                sent += 1
            got = b.read_until(GRANT_OR_END)
            if got[-1:] == b"\x04":
                if sent <= len(source):
                    b.send(b"\x04")  # the board ended the upload early
                return b.read_until(b"\x04>")
            allowance += 128

    def test_raw_paste_of_64_kib_using_the_whole_allowance(self):
        source, total = big_program(64 * 1024)
        with self.raw() as b:
            self.assertEqual(self.paste(b, source), b"sum %d\r\n\x04\x04>" % total)

    def test_64_kib_as_plain_raw_text(self):
        source, total = big_program(64 * 1024)
        with self.raw() as b:
            self.assertEqual(self.exchange(b, source + b"\x04"), b"OKsum %d\r\n\x04\x04>" % total)

    def test_ctrl_c_in_the_middle_of_an_upload(self):
        with self.raw() as b:
            self.exchange(b, b"\x05A\x01", b"R\x01\x80\x00\x01")
            got = self.exchange(b, b"x = 1\n\x03")
            self.assertEqual(got, b"\x04\x04KeyboardInterrupt: \r\n\x04>")

    def test_memory_error_while_reading_gives_a_new_prompt(self):
        # A text larger than the heap can hold: the error is shown and the raw REPL goes on.
        with self.raw() as b:
            b.send(b"#" * 700000)
            b.read_until(b"MemoryError: memory allocation failed")
            b.send(b"\x03")
            self.assertTrue(self.exchange(b, b"print(7)\x04", b"\x04\x04>").endswith(b"OK7\r\n\x04\x04>"))

    def test_syntax_error_early_in_an_upload(self):
        source = b"x = (\n)\n)\n" + b"y = 2\n" * 2000
        with self.raw() as b:
            got = self.paste(b, source)
            self.assertEqual(got, b"\x04Traceback (most recent call last):\r\n  File \"<stdin>\", line 3\r\n"
                                  b"SyntaxError: invalid syntax\r\n\x04>")
            self.assertEqual(self.exchange(b, b"print(5)\x04"), b"OK5\r\n\x04\x04>")


if __name__ == "__main__":
    main()
