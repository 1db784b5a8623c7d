// The REPL's line editor: cursor moves, history, auto-indent and escape sequences.
#include "shared/readline/readline.h"

#include <cstring>

#include "py/malloc.h"
#include "py/repl.h"
#include "py/state.h"
#include "py/unicode.h"
#include "py/korinport.h"

#define READLINE_HIST_SIZE (KO_READLINE_HIST_SIZE)

enum { ESEQ_NONE, ESEQ_ESC, ESEQ_ESC_BRACKET, ESEQ_ESC_BRACKET_DIGIT, ESEQ_ESC_O };

#define INDENT_ACTIVE (0x01)
#define INDENT_FRESH (0x02)

struct readline_t {
    vstr_t *line;
    size_t orig_line_len;
    int escape_seq;
    int hist_cur;
    size_t cursor_pos;
    uint8_t utf8_cont_chars;
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    const char *prompt;
};

static readline_t rl;  // one line: readline_init sets it up for each line read

static void tx_str(const char *str) {
    ko_hal_stdout_tx_strn(str, std::strlen(str));
}

static char *str_dup_maybe(const char *str) {
    size_t len = std::strlen(str);
    char *s2 = static_cast<char *>(m_malloc_maybe(len + 1));
    if (s2 == nullptr) {
        return nullptr;
    }
    std::memcpy(s2, str, len + 1);
    return s2;
}

static bool is_cont(char c) {
    return utf8_is_cont(static_cast<uint8_t>(c));
}

static size_t count_cont_bytes(const char *start, const char *end) {
    size_t count = 0;
    for (const char *p = start; p < end; ++p) {
        count += is_cont(*p);
    }
    return count;
}

static size_t char_count(size_t from, size_t to) {
    return (to - from) - count_cont_bytes(rl.line->buf + from, rl.line->buf + to);
}

// The continuation bytes a lead byte asks for.
static size_t cont_bytes_needed(uint8_t lead) {
    if (lead >= 0xc0 && lead <= 0xdf) {
        return 1;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        return 2;
    }
    if (lead >= 0xf0 && lead <= 0xf7) {
        return 3;
    }
    return 0;
}

// Column counts past 999 do not fit one command: they go out in several.
static void ko_hal_move_cursor_back(unsigned int pos) {
    if (pos <= 4) {
        ko_hal_stdout_tx_strn("\b\b\b\b", pos);
        return;
    }
    while (pos > 0) {
        unsigned int n = pos > 999 ? 999 : pos;
        char vt100_command[6] = {'\x1b', '['};
        size_t len = 2;
        char digits[3];
        size_t nd = 0;
        for (unsigned int v = n; v > 0; v /= 10) {
            digits[nd++] = static_cast<char>('0' + v % 10);
        }
        while (nd > 0) {
            vt100_command[len++] = digits[--nd];
        }
        vt100_command[len++] = 'D';
        ko_hal_stdout_tx_strn(vt100_command, len);
        pos -= n;
    }
}

static void ko_hal_erase_line_from_cursor(void) {
    ko_hal_stdout_tx_strn("\x1b[K", 3);
}

void readline_init0(void) {
    std::memset(KO_STATE_VM(readline_hist), 0, sizeof(KO_STATE_VM(readline_hist)));
}

void readline_push_history(const char *line) {
    const char **hist = KO_STATE_VM(readline_hist);
    if (line[0] == '\0' || (hist[0] != nullptr && std::strcmp(hist[0], line) == 0)) {
        return;
    }
    char *copy = str_dup_maybe(line);
    if (copy == nullptr) {
        return;
    }
    for (int i = READLINE_HIST_SIZE - 1; i > 0; --i) {
        hist[i] = hist[i - 1];
    }
    hist[0] = copy;
}

