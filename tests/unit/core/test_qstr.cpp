/*
 * Checks the table of interned names, where each text has one number. The numbers run through
 * three ranges in order: the static pool, the sorted constant pool from KO_QSTRnumber_of_static,
 * and names added at run time from KO_QSTRnumber_of. Lookups give 0 for an unknown text, while
 * qstr_from_str and qstr_from_strn return the known number or add the text. qstr_reset drops the
 * run-time names, so tests use it to restart numbering and text chunks within one interpreter.
 */
#include "core_fixture.h"

#include <string>

using Qstr = CoreTest;

TEST_F(Qstr, StaticPoolKeepsItsFixedNumbers) {
    struct Case {
        qstr q;
        const char *text;
    } cases[] = {
        {KO_QSTR_, ""},
        {KO_QSTR___dir__, "__dir__"},
        {KO_QSTR__0x0a_, "\n"},
        {KO_QSTR__space_, " "},
        {KO_QSTR__lt_module_gt_, "<module>"},
        {KO_QSTR_korin, "korin"},
        {KO_QSTR_utf_hyphen_8, "utf-8"},
        {KO_QSTR___xor__, "__xor__"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(qstr_str(c.q), c.text);
        // Looks each text up again, so number to text and text to number are both covered.
        EXPECT_EQ(qstr_find_strn(c.text, std::strlen(c.text)), c.q);
    }
    EXPECT_EQ(KO_QSTR___dir__, 2u);
    EXPECT_EQ(KO_QSTR_korin, 115u);
    EXPECT_EQ(KO_QSTR___xor__, 216u);
    // One past the last static number, 216, and so also the number of the first entry of the
    // sorted pool.
    EXPECT_EQ(KO_QSTRnumber_of_static, 217u);
    EXPECT_STREQ(qstr_str(KO_QSTRnull), "");
    // The empty name and KO_QSTRnull both read as "", but their hashes differ: the empty name
    // keeps the low byte of the seed 5381 (0x1505), which is 5, and 0 is left to KO_QSTRnull.
    EXPECT_EQ(qstr_hash(KO_QSTR_), 5u);
    EXPECT_EQ(qstr_hash(KO_QSTRnull), 0u);
}

// Precompiled files name these by number: every number of the static pool keeps its text.
TEST_F(Qstr, EveryStaticNumberKeepsItsText) {
    // The position is the number: entry i belongs to number i + 1, as 0 is not a name. Inserting
    // or sorting entries here would shift every number after them.
    static const char *const texts[] = {
        "",
        "__dir__",
        "\n",
        " ",
        "*",
        "/",
        "<module>",
        "_",
        "__call__",
        "__class__",
        "__delitem__",
        "__enter__",
        "__exit__",
        "__getattr__",
        "__getitem__",
        "__hash__",
        "__init__",
        "__int__",
        "__iter__",
        "__len__",
        "__main__",
        "__module__",
        "__name__",
        "__new__",
        "__next__",
        "__qualname__",
        "__repr__",
        "__setitem__",
        "__str__",
        "ArithmeticError",
        "AssertionError",
        "AttributeError",
        "BaseException",
        "EOFError",
        "Ellipsis",
        "Exception",
        "GeneratorExit",
        "ImportError",
        "IndentationError",
        "IndexError",
        "KeyError",
        "KeyboardInterrupt",
        "LookupError",
        "MemoryError",
        "NameError",
        "NoneType",
        "NotImplementedError",
        "OSError",
        "OverflowError",
        "RuntimeError",
        "StopIteration",
        "SyntaxError",
        "SystemExit",
        "TypeError",
        "ValueError",
        "ZeroDivisionError",
        "abs",
        "all",
        "any",
        "append",
        "args",
        "bool",
        "builtins",
        "bytearray",
        "bytecode",
        "bytes",
        "callable",
        "chr",
        "classmethod",
        "clear",
        "close",
        "const",
        "copy",
        "count",
        "dict",
        "dir",
        "divmod",
        "end",
        "endswith",
        "eval",
        "exec",
        "extend",
        "find",
        "format",
        "from_bytes",
        "get",
        "getattr",
        "globals",
        "hasattr",
        "hash",
        "id",
        "index",
        "insert",
        "int",
        "isalpha",
        "isdigit",
        "isinstance",
        "islower",
        "isspace",
        "issubclass",
        "isupper",
        "items",
        "iter",
        "join",
        "key",
        "keys",
        "len",
        "list",
        "little",
        "locals",
        "lower",
        "lstrip",
        "main",
        "map",
        "korin",
        "next",
        "object",
        "open",
        "ord",
        "pop",
        "popitem",
        "pow",
        "print",
        "range",
        "read",
        "readinto",
        "readline",
        "remove",
        "replace",
        "repr",
        "reverse",
        "rfind",
        "rindex",
        "round",
        "rsplit",
        "rstrip",
        "self",
        "send",
        "sep",
        "set",
        "setattr",
        "setdefault",
        "sort",
        "sorted",
        "split",
        "start",
        "startswith",
        "staticmethod",
        "step",
        "stop",
        "str",
        "strip",
        "sum",
        "super",
        "throw",
        "to_bytes",
        "tuple",
        "type",
        "update",
        "upper",
        "utf-8",
        "value",
        "values",
        "write",
        "zip",
        "<dictcomp>",
        "<genexpr>",
        "<lambda>",
        "<listcomp>",
        "<setcomp>",
        "__abs__",
        "__add__",
        "__and__",
        "__bool__",
        "__complex__",
        "__contains__",
        "__delete__",
        "__divmod__",
        "__eq__",
        "__float__",
        "__floordiv__",
        "__ge__",
        "__get__",
        "__gt__",
        "__iadd__",
        "__invert__",
        "__isub__",
        "__le__",
        "__lshift__",
        "__lt__",
        "__matmul__",
        "__mod__",
        "__mul__",
        "__ne__",
        "__neg__",
        "__or__",
        "__pos__",
        "__pow__",
        "__radd__",
        "__rand__",
        "__rfloordiv__",
        "__rlshift__",
        "__rmatmul__",
        "__rmod__",
        "__rmul__",
        "__ror__",
        "__rpow__",
        "__rrshift__",
        "__rshift__",
        "__rsub__",
        "__rtruediv__",
        "__rxor__",
        "__set__",
        "__sub__",
        "__truediv__",
        "__xor__",
    };
    // Stops the test if the counts differ, before the loop can compare texts with numbers of the
    // next pool.
    ASSERT_EQ(sizeof texts / sizeof texts[0] + 1, static_cast<size_t>(KO_QSTRnumber_of_static));
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        EXPECT_STREQ(qstr_str(static_cast<qstr>(i + 1)), texts[i]) << "number " << i + 1;
    }
}

