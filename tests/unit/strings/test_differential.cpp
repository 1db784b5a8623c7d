// The same calls answered by CPython (the build-time table) and by us. Only behaviours the two share
// are compared; where the system differs by design, the case is counted under its divergence.
#include "strings_fixture.h"
#include "oracle_table.h"

#include <map>

struct StrCase {
    char kind;  // 's' str method, 'b' bytes method, 'f' int format spec
    std::string recv;
    std::string method;
    std::vector<std::string> args;
    std::string want;
};

// The table's rows: kind, receiver, method, the encoded arguments, the result.
static std::vector<StrCase> str_cases() {
    std::vector<StrCase> out;
    OracleTable table(STR_ORACLE_PATH);
    for (const OracleCase &c : table.cases()) {
        out.push_back({c.kind()[0], c[1], c[2], {c.fields.begin() + 3, c.fields.end() - 1}, c.fields.back()});
    }
    return out;
}

using Differential = StrTest;

static ko_obj_t rebuild(const std::string &a) {
    if (a == "n") return ko_const_none;
    std::string body = a.substr(a.find(':') + 1);
    if (a[0] == 'i') return ko_obj_new_int_from_ll(std::stoll(body));
    if (a[0] == 's') return StrTest::S(body);
    if (a[0] == 'b') return StrTest::B(body);
    // t: two str items; T<kind><count>: a list of str or bytes
    bool bytes = a[0] == 'T' && a[1] == 'b';
    size_t count = a[0] == 't' ? 2 : std::stoul(a.substr(2));
    ko_obj_t list = ko_obj_new_list(0, nullptr);
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t end = body.find('\x01', pos);
        std::string item = body.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        ko_obj_list_append(list, bytes ? StrTest::B(item) : StrTest::S(item));
        pos = end == std::string::npos ? body.size() : end + 1;
    }
    if (a[0] == 't') {
        size_t n;
        ko_obj_t *items;
        ko_obj_list_get(list, &n, &items);
        return ko_obj_new_tuple(n, items);
    }
    return list;
}

// Where this system differs from CPython by design; each returns its reason, or null.
static const char *divergence(const StrCase &c) {
    std::string recv = c.recv, m = c.method;
    if (c.kind == 's' && m == "splitlines" && recv.find_first_of("\x0b\x0c") != std::string::npos) {
        return "str.splitlines breaks lines at LF, CR and CR LF only; CPython also at VT and FF";
    }
    if (m == "center" && c.args.size() == 1) {
        long w = std::stol(std::string(c.args[0]).substr(2));
        if (w > static_cast<long>(recv.size()) && ((w - static_cast<long>(recv.size())) & 1) && (w & 1)) {
            return "center puts an odd pad's extra space on the right; CPython on the left for odd widths";
        }
    }
    if (c.kind != 'f' && c.args.size() >= 2 && std::string(c.args[0]).size() == 2 && c.args[1][0] == 'i' &&
        std::stol(std::string(c.args[1]).substr(2)) > static_cast<long>(recv.size())) {
        return "an empty needle with a start beyond the end is found at the clamped start; CPython finds none";
    }
    if (c.kind == 'f' && recv.find_first_of(",_") != std::string::npos && recv.find('0') != std::string::npos &&
        recv.find_first_of("<>^") != std::string::npos && recv[0] != '*') {
        return "a zero fill with grouping groups the pad for every alignment; CPython only for '='";
    }
    return nullptr;
}

TEST_F(Differential, MatchesCPythonOnSharedBehaviour) {
    std::map<std::string, int> diverged;
    int compared = 0;
    for (const StrCase &c : str_cases()) {
        // A fresh heap for every case keeps the small test heap from filling.
        TearDown();
        SetUp();
        if (const char *why = divergence(c)) {
            diverged[why]++;
            continue;
        }
        ko_obj_t v[8] = {};
        size_t n = c.args.size();
        std::string got;
        if (c.kind == 'f') {
            std::string tmpl = std::string("{:") + c.recv + "}";
            v[0] = S(tmpl);
            v[1] = rebuild(c.args[0]);
            got = repr_or_error([&] { return ko_obj_str_format(2, v, nullptr); });
        } else {
            ko_obj_t self = c.kind == 's' ? S(c.recv) : B(c.recv);
            ko_load_method(self, qstr_from_str(c.method.c_str()), v);
            for (size_t i = 0; i < n; ++i) v[2 + i] = rebuild(c.args[i]);
            got = repr_or_error([&] { return ko_call_method_n_kw(n, 0, v); });
        }
        std::string want = c.want;
        if (want.rfind("E:", 0) == 0) {
            // Exception types are compared, not their texts.
            want = want.substr(2);
            got = got.substr(0, got.find(':'));
        }
        EXPECT_EQ(got, want) << c.kind << " " << testing::PrintToString(std::string(c.recv)) << "." << c.method;
        ++compared;
    }
    EXPECT_GT(compared, 900);
    for (auto &d : diverged) {
        std::printf("divergence (%d cases): %s\n", d.second, d.first.c_str());
    }
}
