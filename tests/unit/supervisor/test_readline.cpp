// The line editor, fed byte by byte: every byte it sends, the line it leaves in the buffer, and a
// VT100 screen that shows what a terminal would display.
#include <string>

#include "core_fixture.h"
#include "py/objdict.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "fake_port.h"
#include "vt100_screen.h"

namespace {

const char *const kPrompt = ">>> ";

class ReadlineTest : public CoreTest {
public:
    void SetUp() override {
        CoreTest::SetUp();
        ko_init();
        // Tests look at the history from slot 0 upwards, so it has to be empty at the start of
        // each one.
        readline_init0();
        fake_reset();
        screen = Vt100Screen();
        vstr_init(&buf, 16);
    }

    // Starts a line edit on a buffer that already holds earlier lines.
    void start(const std::string &before = "", const char *prompt = kPrompt) {
        buf.len = 0;
        if (!before.empty()) {
            // An input's first line arms auto-indent; its later lines follow.
            readline_init(&buf, kPrompt);
            // The lines are added after the first readline_init and before the second, so the
            // editor sees them as earlier input and starts the edited line behind them.
            vstr_add_strn(&buf, before.data(), before.size());
            fake.writes.clear();
        }
        screen = Vt100Screen();
        last_.clear();
        readline_init(&buf, prompt);
        flush();
        // The prompt and any auto-indent have gone to the screen by now. Dropping them here makes
        // out() report only what later keys send.
        last_.clear();
    }
    // Feeds bytes; answers the last result.
    int keys(const std::string &bytes) {
        // Only the last byte's result is returned, so a string of several keys checks just the
        // final one. -1 means that editing goes on. The cast keeps bytes from 0x80 up from
        // arriving as negative values.
        int r = -1;
        for (char ch : bytes) {
            r = readline_process_char(static_cast<unsigned char>(ch));
        }
        flush();
        return r;
    }
    // What the keys since the last call sent.
    std::string out() {
        flush();
        std::string s = last_;
        last_.clear();
        return s;
    }
    std::string text() const { return std::string(buf.buf, buf.len); }
    // Enters a line and starts a new one, as the REPL does.
    void enter(const std::string &line) {
        start();
        keys(line);
        ASSERT_EQ(keys("\r"), 0);
        out();
    }

    // Moves the port's writes into the screen and last_ together. Clearing them straight away
    // keeps a second flush from drawing the same bytes twice.
    void flush() {
        std::string sent = fake.output();
        fake.writes.clear();
        screen.feed(sent);
        last_ += sent;
    }