TEST_F(Qstr, SortedPoolIsSearchedExactly) {
    const qstr_pool_t *pool = &ko_qstr_const_pool;
    for (size_t i = 1; i < pool->len; ++i) {
        // Strictly ascending order is what a binary search relies on, and it also rules out
        // duplicates within the pool.
        ASSERT_LT(std::string(pool->qstrs[i - 1]), std::string(pool->qstrs[i]));
    }
    for (size_t i = 0; i < pool->len; ++i) {
        const char *t = pool->qstrs[i];
        ASSERT_EQ(qstr_find_strn(t, std::strlen(t)), KO_QSTRnumber_of_static + i) << t;
        // A prefix of an entry that is not itself an entry is not found.
        std::string prefix(t, std::strlen(t) > 1 ? std::strlen(t) - 1 : 0);
        // The shortened text may happen to be a name of its own, and a one-byte entry leaves the
        // empty text, which is one. A hit is therefore allowed as long as its text is exactly the
        // prefix.
        qstr p = qstr_find_strn(prefix.data(), prefix.size());
        if (p != 0) {
            EXPECT_EQ(std::string(qstr_str(p)), prefix);
        }
    }
    // Ties the pool's own counts to the constant that marks where run-time numbers begin.
    EXPECT_EQ(pool->total_prev_len + pool->len, static_cast<size_t>(KO_QSTRnumber_of));
}

TEST_F(Qstr, HashMatchesTheDefinition) {
    // An independent copy of the hash: multiply by 33, xor the byte, keep the low 8 bits, and turn
    // 0 into 1. For "a", 5381 * 33 = 0x2b5a5, and xor 0x61 leaves the low byte 0xc4. Wrapping of
    // the 32-bit value does no harm, since only the low byte is used.
    auto reference = [](const std::string &s) {
        uint32_t h = 5381;
        for (unsigned char c : s) h = (h * 33) ^ c;
        return (h & 0xff) ? (h & 0xff) : 1u;
    };
    for (const char *s : {"", "a", "__init__", "hello world", "\xff\xfe"}) {
        EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const uint8_t *>(s), std::strlen(s)), reference(s)) << s;
    }
}

