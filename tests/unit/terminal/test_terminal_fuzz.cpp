// Random, escape-heavy streams written to terminals of random sizes in random pieces, each piece in
// a buffer of exactly its length: every write takes exactly its bytes, the cursors stay in their
// grids, and the screen and cursor end as they do when the stream is written whole.
#include <random>
#include <vector>

#include "displayio_fixture.h"
#include "shared-bindings/terminalio/Terminal.h"
#include "supervisor/shared/display.h"

namespace {

using TerminalFuzz = DisplayTest;

// A copy of the cells as the grid stores them, row by row and not turned by the scroll offset. Two
// terminals can therefore compare equal only if top_left_y matches as well, which is why it is
// kept here beside the cursor.
struct Screen {
    std::vector<uint16_t> tiles;
    std::vector<uint16_t> status;
    uint16_t cursor_x, cursor_y, top_left_y;
    bool operator==(const Screen &) const = default;
};

// One terminal with grids of its own; only the built-in font is shared, so two rigs in the same
// round cannot touch each other's cells.
struct Rig {
    displayio_tilegrid_t *scroll;
    displayio_tilegrid_t *status;  // may be null
    terminalio_terminal_obj_t *term;

    // A status_w of 100 stands for no status grid at all. Any other value makes a grid of one row,
    // and 0 makes one without a cell.
    Rig(uint16_t w, uint16_t h, uint16_t status_w) {
        displayio_bitmap_t *font = &supervisor_terminal_font_bitmap;
        ko_obj_t shader = KO_OBJ_FROM_PTR(DisplayTest::palette(2));
        scroll = DisplayTest::grid(font, shader, w, h, 6, 12);
        status = status_w == 100 ? nullptr : DisplayTest::grid(font, shader, status_w, 1, 6, 12);
        term = ko_obj_malloc(terminalio_terminal_obj_t, &terminalio_terminal_type);
        // Clearing the object wipes its base as well, so the type has to be set after this line
        // and before construct.
        std::memset(static_cast<void *>(term), 0, sizeof(*term));
        term->base.type = &terminalio_terminal_type;
        common_hal_terminalio_terminal_construct(term, scroll, KO_OBJ_FROM_PTR(&supervisor_terminal_font), status);
    }
    // The assertions return from this function only, so the calling test goes on after a failure
    // here.
    void write(const std::vector<uint8_t> &bytes, size_t from, size_t n) {
        uint8_t *piece = new uint8_t[n == 0 ? 1 : n];
        std::memcpy(piece, bytes.data() + from, n);
        size_t taken = common_hal_terminalio_terminal_write(term, piece, n, nullptr);
        // The piece is gone before the next write, so a sequence cut in half must be carried over
        // inside the terminal, not by a pointer into the old buffer.
        delete[] piece;
        ASSERT_EQ(taken, n);
        ASSERT_LT(term->cursor_x, scroll->width_in_tiles);
        ASSERT_LT(term->cursor_y, scroll->height_in_tiles);
        // This asks the terminal and not the rig: with a status grid of width 0, no status_x could
        // be below the width, so the check holds only if the terminal has no status bar.
        if (term->status_bar != nullptr) {
            ASSERT_LT(term->status_x, status->width_in_tiles);
            ASSERT_LT(term->status_y, status->height_in_tiles);
        }
        ASSERT_LE(term->pending_len, TERMINALIO_PENDING_MAX);
    }
    Screen screen() const {
        Screen s;
        for (uint16_t y = 0; y < scroll->height_in_tiles; y++) {
            for (uint16_t x = 0; x < scroll->width_in_tiles; x++) {
                s.tiles.push_back(common_hal_displayio_tilegrid_get_tile(scroll, x, y));
            }
        }
        // The null test sits in the loop condition, so a rig without a status grid gives an empty
        // vector.
        for (uint16_t x = 0; status != nullptr && x < status->width_in_tiles; x++) {
            s.status.push_back(common_hal_displayio_tilegrid_get_tile(status, x, 0));
        }
        s.cursor_x = term->cursor_x;
        s.cursor_y = term->cursor_y;
        s.top_left_y = scroll->top_left_y;
        return s;
    }
};

std::vector<uint8_t> hostile_stream(std::mt19937 &rng, size_t len) {
    static const char *const pieces[] = {"\x1b",     "\x1b[",   "\x1b]",
                                         "\x1b]0;",  "\x1b]2;", "\x1b\\",
                                         "\x1b[?",   ";",       "[",
                                         "]",        "?",       "H",
                                         "J",        "K",       "D",
                                         "m",        "2",       "0",
                                         "9",        "99999",   "\r",
                                         "\n",       "\b",      "\t",
                                         "a",        "Z",       "~",
                                         " ",        "\xc3",    "\xa9",
                                         "\xe2\x82", "\xac",    "\xf0\x9f\x90\x8d",
                                         "\x80",     "\xff",    "\x7f",
                                         "\x01"};
    std::vector<uint8_t> out;
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    while (out.size() < len) {
        const char *p = pieces[pick(rng)];
        out.insert(out.end(), p, p + std::strlen(p));
    }
    // The last piece may overshoot len; cutting it lets a stream end in the middle of an escape
    // sequence or a character.
    out.resize(len);
    return out;
}

TEST_F(TerminalFuzz, PiecesTakeTheirBytesAndMatchTheWholeWrite) {
    // The fixed seed repeats the same rounds on each run, so the round number in a failure is
    // enough to find the case again.
    std::mt19937 rng(2323);
    for (int round = 0; round < 300; round++) {
        uint16_t w = static_cast<uint16_t>(1 + rng() % 9);
        uint16_t h = static_cast<uint16_t>(1 + rng() % 5);
        // Only 1 by 1 is below two cells, and it becomes 2 by 1.
        if (w * h < 2) {
            w = 2;
        }
        uint16_t status_w = static_cast<uint16_t>(rng() % 4 == 0 ? 100 : rng() % 6);
        std::vector<uint8_t> stream = hostile_stream(rng, 1 + rng() % 300);

        Rig whole(w, h, status_w);
        whole.write(stream, 0, stream.size());
        Rig split(w, h, status_w);
        for (size_t at = 0; at < stream.size();) {
            // Pieces are 0 to 13 bytes long. A zero leaves the position where it was and simply
            // draws again, so empty writes are tested too.
            size_t n = std::min<size_t>(stream.size() - at, rng() % 14);
            split.write(stream, at, n);
            at += n;
        }
        ASSERT_TRUE(whole.screen() == split.screen()) << "round " << round;
    }
}

}  // namespace