// A continuation line starts with the indentation its statement asks for.
static void readline_auto_indent(void) {
    if (!(rl.auto_indent_state & INDENT_ACTIVE)) {
        return;
    }
    vstr_t *line = rl.line;
    if (line->len < 2 || line->buf[line->len - 1] != '\n') {
        return;
    }
    // The previous line is [prev_start, prev_end); prev_start is 0 when it is the buffer's first.
    size_t prev_end = line->len - 1;
    size_t prev_start = prev_end;
    while (prev_start > 0 && line->buf[prev_start - 1] != '\n') {
        --prev_start;
    }
    auto all_spaces = [line](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if (line->buf[i] != ' ') {
                return false;
            }
        }
        return true;
    };
    if (all_spaces(prev_start, prev_end) && prev_start > 0) {
        size_t pp_end = prev_start - 1;
        size_t pp_start = pp_end;
        while (pp_start > 0 && line->buf[pp_start - 1] != '\n') {
            --pp_start;
        }
        if (all_spaces(pp_start, pp_end) && pp_start > 0) {
            return;
        }
    }
    size_t spaces = 0;
    while (prev_start + spaces < prev_end && line->buf[prev_start + spaces] == ' ') {
        ++spaces;
    }
    size_t levels = spaces / 4 + (line->buf[prev_end - 1] == ':' ? 1 : 0);
    for (size_t i = 0; i < levels; ++i) {
        vstr_add_strn(line, "    ", 4);
        ko_hal_stdout_tx_strn("    ", 4);
        rl.cursor_pos += 4;
        rl.auto_indent_state |= INDENT_FRESH;
    }
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.prompt = prompt;
    tx_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = INDENT_ACTIVE;
    }
    readline_auto_indent();
}

enum edit_key_t { KEY_NONE, KEY_HOME, KEY_END, KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN, KEY_DELETE };

// What one byte does on the terminal: the cursor steps back (over cont_chars continuation bytes,
// which take no column), the line is drawn again from the cursor, and the cursor steps forward.
struct redraw_t {
    size_t step_back = 0;
    size_t cont_chars = 0;
    bool from_cursor = false;
    size_t step_forward = 0;
};

// Steps back over the character before the cursor, counting its continuation bytes.
static void step_back_over_char(redraw_t &r) {
    r.step_back = 1;
    while (rl.cursor_pos - r.step_back > rl.orig_line_len && is_cont(rl.line->buf[rl.cursor_pos - r.step_back])) {
        ++r.cont_chars;
        ++r.step_back;
    }
}

// BACKSPACE: a whole indent while only spaces stand before the cursor, else one character.
static void erase_before_cursor(redraw_t &r) {
    vstr_t *line = rl.line;
    const size_t start = rl.orig_line_len;
    if (rl.cursor_pos <= start) {
        return;
    }
    bool all_spaces = true;
    for (size_t i = start; i < rl.cursor_pos; ++i) {
        if (line->buf[i] != ' ') {
            all_spaces = false;
            break;
        }
    }
    if (all_spaces && rl.cursor_pos - start >= 4) {
        r.step_back = 4;
    } else {
        step_back_over_char(r);
        if (is_cont(line->buf[rl.cursor_pos - r.step_back])) {
            ++r.cont_chars;
        }
    }
    vstr_cut_out_bytes(line, rl.cursor_pos - r.step_back, r.step_back);
    r.from_cursor = true;
}

// TAB: an indent after white space, else the completion of the word before the cursor (or, with
// several candidates, the candidates and the line again).
static void complete_or_indent(redraw_t &r) {
    vstr_t *line = rl.line;
    const size_t start = rl.orig_line_len;
    if (rl.cursor_pos > 0 && unichar_isspace(static_cast<uint8_t>(line->buf[rl.cursor_pos - 1]))) {
        vstr_ins_blank_bytes(line, rl.cursor_pos, 4);
        std::memcpy(line->buf + rl.cursor_pos, "    ", 4);
        r.from_cursor = true;
        r.step_forward = 4;
        return;
    }
    const char *compl_str = nullptr;
    size_t compl_len = ko_repl_autocomplete(line->buf + start, rl.cursor_pos - start, &ko_plat_print, &compl_str);
    if (compl_len == static_cast<size_t>(-1)) {
        tx_str(rl.prompt);
        ko_hal_stdout_tx_strn(line->buf + start, rl.cursor_pos - start);
        r.from_cursor = true;
    } else if (compl_len > 0) {
        char *at = vstr_ins_blank_bytes(line, rl.cursor_pos, compl_len);
        std::memcpy(at, compl_str, compl_len);
        r.from_cursor = true;
        r.step_forward = compl_len;
    }
}