TEST_F(Qstr, RunTimeNamesFillPoolsThatDouble) {
    EXPECT_EQ(qstr_from_str("__init__"), KO_QSTR___init__);
    EXPECT_EQ(KO_STATE_VM(qstr_last_chunk), nullptr);  // a constant allocates nothing

    // The first new name opens a pool with room for 20, and its number follows directly on the
    // constants.
    qstr first = qstr_from_str("tw_runtime_name_0");
    EXPECT_EQ(first, static_cast<qstr>(KO_QSTRnumber_of));
    EXPECT_EQ(KO_STATE_VM(last_pool)->alloc, 20u);
    EXPECT_EQ(qstr_from_str("tw_runtime_name_0"), first);
    for (int i = 1; i < 20; ++i) {
        std::string s = "tw_runtime_name_" + std::to_string(i);
        EXPECT_EQ(qstr_from_str(s.c_str()), first + i);
    }
    EXPECT_EQ(KO_STATE_VM(last_pool)->alloc, 20u);
    // The 21st name does not fit, so a pool of 40 is added. Numbers run on across pools without a
    // gap, and names in the older pool stay readable.
    EXPECT_EQ(qstr_from_str("tw_runtime_name_20"), first + 20);
    EXPECT_EQ(KO_STATE_VM(last_pool)->alloc, 40u);
    EXPECT_STREQ(qstr_str(first + 7), "tw_runtime_name_7");

    qstr_reset();
    EXPECT_EQ(qstr_find_strn("tw_runtime_name_3", 17), 0u);
    // After the reset, numbers are handed out from the start again, so a qstr kept from before it
    // may now stand for another text.
    EXPECT_EQ(qstr_from_str("tw_runtime_name_3"), static_cast<qstr>(KO_QSTRnumber_of));
}

