// A small VT100 screen for tests: takes the bytes a terminal would receive and keeps the text of
// each row and the cursor. One column per UTF-8 character. Understands what the console sends:
// printable text, BS, CR, LF, and ESC [ n D, C, G, K, J, H. Anything else is recorded as unknown.
#pragma once

#include <string>
#include <vector>

// Runs each byte through a small state machine: state_ is 0 for text, 1 after ESC and 2 while the
// parameters of a sequence are collected. This state and a partly received UTF-8 character outlast
// a call to feed, so a test may split the output anywhere. The cursor moves independently of the
// stored cells; rows and cells are created when something is written at it.
class Vt100Screen {
public:
    void feed(const std::string &bytes) {
        for (char ch : bytes) {
            put(static_cast<unsigned char>(ch));
        }
    }

    // The text of a row with trailing blanks dropped.
    std::string line(size_t row) const {
        if (row >= rows_.size()) {
            return "";
        }
        std::string s;
        // Cells the cursor skipped are empty strings and read as blanks, so later text keeps its
        // column.
        for (const std::string &cell : rows_[row]) {
            s += cell.empty() ? " " : cell;
        }
        while (!s.empty() && s.back() == ' ') {
            s.pop_back();
        }
        return s;
    }
    std::string current_line() const { return line(row_); }
    size_t row() const { return row_; }
    size_t col() const { return col_; }
    // Sequences the model does not know; a test expects none.
    const std::string &unknown() const { return unknown_; }

private:
    void put(unsigned char c) {
        if (state_ == 1) {
            if (c == '[') {
                state_ = 2;
                params_.clear();
            } else {
                unknown_ += "ESC";
                unknown_ += static_cast<char>(c);
                state_ = 0;
            }
            return;
        }
        if (state_ == 2) {
            if ((c >= '0' && c <= '9') || c == ';') {
                params_ += static_cast<char>(c);
                return;
            }
            state_ = 0;
            csi(c);
            return;
        }
        // A byte that does not continue the character ends it early: E2 82 followed by 'A' gives
        // one cell holding the two bytes, then 'A' in the next column.
        if (!pending_.empty()) {
            if ((c & 0xc0) == 0x80) {
                pending_ += static_cast<char>(c);
                if (--pending_left_ == 0) {
                    write(pending_);
                    pending_.clear();
                }
                return;
            }
            write(pending_);
            pending_.clear();
        }
        if (c == 0x1b) {
            state_ = 1;
        } else if (c == '\b') {
            if (col_ > 0) {
                --col_;
            }
        } else if (c == '\r') {
            col_ = 0;
        } else if (c == '\n') {
            // The column stays, so a new line starts at the left only after a CR too.
            ++row_;
        } else if (c >= 0xc0 && c <= 0xf7) {
            pending_ = std::string(1, static_cast<char>(c));
            // The lead byte tells how many bytes follow: E2 is at least E0 but below F0, so two
            // more complete the cell.
            pending_left_ = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
        } else if (c >= 0x20) {
            write(std::string(1, static_cast<char>(c)));
        } else {
            unknown_ += "^" + std::to_string(c);
        }
    }

    size_t param(size_t def) const {
        // Only the first parameter counts: "5;3" gives 5, as stoul stops at the semicolon, and
        // ";3" gives the default.
        if (params_.empty() || params_[0] == ';') {
            return def;
        }
        return std::stoul(params_);
    }

    void csi(unsigned char final_byte) {
        switch (final_byte) {
            case 'D': {
                size_t n = param(1);
                // Clamped because col_ is unsigned: 5 left from column 3 must give 0, not wrap.
                col_ = n > col_ ? 0 : col_ - n;
                break;
            }
            case 'C': col_ += param(1); break;
            // The parameter counts columns from 1, so 5 sets col_ to 4.
            case 'G': col_ = param(1) == 0 ? 0 : param(1) - 1; break;
            case 'K': {
                std::vector<std::string> &r = row_cells();
                if (param(0) == 2) {
                    r.clear();
                } else if (r.size() > col_) {
                    r.resize(col_);
                }
                break;
            }
            case 'J':
                if (param(0) == 2) {
                    rows_.clear();
                } else {
                    unknown_ += "CSI" + params_ + "J";
                }
                break;
            case 'H':
                row_ = 0;
                col_ = 0;
                break;
            default: unknown_ += "CSI" + params_ + static_cast<char>(final_byte);
        }
    }

    std::vector<std::string> &row_cells() {
        // Growing rows_ may move the rows, so a returned reference holds only until the next
        // growth.
        if (rows_.size() <= row_) {
            rows_.resize(row_ + 1);
        }
        return rows_[row_];
    }

    void write(const std::string &cell) {
        std::vector<std::string> &r = row_cells();
        // Writing at column 5 of a two-cell row grows it to six, with cells 2 to 4 empty; within
        // the row the old cell is replaced.
        if (r.size() <= col_) {
            r.resize(col_ + 1);
        }
        r[col_++] = cell;
    }

    std::vector<std::vector<std::string>> rows_;
    size_t row_ = 0;
    size_t col_ = 0;
    int state_ = 0;
    std::string params_;
    std::string pending_;
    int pending_left_ = 0;
    std::string unknown_;
};
