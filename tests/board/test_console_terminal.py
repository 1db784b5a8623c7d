"""The console terminal on the production board, which has no display: supervisor.reset_terminal lays
it out for a size and scale, TARNWICK_TERMINAL's grids show the console's text, release_displays
stops it; supervisor.runtime.display takes only None here; a program's group that held the splash
lets it go when the run ends."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import CONFIG, DONE, BoardTest, announce, main  # noqa: E402

GRIDS = '''
import supervisor, displayio
T = displayio.TARNWICK_TERMINAL
def rows(g):
    return [''.join(chr(32 + g[x, y]) for x in range(g.width)).rstrip() for y in range(g.height)]
def layout(w, h):
    supervisor.reset_terminal(w, h)
    bar, text = T[2], T[0]
    print(w, h, T.scale, 'bar', bar.width, bar.x, bar.y, 'text', text.width, text.height, text.x, text.y)
'''


class ConsoleTerminalTest(BoardTest):
    def program(self, code, files=None):
        """What code.py printed in the first program run."""
        d = self.drive(files=dict(files or {}, **{"code.py": GRIDS + code}))
        out, _, status = self.run_board(d, "--vm-runs=2")
        self.assertEqual(status, 0)
        head = announce("code.py")
        return out[out.index(head) + len(head):out.rindex(DONE)].replace("\r\n", "\n")

    def test_layouts_and_scales(self):
        sizes = [(240, 240), (800, 480), (128, 32), (240, 135), (720, 240), (726, 240), (128, 10),
                 (65536 + 240, 240)]
        out = self.program("for w, h in %r:\n    layout(w, h)\n" % sizes)
        self.assertText(out, "\n".join([
            # The four worked layouts; 120 columns keep scale 1, 121 take 2; two rows at the least;
            # only the low 16 bits of a size count.
            "240 240 1 bar 37 18 0 text 40 19 0 12",
            "800 480 2 bar 64 16 0 text 66 19 4 12",
            "128 32 1 bar 19 14 0 text 21 1 2 20",
            "240 135 1 bar 37 18 0 text 40 10 0 15",
            "720 240 1 bar 117 18 0 text 120 19 0 12",
            "726 240 2 bar 58 15 0 text 60 9 3 12",
            "128 10 1 bar 19 14 0 text 21 1 2 -2",
            "65776 240 1 bar 37 18 0 text 40 19 0 12", ""]))

    def test_scale_setting(self):
        cases = [("3", "240 240 3 bar 11 14 0 text 13 5 2 20\n"),
                 # Below 1 the setting is ignored and the computed scale stays.
                 ("0", "240 240 1 bar 37 18 0 text 40 19 0 12\n"),
                 ("-2", "240 240 1 bar 37 18 0 text 40 19 0 12\n")]
        for value, want in cases:
            with self.subTest(value=value):
                out = self.program("layout(240, 240)\n",
                                   {"settings.toml": "TARNWICK_TERMINAL_SCALE = %s\n" % value})
                self.assertText(out, want)

    def test_no_room_for_the_status_bar(self):
        # Narrower than the mascot plus one unit, or less than one cell beside it: no status bar; the
        # status line and the text still go through.
        out = self.program("for w in (6, 18, 19):\n    layout(w, 100)\n"
                           "supervisor.status_bar.display = False\nsupervisor.status_bar.display = True\n"
                           "print('still here')\n")
        self.assertText(out, "6 100 1 bar 0 6 0 text 1 7 0 16\n18 100 1 bar 0 18 0 text 3 7 0 16\n"
                        "19 100 1 bar 1 13 0 text 3 7 1 16\nstill here\n")

    def test_console_output_fills_the_scroll_grid(self):
        out = self.program("supervisor.reset_terminal(240, 240)\nprint('one')\nprint('two', end='')\n"
                           "print('\\rtwo!')\nsupervisor.status_bar.display = False\nsupervisor.status_bar.display = True\n"
                           "r = rows(T[0])\nprint([x for x in r if x], rows(T[2])[0])\n"
                           "displayio.release_displays()\nprint('dropped')\nprint(set(rows(T[0])))\n")
        # Text starts on the bottom row and the rows follow in tile order; the status line went to
        # the status bar only. Once released, the terminal keeps nothing.
        self.assertText(out, "one\ntwo\rtwo!\n['one', 'two!'] code.py | %s\ndropped\n{''}\n" % CONFIG["version"])

    def test_a_programs_terminal(self):
        # Rows as the grid stores them: tile row 0 starts as the bottom line, and the scroll makes
        # row 1 the bottom one, so the top left cell is row 0's first.
        out = self.program("import terminalio\n"
                           "g = displayio.TileGrid(terminalio.FONT.bitmap, pixel_shader=displayio.Palette(2),"
                           " width=5, height=2, tile_width=6, tile_height=12)\n"
                           "t = terminalio.Terminal(g, terminalio.FONT)\n"
                           "for data in (b'ab', b'\\r\\ncd', b'\\x1b[1;1HX'):\n"
                           "    print(t.write(data), t.cursor_x, t.cursor_y, rows(g))\n")
        self.assertText(out, "2 2 0 ['ab', '']\n4 2 1 ['ab', 'cd']\n7 1 0 ['Xb', 'cd']\n")

    def test_runtime_display_without_displays(self):
        out = self.program('''
r = supervisor.runtime
print(r.display)
for v in (5, T, T[0], displayio.Palette(2), None):
    try:
        r.display = v
        print('set', r.display)
    except TypeError as e:
        print('TypeError', e)
displayio.release_displays()
print(r.display)
''')
        self.assertText(out, "None\nTypeError Display must be of type AnyDisplay or None, not int\n"
                        "TypeError Display must be of type AnyDisplay or None, not Group\n"
                        "TypeError Display must be of type AnyDisplay or None, not TileGrid\n"
                        "TypeError Display must be of type AnyDisplay or None, not Palette\nset None\nNone\n")

    def test_program_group_lets_the_splash_go(self):
        d = self.drive(files={"code.py": GRIDS + "g = displayio.Group()\ng.append(T)\nprint('shown', len(g))\n"})
        with self.board(d, "--vm-runs=3") as b:
            b.read_until("Use CTRL-D to reload.\r\n")
            b.send("\x04")
            b.expect_exit(0)
        out = b.output.decode("utf-8", "replace")
        self.assertEqual(out.count("shown 1\r\n"), 2, out)


if __name__ == "__main__":
    main()