// A byte of text at the cursor. The character is drawn once its last byte is in.
static void insert_byte(uint8_t b, redraw_t &r) {
    vstr_t *line = rl.line;
    // A continuation byte continues the character only while the one at the cursor is
    // unfinished; a stray one is a character of its own.
    bool continues = false;
    if (utf8_is_cont(b) && rl.cursor_pos < line->len) {
        size_t need = cont_bytes_needed(static_cast<uint8_t>(line->buf[rl.cursor_pos]));
        size_t have = 0;
        while (rl.cursor_pos + 1 + have < line->len && is_cont(line->buf[rl.cursor_pos + 1 + have])) {
            ++have;
        }
        continues = have == rl.utf8_cont_chars && have < need;
    }
    size_t need;
    if (continues) {
        rl.utf8_cont_chars += 1;
        need = cont_bytes_needed(static_cast<uint8_t>(line->buf[rl.cursor_pos]));
    } else {
        rl.utf8_cont_chars = 0;
        need = utf8_is_cont(b) ? 0 : cont_bytes_needed(b);
    }
    vstr_ins_byte(line, rl.cursor_pos + rl.utf8_cont_chars, b);
    if (rl.utf8_cont_chars == need) {
        r.from_cursor = true;
        r.step_forward = rl.utf8_cont_chars + 1u;
    }
}

// A byte outside an escape sequence. Answers what readline_process_char hands back when the byte
// ends the edit, else -1; a control byte that moves the cursor sets key.
static int edit_with_byte(int c, redraw_t &r, edit_key_t &key) {
    vstr_t *line = rl.line;
    const size_t start = rl.orig_line_len;
    if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && line->len == start) {
        return c;
    } else if (c == CHAR_CTRL_A) {
        key = KEY_HOME;
    } else if (c == CHAR_CTRL_C) {
        return c;
    } else if (c == CHAR_CTRL_E) {
        key = KEY_END;
    } else if (c == 0x0c) {
        tx_str("\x1b[;H\x1b[2J");
        tx_str(rl.prompt);
        ko_hal_stdout_tx_strn(line->buf + start, rl.cursor_pos - start);
        r.from_cursor = true;
    } else if (c == '\r') {
        ko_hal_stdout_tx_strn("\r\n", 2);
        readline_push_history(vstr_null_terminated_str(line) + start);
        return 0;
    } else if (c == 0x1b) {
        rl.escape_seq = ESEQ_ESC;
    } else if (c == 0x08 || c == 0x7f) {
        erase_before_cursor(r);
    } else if ((c == '\t' || c == ' ') && (rl.auto_indent_state & INDENT_FRESH)) {
        // Right after an auto-indent, TAB keeps it and a space shortens it by three: one level
        // becomes the space typed.
        rl.auto_indent_state = 0;
        if (c == ' ') {
            vstr_cut_tail_bytes(line, 3);
            r.step_back = 3;
        }
    } else if (c == '\t') {
        complete_or_indent(r);
    } else if ((c >= 0x20 && c <= 0x7e) || (c >= 0x80 && c <= 0xff)) {
        insert_byte(static_cast<uint8_t>(c), r);
    }
    return -1;
}

// A byte inside an escape sequence: the key the sequence names once it is complete.
static edit_key_t key_of_escape(int c) {
    int seq = rl.escape_seq;
    rl.escape_seq = ESEQ_NONE;
    if (seq == ESEQ_ESC) {
        if (c == '[') {
            rl.escape_seq = ESEQ_ESC_BRACKET;
        } else if (c == 'O') {
            rl.escape_seq = ESEQ_ESC_O;
        }
    } else if (seq == ESEQ_ESC_BRACKET) {
        if (c >= '0' && c <= '9') {
            rl.escape_seq_buf[0] = static_cast<char>(c);
            rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
        } else if (c == 'A') {
            return KEY_UP;
        } else if (c == 'B') {
            return KEY_DOWN;
        } else if (c == 'C') {
            return KEY_RIGHT;
        } else if (c == 'D') {
            return KEY_LEFT;
        } else if (c == 'H') {
            return KEY_HOME;
        } else if (c == 'F') {
            return KEY_END;
        }
    } else if (seq == ESEQ_ESC_BRACKET_DIGIT) {
        if (c == '~') {
            char d = rl.escape_seq_buf[0];
            if (d == '1' || d == '7') {
                return KEY_HOME;
            } else if (d == '4' || d == '8') {
                return KEY_END;
            } else if (d == '3') {
                return KEY_DELETE;
            }
        }
    } else {  // ESEQ_ESC_O
        if (c == 'H') {
            return KEY_HOME;
        } else if (c == 'F') {
            return KEY_END;
        }
    }
    return KEY_NONE;
}

