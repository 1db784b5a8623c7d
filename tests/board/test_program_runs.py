"""Program runs: which file runs, the next-code record and its options, how sys.exit and reloads
end a run, and the previous run's traceback."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import BANNER, DONE, WAIT_LINES, BoardTest, announce, main, strip_osc  # noqa: E402

REBOOT = "soft reboot\r\n"


class ProgramRunTest(BoardTest):
    def first_run(self, files, *args):
        """The console of the first program run, from its announcement through "Code done running."."""
        self.drives = getattr(self, "drives", 0) + 1
        d = self.drive("flash%d.bin" % self.drives, files=files, keep_code=False)
        out, _, status = self.run_board(d, "--vm-runs=2", *args)
        self.assertEqual(status, 0)
        return out[out.index("UID:") + 70:]

    def test_which_file_runs(self):
        cases = [
            ({"code.txt": "print('txt')\n", "code.py": "print('py')\n"}, announce("code.txt") + "txt\r\n" + DONE),
            ({"main.py": "print('main')\n", "main.txt": "print('t')\n"}, announce("main.py") + "main\r\n" + DONE),
            ({"code.py.txt": "print('two')\n"},
             announce("code.py.txt") + "two\r\nWARNING: Your code filename has two extensions\r\n" + DONE),
            ({"code.py/": None, "main.txt": "print('dir skipped')\n"}, announce("main.txt") + "dir skipped\r\n" + DONE),
            ({}, DONE),
        ]
        for files, want in cases:
            self.assertText(self.first_run(files), want)

    def test_reload_on_success_runs_the_named_file_once(self):
        d = self.drive(files={
            "code.py": "import supervisor\nsupervisor.set_next_code_file('other.py', reload_on_success=True)\nprint('code')\n",
            "other.py": "print('other')\n"})
        with self.board(d, "--vm-runs=4") as b:
            b.read_until(WAIT_LINES)
            b.send("\x04")
            b.expect_exit(0)
        out = strip_osc(b.output).decode()
        tail = out[out.index(WAIT_LINES) + len(WAIT_LINES):]
        self.assertText(tail, REBOOT + announce("other.py") + "other\r\n" + DONE + REBOOT + announce("code.py")
                        + "code\r\n" + DONE)

    def test_sticky_record_runs_again_and_again(self):
        d = self.drive(files={
            "code.py": "import supervisor\nsupervisor.set_next_code_file('other.py', reload_on_success=True,"
                       " sticky_on_success=True)\n",
            "other.py": "print('other')\n"})
        with self.board(d, "--vm-runs=5") as b:
            b.read_until(WAIT_LINES)
            b.send("\x04")
            b.expect_exit(0)
        out = strip_osc(b.output).decode()
        run = REBOOT + announce("other.py") + "other\r\n" + DONE
        self.assertTrue(out.endswith(WAIT_LINES + run * 3), out)

    def test_working_directory_of_the_record(self):
        # The name is checked where the program calls, and run where the record says.
        d = self.drive(files={"prog.py": "print('top')\n",
            "code.py": "import supervisor\nsupervisor.set_next_code_file('prog.py', working_directory='/sub',"
                       " reload_on_success=True)\n",
            "sub/": None, "sub/prog.py": "import helper\nprint(helper.NAME, __file__)\n",
            "sub/helper.py": "NAME = 'sub helper'\n"})
        with self.board(d, "--vm-runs=3") as b:
            b.read_until(WAIT_LINES)
            b.send("\x04")
            b.expect_exit(0)
        self.assertIn(announce("prog.py") + "sub helper prog.py\r\n", strip_osc(b.output).decode())

    def test_sys_exit_goes_straight_to_the_repl(self):
        d = self.drive(files={"code.py": "import sys\nprint('bye')\nsys.exit()\nprint('never')\n"})
        with self.board(d) as b:
            b.read_until(">>> ")
        out = strip_osc(b.output).decode()
        self.assertTrue(out.endswith(announce("code.py") + "bye\r\n" + DONE + "\r\n" + BANNER + "\r\n>>> "), out)

    def test_the_next_run_starts_at_the_root_with_the_default_filter(self):
        # The program leaves its working directory on its own heap and no drive mounted.
        d = self.drive(files={"sub/": None, "code.py": "import os, storage, sys, warnings\nos.chdir('/sub')\n"
                              "warnings.simplefilter('error')\nstorage.umount('/')\nsys.exit()\n"})
        with self.board(d) as b:
            b.read_until(">>> ")
            b.send_line("import os, warnings; x = [bytes(40) for i in range(300)]")
            b.read_until(">>> ")
            b.send_line("print('cwd', os.getcwd())")
            b.read_until(">>> ")
            b.send_line("warnings.warn('w'); print('warned')")
            b.read_until(">>> ")
        out = strip_osc(b.output).decode()
        self.assertIn("cwd /\r\n", out)
        self.assertIn("warned\r\n", out)

    def test_sys_exit_with_a_text_prints_it(self):
        for value, shown in (("'the end'", "the end\r\n"), ("True", "True\r\n"), ("3", ""), ("None", "")):
            out = self.first_run({"code.py": "import sys\nsys.exit(%s)\n" % value})
            self.assertText(out, announce("code.py") + shown + DONE)

    def test_reload_runs_the_program_again_at_once(self):
        d = self.drive(files={"code.py": "import supervisor\nprint(supervisor.runtime.run_reason)\n"
                                         "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                                         "    supervisor.reload()\n    print('not reached')\n"})
        out, _, _ = self.run_board(d, "--vm-runs=3")
        run = announce("code.py") + "supervisor.RunReason.%s\r\n"
        self.assertTrue(out.endswith(run % "STARTUP" + DONE + REBOOT + run % "SUPERVISOR_RELOAD" + DONE), out)

    def test_previous_traceback_across_runs(self):
        d = self.drive(files={"code.py": "import supervisor\ntb = supervisor.get_previous_traceback()\n"
                                         "print(repr(tb))\nif tb is None:\n    raise ValueError('first')\n"})
        trace = ("Traceback (most recent call last):\n  File \"code.py\", line 5, in <module>\n"
                 "ValueError: first\n")
        with self.board(d) as b:
            b.read_until(WAIT_LINES)
            b.send("x")  # a REPL run keeps the text
            b.read_until(">>> ")
            b.send_line("import supervisor; supervisor.get_previous_traceback()")
            b.read_until(">>> ")
            b.send("\x04")  # the next program sees it, then ends normally
            b.read_until(WAIT_LINES)
            b.send("\x04")  # so the one after sees None
            b.read_until(WAIT_LINES)
        out = strip_osc(b.output).decode()
        self.assertEqual(out.count(repr(trace)), 2)
        self.assertEqual(out.count("None\r\n"), 2)
        self.assertIn(trace.replace("\n", "\r\n") + DONE, out)

    def run_times(self, program, runs):
        """The console of `runs` program runs of one program, CTRL-D starting each after the first."""
        d = self.drive(files={"code.py": program})
        with self.board(d) as b:
            for i in range(runs):
                b.read_until(WAIT_LINES)
                if i + 1 < runs:
                    b.send("\x04")
        return strip_osc(b.output).decode()

    def test_a_traceback_that_holds_the_previous_one(self):
        # The new text is made while the old one is still there: the new exception shows it.
        out = self.run_times("import supervisor\ntb = supervisor.get_previous_traceback()\n"
                             "print(len(tb or ''))\nraise ValueError((tb or 'first')[-17:])\n", 3)
        self.assertIn("ValueError: first\r\n", out)
        self.assertIn("ValueError: alueError: first\r\n\r\n", out)
        self.assertIn("ValueError: lueError: first\r\n\r\n\r\n", out)

    def test_exception_text_that_changes_or_raises_when_printed(self):
        # A text that grows between the two prints, or a print that raises, keeps no traceback;
        # the program's own printing of it never takes the board down.
        for body in ("E.n += 1\n        return 'x' * (10 * E.n)", "E.n += 1\n        if E.n > 1:\n"
                     "            raise RuntimeError('in str')\n        return 'once'",
                     "raise RuntimeError('always')"):
            program = ("import supervisor\nprint('prev', repr(supervisor.get_previous_traceback()))\n"
                       "class E:\n    n = 0\n    def __str__(self):\n        " + body + "\n"
                       "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n    raise ValueError(E())\n")
            out = self.run_times(program, 2)
            self.assertIn("prev None\r\n", out[out.index("soft reboot"):], body)
            self.assertEqual(out.count(DONE), 2, body)


if __name__ == "__main__":
    main()