TEST_F(Qstr, LengthLimitAndChunkSizes) {
    // 255 bytes is the longest text accepted; one more raises.
    std::string n255(255, 'x');
    std::string n256(256, 'y');
    qstr q = qstr_from_strn(n255.data(), n255.size());
    EXPECT_EQ(qstr_len(q), 255u);
    size_t used_before = KO_STATE_VM(qstr_last_used);
    ko_obj_t exc = catch_raise([&] { qstr_from_strn(n256.data(), n256.size()); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_RuntimeError);
    EXPECT_EQ(message_of(exc), "name too long");
    // A refused name must not use up space in the current text chunk.
    EXPECT_EQ(KO_STATE_VM(qstr_last_used), used_before);

    // Drops the current chunk, so that the next name decides the size of a new one.
    qstr_reset();
    std::string n127(127, 'z');
    qstr_from_strn(n127.data(), n127.size());
    // 127 bytes and the terminating zero fill the usual 128-byte chunk to the last byte.
    EXPECT_EQ(KO_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(KO_STATE_VM(qstr_last_used), 128u);

    qstr_reset();
    std::string n200(200, 'w');
    qstr_from_strn(n200.data(), n200.size());
    // A text that needs more than 128 bytes gets a chunk of exactly its own size, here 200 + 1.
    EXPECT_EQ(KO_STATE_VM(qstr_last_alloc), 201u);
}

TEST_F(Qstr, ChunkThatCannotGrowIsShrunkAndReplaced) {
    qstr a = qstr_from_str("tw_first");
    char *chunk = KO_STATE_VM(qstr_last_chunk);
    // A live chunk right after the text chunk stops it from growing in place.
    void *blocker = m_malloc(16);
    ASSERT_NE(blocker, nullptr);
    // Needs 131 bytes with its terminator, more than is left in a 128-byte chunk that already
    // holds "tw_first".
    std::string big(130, 'q');
    qstr b = qstr_from_strn(big.data(), big.size());
    EXPECT_NE(KO_STATE_VM(qstr_last_chunk), chunk);
    // The older text must keep its address and content, since its pool entry still refers to the
    // chunk that was replaced.
    EXPECT_STREQ(qstr_str(a), "tw_first");
    EXPECT_EQ(std::string(qstr_str(b)), big);
}

// More names than the search's own index of the run holds: every name is still found by its text
// and only by it, before and past that point, and a reset forgets them all.
using QstrMany = InterpTest<1024 * 1024>;

TEST_F(QstrMany, EveryNameIsFoundPastAnyIndexOfTheRun) {
    constexpr int kNames = 6000;
    auto text = [](int n) { return "tw_many_" + std::to_string(n); };
    for (int n = 0; n < kNames; ++n) {
        std::string t = text(n);
        // Looks the text up before it is added, so that a false hit shows at once.
        ASSERT_EQ(qstr_find_strn(t.data(), t.size()), 0u) << t;
        qstr q = qstr_from_strn(t.data(), t.size());
        ASSERT_EQ(q, static_cast<qstr>(KO_QSTRnumber_of) + n);
        // Looks back over a sample of the earlier names now and then. Checking all of them after
        // each add would take about 18 million lookups.
        if (n % 97 == 0) {
            for (int m = 0; m <= n; m += 13) {
                std::string u = text(m);
                ASSERT_EQ(qstr_find_strn(u.data(), u.size()), static_cast<qstr>(KO_QSTRnumber_of) + m) << u;
            }
        }
    }
    for (int n = 0; n < kNames; ++n) {
        std::string t = text(n);
        ASSERT_EQ(qstr_find_strn(t.data(), t.size()), static_cast<qstr>(KO_QSTRnumber_of) + n) << t;
        // Shares its whole beginning with a known name, so a search that compared just the known
        // name's length would wrongly accept it.
        std::string other = t + "x";
        ASSERT_EQ(qstr_find_strn(other.data(), other.size()), 0u) << other;
    }
    EXPECT_EQ(qstr_find_strn("__init__", 8), static_cast<qstr>(KO_QSTR___init__));
    EXPECT_EQ(qstr_find_strn("", 0), static_cast<qstr>(KO_QSTR_));
    qstr_reset();
    EXPECT_EQ(qstr_find_strn("tw_many_5", 9), 0u);
    EXPECT_EQ(qstr_from_str("tw_many_5"), static_cast<qstr>(KO_QSTRnumber_of));
    EXPECT_EQ(qstr_find_strn("tw_many_5", 9), static_cast<qstr>(KO_QSTRnumber_of));
}

// One-byte texts are answered from a table of their names: it must follow the pools through
// resets and through runs whose names the run's index no longer holds.
TEST_F(QstrMany, OneByteNamesSurviveResetsAndFullIndexes) {
    // Works in any state of the pools: a text may be new in this round or known already, so the
    // first lookup may miss, but a hit must agree with the number that adding it then returns.
    auto check_all = [](int round) {
        for (int c = 1; c < 128; ++c) {
            char t = static_cast<char>(c);
            size_t hash = 0;
            qstr found = qstr_find_strn_hashed(&t, 1, &hash);
            // The hash is filled in on a miss as well as on a hit.
            ASSERT_EQ(hash, qstr_compute_hash(reinterpret_cast<const uint8_t *>(&t), 1)) << c;
            qstr q = qstr_from_strn(&t, 1);
            ASSERT_TRUE(found == 0 || found == q) << c << " round " << round;
            ASSERT_EQ(qstr_len(q), 1u);
            ASSERT_EQ(qstr_str(q)[0], t) << c << " round " << round;
            ASSERT_EQ(qstr_find_strn(&t, 1), q);
        }
    };
    check_all(0);
    qstr_reset();
    // Takes the number that the first one-byte name added in round 0 had. A table entry kept over
    // the reset would now lead to this text, and the comparison in check_all would catch it.
    EXPECT_EQ(qstr_from_str("tw_first_after_reset"), static_cast<qstr>(KO_QSTRnumber_of));
    check_all(1);
    // Adds enough names to go past the index of the run; the one-byte names from round 1 lie
    // before them and must still be found.
    for (int n = 0; n < 5000; ++n) {
        qstr_from_str(("tw_fill_" + std::to_string(n)).c_str());
    }
    check_all(2);
    qstr_reset();
    check_all(3);
}

// The search's filters follow the names: each name is found as soon as it is added, in every new
// pool; every constant name is still found after resets; and a reset forgets the run's names,
// which are then added afresh under the same numbers.
TEST_F(QstrMany, FiltersFollowAddsResetsAndNewPools) {
    // Reads each constant's text and looks it up again. Getting the same number back also shows
    // that no text occurs twice across the constant pools.
    auto check_constants = []() {
        for (qstr q = 1; q < KO_QSTRnumber_of; ++q) {
            if (q == KO_QSTRnull) {
                continue;
            }
            ASSERT_EQ(qstr_find_strn(qstr_str(q), qstr_len(q)), q) << qstr_str(q);
        }
    };
    // Gives a different text for each n below 10007, as that modulus is prime, and scatters them:
    // 0, 1 and 2 give 0, 7919 and 5831. Neighbouring numbers thus do not get neighbouring texts.
    auto text = [](int n) { return "tw_f" + std::to_string(n * 7919 % 10007) + "q"; };
    constexpr int kNames = 2500;
    check_constants();
    for (int round = 0; round < 3; ++round) {
        for (int n = 0; n < kNames; ++n) {
            std::string t = text(n);
            // In the later rounds this also shows that the reset forgot the names of the round
            // before.
            ASSERT_EQ(qstr_find_strn(t.data(), t.size()), 0u) << t << " round " << round;
            qstr q = qstr_from_strn(t.data(), t.size());
            ASSERT_EQ(q, static_cast<qstr>(KO_QSTRnumber_of) + n);
            ASSERT_EQ(qstr_find_strn(t.data(), t.size()), q) << t;
            // The name due next is not there yet, so an add must not make other texts appear
            // known. For the last n this is text(2500), which is never added.
            std::string next = text(n + 1);
            ASSERT_EQ(qstr_find_strn(next.data(), next.size()), 0u) << next;
        }
        for (int n = 0; n < kNames; ++n) {
            std::string t = text(n);
            ASSERT_EQ(qstr_find_strn(t.data(), t.size()), static_cast<qstr>(KO_QSTRnumber_of) + n) << t;
        }
        qstr_reset();
        check_constants();
    }
}