    vstr_t buf;
    Vt100Screen screen;
    std::string last_;
};

TEST_F(ReadlineTest, ControlCodesOnEmptyAndFilledLines) {
    start();
    out();
    for (int c = CHAR_CTRL_A; c <= CHAR_CTRL_E; ++c) {
        // On an empty line each of CTRL-A to CTRL-E ends the edit with its own code, 1 to 5, and
        // sends nothing.
        EXPECT_EQ(keys(std::string(1, static_cast<char>(c))), c);
    }
    EXPECT_EQ(out(), "");

    keys("abc");
    out();
    // CTRL-B and CTRL-D do nothing on a filled line; CTRL-C always answers 3.
    EXPECT_EQ(keys("\x02\x04"), -1);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(keys("\x03"), 3);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(text(), "abc");
    // CTRL-A and CTRL-E move to the start and the end.
    EXPECT_EQ(keys("\x01"), -1);
    // One backspace per character brings the cursor back to column 4, right behind the four-column
    // prompt.
    EXPECT_EQ(out(), "\b\b\b");
    EXPECT_EQ(screen.col(), 4u);
    EXPECT_EQ(keys("\x05"), -1);
    // Moving right sends the characters again instead of a cursor command.
    EXPECT_EQ(out(), "abc");
    EXPECT_EQ(screen.col(), 7u);
}

TEST_F(ReadlineTest, CtrlDIgnoredAfterAutoIndent) {
    start("if x:\n", "... ");
    // The added spaces are part of the line, so it does not count as empty and CTRL-D cannot end
    // the input.
    EXPECT_EQ(text(), "if x:\n    ");
    out();
    EXPECT_EQ(keys("\x04"), -1);
    EXPECT_EQ(out(), "");
}

TEST_F(ReadlineTest, EnterAnywhereReturnsWholeLineAndLineFeedIsIgnored) {
    start();
    keys("ab\ncd");
    EXPECT_EQ(text(), "abcd");
    // The cursor now stands between b and c. Enter must still return and store "abcd" whole, and
    // must send no more than the line end.
    keys("\x1b[D\x1b[D");
    out();
    EXPECT_EQ(keys("\r"), 0);
    EXPECT_EQ(out(), "\r\n");
    EXPECT_EQ(text(), "abcd");
    EXPECT_STREQ(KO_STATE_VM(readline_hist)[0], "abcd");
}

TEST_F(ReadlineTest, HistoryStoresDistinctLinesNewestFirst) {
    start();
    // An empty line is accepted but never enters the history.
    EXPECT_EQ(keys("\r"), 0);
    EXPECT_EQ(KO_STATE_VM(readline_hist)[0], nullptr);
    enter("one");
    // A line is compared only with the newest entry: the repeated "one" is dropped here, while the
    // "one" entered after "two" is stored again.
    enter("one");
    EXPECT_EQ(KO_STATE_VM(readline_hist)[1], nullptr);
    enter("two");
    enter("one");
    EXPECT_STREQ(KO_STATE_VM(readline_hist)[0], "one");
    EXPECT_STREQ(KO_STATE_VM(readline_hist)[1], "two");
    EXPECT_STREQ(KO_STATE_VM(readline_hist)[2], "one");
}

TEST_F(ReadlineTest, UpAndDownWalkTheLastEightLines) {
    // Nine lines go into eight slots, so line1 falls out and line2 is the oldest that can be
    // reached.
    for (int i = 1; i <= 9; ++i) {
        enter("line" + std::to_string(i));
    }
    start();
    for (int i = 9; i >= 2; --i) {
        keys("\x1b[A");
        EXPECT_EQ(text(), "line" + std::to_string(i));
        EXPECT_EQ(screen.current_line(), ">>> line" + std::to_string(i));
    }
    out();
    // At the oldest entry a further Up changes nothing and sends nothing.
    keys("\x1b[A");
    EXPECT_EQ(out(), "");
    EXPECT_EQ(text(), "line2");
    // Seven steps lead from line2 back to line9, and one more reaches the empty line below the
    // newest entry.
    for (int i = 0; i < 7; ++i) {
        keys("\x1b[B");
    }
    EXPECT_EQ(text(), "line9");
    keys("\x1b[B");
    EXPECT_EQ(text(), "");
    // current_line() comes without the prompt's trailing space, so the column check is what shows
    // that the cursor stands behind it.
    EXPECT_EQ(screen.current_line(), ">>>");
    EXPECT_EQ(screen.col(), 4u);
}

TEST_F(ReadlineTest, RecallOfAShorterLineErasesTheRest) {
    enter("x");
    start();
    keys("longer");
    out();
    keys("\x1b[A");
    // The cursor goes back over the 6 columns of "longer" and the rest of the row is erased before
    // the new text. Without the erase, "onger" would stay visible after the x.
    EXPECT_EQ(out(), "\x1b[6D\x1b[Kx");
    EXPECT_EQ(screen.current_line(), ">>> x");
    EXPECT_EQ(screen.col(), 5u);
}

TEST_F(ReadlineTest, BackspaceDeletesFourLeadingSpacesOrOneCharacter) {
    // Four spaces go at once only if nothing but spaces stands before the cursor and there are at
    // least four: 8 become 4, but 3 become 2. After other text a single character goes.
    struct Case {
        const char *typed;
        const char *left;
    } cases[] = {
        {"        ", "    "},
        {"   ", "  "},
        {"  a", "  "},
        {"ab", "a"},
    };
    for (const Case &c : cases) {
        start();
        keys(c.typed);
        keys("\x7f");
        EXPECT_EQ(text(), c.left) << c.typed;
        EXPECT_EQ(screen.col(), 4 + std::string(c.left).size()) << c.typed;
    }
    // At the start of a continuation line earlier lines stay.
    start("x = (\n", "... ");
    out();
    keys("\b");
    EXPECT_EQ(out(), "");
    EXPECT_EQ(text(), "x = (\n");
}

TEST_F(ReadlineTest, TwoByteCharacterIsOneColumn) {
    start();
    // The first byte of a two-byte character is held back, so the terminal never gets half a
    // character. The second byte releases both.
    keys("\xc3");
    EXPECT_EQ(out(), "");
    keys("\xa9");
    EXPECT_EQ(out(), "\xc3\xa9");
    EXPECT_EQ(screen.col(), 5u);
    keys("x\x1b[D");
    EXPECT_EQ(screen.col(), 5u);
    // The step left over the two-byte character is one backspace, since moves count columns and
    // not bytes.
    keys("\x1b[D");
    EXPECT_EQ(out(), "x\b\b");
    EXPECT_EQ(screen.col(), 4u);
    keys("\x1b[C");
    EXPECT_EQ(out(), "\xc3\xa9");
    keys("\x7f");
    // The cursor stood between the two characters: it steps back one column, erases to the end,
    // draws x again and returns in front of it.
    EXPECT_EQ(out(), "\b\x1b[Kx\b");
    EXPECT_EQ(text(), "x");
    EXPECT_EQ(screen.current_line(), ">>> x");
    EXPECT_EQ(screen.col(), 4u);
}

TEST_F(ReadlineTest, StrayContinuationByteIsACharacterOfItsOwn) {
    start();
    keys("ab\x1b[D");
    out();
    keys("\x80");
    // The literal is split because a hex escape takes every hex digit after it, and b would be
    // read as part of the number.
    EXPECT_EQ(text(), "a\x80"
                      "b");
    keys("\x1b[F\x80");
    EXPECT_EQ(text(), "a\x80"
                      "b\x80");
    // An unfinished character followed by another key stays in the line.
    start();
    keys("\xe2\x82z");
    // The three-byte character still lacks its last byte and the cursor has not moved past the
    // first two, so z goes in before them.
    EXPECT_EQ(text(), "z\xe2\x82");
}

TEST_F(ReadlineTest, HomeSendsBackspacesOrOneCommand) {
    start();
    keys("abc");
    out();
    keys("\x1b[H");
    // A move of 3 columns goes out as backspaces, while the 12 below take a single command with a
    // count.
    EXPECT_EQ(out(), "\b\b\b");
    start();
    keys("abcdefghijkl");
    out();
    keys("\x1bOH");
    EXPECT_EQ(out(), "\x1b[12D");
    keys("\x1b[4~");
    EXPECT_EQ(out(), "abcdefghijkl");
}

TEST_F(ReadlineTest, LongMovesGoOutInSeveralCommands) {
    start();
    keys(std::string(1200, 'x'));
    out();
    keys("\x1b[1~");
    // One command moves at most 999 columns, so 1200 is split into 999 + 201.
    EXPECT_EQ(out(), "\x1b[999D\x1b[201D");
    EXPECT_EQ(screen.col(), 4u);
    // The screen collects sequences it does not understand, so an empty string means that both
    // commands were well formed.
    EXPECT_EQ(screen.unknown(), "");
}

TEST_F(ReadlineTest, EscapeSequencesTheEditorDoesNotTake) {
    start();
    keys("\x1b[15~");
    // The editor takes a single digit in such a sequence: 5 ends it as unknown, and the ~ that
    // follows is typed as text. In the same way "1;5C" further down leaves "5C".
    EXPECT_EQ(text(), "~");
    enter("hist");
    start();
    // The history holds "hist" by now, so an empty line shows that this form of Up is not taken as
    // a recall.
    keys("\x1bOA");
    EXPECT_EQ(text(), "");
    // The byte after ESC is swallowed with it, so only y is typed.
    keys("\x1bxy");
    EXPECT_EQ(text(), "y");
    keys("\x1b[1;5C");
    EXPECT_EQ(text(), "y5C");
}

TEST_F(ReadlineTest, DeleteRemovesTheCharacterAtTheCursor) {
    start();
    // Two steps left put the cursor before the two-byte character. Delete must remove both of its
    // bytes, or a broken character would stay in the line.
    keys("a\xc3\xa9z\x1b[D\x1b[D");
    out();
    keys("\x1b[3~");
    EXPECT_EQ(text(), "az");
    EXPECT_EQ(out(), "\x1b[Kz\b");
    EXPECT_EQ(screen.current_line(), ">>> az");
}

TEST_F(ReadlineTest, AutoIndentOfContinuationLines) {
    // The new line takes the indent of the one before, rounded down to whole fours (6 spaces give
    // 4), plus 4 if its last character is a colon, so spaces after the colon prevent that. A tab
    // counts as no indent. One blank line keeps the indent, and two in a row end it.
    struct Case {
        const char *before;
        size_t indent;
    } cases[] = {
        {"if x:\n", 4},
        {"if x:\n    if y:\n", 8},
        {"if x:\n    a\n", 4},
        {"a\n", 0},
        {"if x:  \n", 0},
        {"      a\n", 4},
        {"\ta\n", 0},
        {"if x:\n    a\n    \n", 4},
        {"if x:\n    \n    \n", 0},
    };
    for (const Case &c : cases) {
        start(c.before, "... ");
        EXPECT_EQ(text(), std::string(c.before) + std::string(c.indent, ' ')) << c.before;
        EXPECT_EQ(screen.col(), 4 + c.indent) << c.before;
        screen = Vt100Screen();
    }
}

TEST_F(ReadlineTest, SpaceOrTabRightAfterAutoIndentStopsIt) {
    buf.len = 0;
    readline_init(&buf, kPrompt);
    // This types the input as a user would instead of using start(), because the auto-indent
    // setting has to carry over from one readline_init to the next.
    keys("if x:");
    vstr_add_byte(&buf, '\n');
    readline_init(&buf, "... ");
    keys(" ");
    // The space replaces the four added ones with a single space and turns auto-indent off, so the
    // line after "if y:" gets nothing despite its colon.
    EXPECT_EQ(text(), "if x:\n ");
    keys("if y:");
    vstr_add_byte(&buf, '\n');
    readline_init(&buf, "... ");
    EXPECT_EQ(text(), "if x:\n if y:\n");

    buf.len = 0;
    readline_init(&buf, kPrompt);
    keys("if x:");
    vstr_add_byte(&buf, '\n');
    readline_init(&buf, "... ");
    out();
    keys("\t");
    // Tab accepts the indent that is already there, so nothing changes on the screen, but it too
    // turns auto-indent off for the lines that follow.
    EXPECT_EQ(out(), "");
    EXPECT_EQ(text(), "if x:\n    ");
    keys("if y:");
    vstr_add_byte(&buf, '\n');
    readline_init(&buf, "... ");
    EXPECT_EQ(text(), "if x:\n    if y:\n");

    // After two blank lines nothing is added, and a first space is an ordinary space.
    start("if x:\n    \n    \n", "... ");
    keys(" ");
    EXPECT_EQ(text(), "if x:\n    \n    \n ");
}

TEST_F(ReadlineTest, TabIndentsAfterWhiteSpaceAndCompletesOtherwise) {
    start("x = (\n", "... ");
    keys("\t");
    EXPECT_EQ(text(), "x = (\n    ");
    start();
    keys("a b\x1b[D\t");
    // The character before the cursor is a space, so Tab inserts four more there and does not try
    // to complete: one space and four make five, and the cursor ends at 4 + 1 + 5 = 10.
    EXPECT_EQ(text(), "a     b");
    EXPECT_EQ(screen.col(), 10u);

    for (const char *name : {"zebra_one", "zebra_two"}) {
        // Completion looks names up in the main dictionary, so storing the two there makes them
        // candidates for "ze".
        ko_obj_dict_store(KO_OBJ_FROM_PTR(&KO_STATE_VM(dict_main)), ko_obj_new_qstr(qstr_from_str(name)),
                          ko_const_none);
    }
    start();
    keys("x = ze");
    out();
    keys("\t");
    // Both names go on with "bra_" and then differ, so only this shared part is filled in.
    EXPECT_EQ(out(), "bra_");
    EXPECT_EQ(text(), "x = zebra_");

    // Several candidates: they are listed, then the prompt and the line come again.
    keys("\t");
    std::string listed = out();
    // The first name is padded to a column of 16, 9 characters and 7 spaces. The cursor ends at
    // column 4 + 10 = 14.
    EXPECT_EQ(listed, "\r\nzebra_one       zebra_two\r\n>>> x = zebra_");
    EXPECT_EQ(screen.current_line(), ">>> x = zebra_");
    EXPECT_EQ(screen.col(), 14u);
}

TEST_F(ReadlineTest, CtrlLRedrawsPromptAndLine) {
    start();
    keys("abcd\x1b[D\x1b[D");
    out();
    keys("\x0c");
    // Home and clear come first, then the prompt and the whole line, and two backspaces return the
    // cursor to its place between b and c.
    EXPECT_EQ(out(), "\x1b[;H\x1b[2J>>> abcd\b\b");
    EXPECT_EQ(screen.row(), 0u);
    EXPECT_EQ(screen.line(0), ">>> abcd");
    EXPECT_EQ(screen.col(), 6u);
}

TEST_F(ReadlineTest, ReadlineReadsUntilAResult) {
    // Each queue ends with a byte that finishes the edit: Enter gives 0, and byte 3 gives 3. The
    // buffer is emptied before each call because the edited line is added behind what it already
    // holds.
    fake.input = {'h', 'i', '\r'};
    buf.len = 0;
    EXPECT_EQ(readline(&buf, kPrompt), 0);
    EXPECT_EQ(text(), "hi");
    fake.input = {'x', 3};
    buf.len = 0;
    EXPECT_EQ(readline(&buf, kPrompt), 3);
}

}  // namespace
