// Reading an oracle table: the expected results that CPython computed at build time (written by
// tests/oracle/oracle_table.py). One case a line, its fields apart by tabs, the first field naming the
// kind of case; a field writes a backslash, a tab, a line break and every other byte outside
// printable ASCII as \\, \t, \n and \xHH; a line that starts with '#' is a comment.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

struct OracleCase {
    size_t line;  // in the file, for messages
    std::vector<std::string> fields;

    const std::string &kind() const { return fields[0]; }
    const std::string &operator[](size_t i) const { return fields.at(i); }
    size_t size() const { return fields.size(); }
    // The fields as one line, blank-separated, for messages.
    std::string text() const {
        std::string s;
        for (const std::string &f : fields) {
            s += (s.empty() ? "" : " ") + testing::PrintToString(f);
        }
        return "line " + std::to_string(line) + ": " + s;
    }
};

class OracleTable {
public:
    // Reads the whole table; a missing file or a malformed field is a test failure.
    explicit OracleTable(const std::string &path) {
        std::ifstream in(path);
        if (!in) {
            ADD_FAILURE() << "no oracle table at " << path;
            return;
        }
        std::string line;
        for (size_t n = 1; std::getline(in, line); ++n) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            OracleCase c{n, {}};
            size_t start = 0;
            for (;;) {
                size_t end = line.find('\t', start);
                c.fields.push_back(unescape(line.substr(start, end - start), path, n));
                if (end == std::string::npos) {
                    break;
                }
                start = end + 1;
            }
            cases_.push_back(std::move(c));
        }
    }

    const std::vector<OracleCase> &cases() const { return cases_; }
    // The cases whose first field is kind, in table order; a kind without cases is a failure.
    std::vector<const OracleCase *> cases_of(const std::string &kind) const {
        std::vector<const OracleCase *> out;
        for (const OracleCase &c : cases_) {
            if (c.kind() == kind) {
                out.push_back(&c);
            }
        }
        if (out.empty()) {
            ADD_FAILURE() << "the oracle table has no " << kind << " cases";
        }
        return out;
    }

private:
    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }
    static std::string unescape(const std::string &field, const std::string &path, size_t line) {
        std::string out;
        for (size_t i = 0; i < field.size(); ++i) {
            if (field[i] != '\\') {
                out += field[i];
                continue;
            }
            char e = i + 1 < field.size() ? field[i + 1] : '\0';
            if (e == '\\' || e == 't' || e == 'n') {
                out += e == '\\' ? '\\' : e == 't' ? '\t' : '\n';
                i += 1;
            } else if (e == 'x' && i + 3 < field.size() && hex_digit(field[i + 2]) >= 0 &&
                       hex_digit(field[i + 3]) >= 0) {
                out += static_cast<char>(hex_digit(field[i + 2]) << 4 | hex_digit(field[i + 3]));
                i += 3;
            } else {
                ADD_FAILURE() << path << ":" << line << ": bad escape in " << field;
                return out;
            }
        }
        return out;
    }

    std::vector<OracleCase> cases_;
};

// The bytes that a field of hexadecimal digit pairs stands for ("." for none).
inline std::string oracle_bytes_of_hex(const std::string &hex) {
    std::string out;
    if (hex == ".") {
        return out;
    }
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}