// UP and DOWN: the line is replaced by the next older or newer one of the history, or by the
// empty line past the newest.
static void recall_history(edit_key_t key, redraw_t &r) {
    vstr_t *line = rl.line;
    const size_t start = rl.orig_line_len;
    const char **hist = KO_STATE_VM(readline_hist);
    int next = key == KEY_UP ? rl.hist_cur + 1 : rl.hist_cur - 1;
    bool ok = key == KEY_UP ? (rl.hist_cur < READLINE_HIST_SIZE - 1 && hist[next] != nullptr) : rl.hist_cur >= 0;
    if (!ok) {
        return;
    }
    r.cont_chars = count_cont_bytes(line->buf + start, line->buf + rl.cursor_pos);
    rl.hist_cur = next;
    line->len = start;
    if (next >= 0) {
        vstr_add_str(line, hist[next]);
    }
    r.step_back = rl.cursor_pos - start;
    r.from_cursor = true;
    r.step_forward = line->len - start;
}

static void apply_key(edit_key_t key, redraw_t &r) {
    vstr_t *line = rl.line;
    const size_t start = rl.orig_line_len;
    switch (key) {
        case KEY_HOME:
            r.step_back = rl.cursor_pos - start;
            r.cont_chars = count_cont_bytes(line->buf + start, line->buf + rl.cursor_pos);
            break;
        case KEY_END: r.step_forward = line->len - rl.cursor_pos; break;
        case KEY_LEFT:
            if (rl.cursor_pos > start) {
                step_back_over_char(r);
            }
            break;
        case KEY_RIGHT:
            if (rl.cursor_pos < line->len) {
                r.step_forward = 1;
                while (rl.cursor_pos + r.step_forward < line->len &&
                       is_cont(line->buf[rl.cursor_pos + r.step_forward])) {
                    ++r.step_forward;
                }
            }
            break;
        case KEY_UP:
        case KEY_DOWN: recall_history(key, r); break;
        case KEY_DELETE:
            if (rl.cursor_pos < line->len) {
                size_t n = 1;
                while (rl.cursor_pos + n < line->len && is_cont(line->buf[rl.cursor_pos + n])) {
                    ++n;
                }
                vstr_cut_out_bytes(line, rl.cursor_pos, n);
                r.from_cursor = true;
            }
            break;
        case KEY_NONE: break;
    }
}

// Brings the terminal in line with the edit; last_line_len is the line's length in characters
// before it, so that a shorter line has its old tail erased.
static void redraw(const redraw_t &r, size_t last_line_len) {
    vstr_t *line = rl.line;
    if (r.step_back > 0) {
        ko_hal_move_cursor_back(static_cast<unsigned int>(r.step_back - r.cont_chars));
        rl.cursor_pos -= r.step_back;
    }
    if (r.from_cursor) {
        if (utf8_charlen(reinterpret_cast<const byte *>(line->buf), line->len) < last_line_len) {
            ko_hal_erase_line_from_cursor();
        }
        ko_hal_stdout_tx_strn(line->buf + rl.cursor_pos, line->len - rl.cursor_pos);
        ko_hal_move_cursor_back(static_cast<unsigned int>(char_count(rl.cursor_pos + r.step_forward, line->len)));
        rl.cursor_pos += r.step_forward;
    } else if (r.step_forward > 0) {
        ko_hal_stdout_tx_strn(line->buf + rl.cursor_pos, r.step_forward);
        rl.cursor_pos += r.step_forward;
    }
}

int readline_process_char(int c) {
    size_t last_line_len = utf8_charlen(reinterpret_cast<const byte *>(rl.line->buf), rl.line->len);
    redraw_t r;
    edit_key_t key = KEY_NONE;
    if (rl.escape_seq == ESEQ_NONE) {
        int done = edit_with_byte(c, r, key);
        if (done >= 0) {
            rl.auto_indent_state &= ~INDENT_FRESH;
            return done;
        }
    } else {
        key = key_of_escape(c);
    }
    apply_key(key, r);
    redraw(r, last_line_len);
    rl.auto_indent_state &= ~INDENT_FRESH;
    return -1;
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int r = readline_process_char(ko_hal_stdin_rx_chr());
        if (r >= 0) {
            return r;
        }
    }
}
