"""The friendly REPL: values, continuation lines and auto-indent, CTRL-C at "... ", paste mode, the
control keys, history with the arrow keys."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import BANNER, BoardTest, main, strip_osc  # noqa: E402

PROMPT = ">>> "


class ReplTest(BoardTest):
    def repl(self, d=None, *args):
        """A board at the friendly REPL's first prompt."""
        b = self.board(d or self.drive(), *args)
        b.read_until("Use CTRL-D to reload.\r\n")
        b.send(" ")
        b.read_until("\r\n" + BANNER + "\r\n" + PROMPT)
        return b

    def exchange(self, b, keys, until=PROMPT):
        """What the console shows after the keys, up to and including the next prompt."""
        b.send(keys)
        return strip_osc(b.read_until(until)).decode("utf-8", "replace")

    def test_values_and_errors(self):
        with self.repl() as b:
            self.assertText(self.exchange(b, "6 * 7\r"), "6 * 7\r\n42\r\n" + PROMPT)
            self.assertText(self.exchange(b, "x = 'a'\r"), "x = 'a'\r\n" + PROMPT)
            self.assertText(self.exchange(b, "\r"), "\r\n" + PROMPT)
            self.assertText(self.exchange(b, "1/0\r"),
                            "1/0\r\nTraceback (most recent call last):\r\n  File \"<stdin>\", line 1, in <module>\r\n"
                            "ZeroDivisionError: division by zero\r\n" + PROMPT)

    def test_compound_statement_with_auto_indent(self):
        with self.repl() as b:
            self.assertText(self.exchange(b, "for i in range(2):\r", "... "), "for i in range(2):\r\n... ")
            self.assertText(self.exchange(b, "print(i)\r", "... "), "    print(i)\r\n... ")
            # Backspace takes the indentation back; an empty line ends the statement.
            self.assertText(self.exchange(b, "\x7f\r"), "    \x08\x08\x08\x08\x1b[K\r\n0\r\n1\r\n" + PROMPT)
            # CTRL-C at "... " drops the whole statement.
            self.exchange(b, "if True:\r", "... ")
            self.assertText(self.exchange(b, "\x03"), "    \r\n" + PROMPT)
            self.assertText(self.exchange(b, "print('next')\r"), "print('next')\r\nnext\r\n" + PROMPT)

    def test_ctrl_c_mid_line_and_ctrl_d_with_text(self):
        with self.repl() as b:
            b.send("abc\x04")
            self.assertText(self.exchange(b, "\x03"), "abc\r\n" + PROMPT)

    def test_input_at_ctrl_d_and_ctrl_c(self):
        # Both end input() with an exception that has no arguments; the firmware reads them safely.
        with self.repl() as b:
            line = "exec('try:\\n input()\\nexcept BaseException as e:\\n print(type(e).__name__, e.args, repr(str(e)))')\r"
            for key, name in (("\x04", "EOFError"), ("\x03", "KeyboardInterrupt")):
                b.send(line)
                b.read_until(")')\r\n")
                self.assertText(self.exchange(b, key), "%s () ''\r\n%s" % (name, PROMPT))
            self.assertText(self.exchange(b, "print('alive')\r"), "print('alive')\r\nalive\r\n" + PROMPT)

    def test_paste_mode(self):
        with self.repl() as b:
            head = "\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "
            self.assertText(self.exchange(b, "\x05", "=== "), head)
            self.assertText(self.exchange(b, "x = 5\rx * 2\rprint(__file__)\r", "=== print(__file__)\r\n=== "),
                            "x = 5\r\n=== x * 2\r\n=== print(__file__)\r\n=== ")
            self.assertText(self.exchange(b, "\x04"), "\r\n10\r\n<stdin>\r\n" + PROMPT)
            # Constant expression statements print their values too, with or without a last line end.
            for text, echo, out in (("7*6", "7*6", "42\r\n"),
                                    ("'a'\r1.5\rNone\r", "'a'\r\n=== 1.5\r\n=== None\r\n=== ", "'a'\r\n1.5\r\n")):
                self.exchange(b, "\x05", "=== ")
                self.assertText(self.exchange(b, text + "\x04"), echo + "\r\n" + out + PROMPT)
            # CTRL-C drops the paste and runs nothing.
            self.exchange(b, "\x05", "=== ")
            self.assertText(self.exchange(b, "print(1)\x03"), "print(1)\r\n" + PROMPT)

    def test_ctrl_b_prints_the_banner_and_ctrl_a_enters_the_raw_repl(self):
        with self.repl() as b:
            self.assertText(self.exchange(b, "\x02"), "\r\n\r\n" + BANNER + "\r\n" + PROMPT)
            self.assertText(self.exchange(b, "\x01", ">"), "\r\nraw REPL; CTRL-B to exit\r\n>")
            self.assertText(self.exchange(b, "\x02"), "\r\n\r\n" + BANNER + "\r\n" + PROMPT)

    def test_history_with_arrow_keys(self):
        with self.repl() as b:
            self.exchange(b, "a = 1\r")
            self.exchange(b, "a + 1\r")
            self.assertText(self.exchange(b, "\x1b[A\x1b[A\x1b[B\r", "2\r\n" + PROMPT),
                            "a + 1\x1b[5Da = 1\x1b[5Da + 1\r\n2\r\n" + PROMPT)


if __name__ == "__main__":
    main()
