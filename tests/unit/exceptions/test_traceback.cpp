/*
 * Checks how a traceback is stored on an exception and how it becomes the text of an uncaught
 * exception. Storage is a flat array of words, three for each entry (file, line, block), with the
 * innermost entry first; the default text shows the outermost entry first. The text tests build
 * exceptions with raised_in, join them with set_link and compare exception_text with strings put
 * together from kHeader, file_line and the chain sentences. Printing a chain uses the marked field
 * of its exceptions for a while and has to leave it false.
 */
#include "exceptions_fixture.h"

using Tracebacks = ExcTest;

// Copies the raw words, so the size is three times the number of entries. An exception without
// entries gives a null pointer and zero, which makes an empty vector.
static std::vector<size_t> entries_of(ko_obj_t exc) {
    size_t n;
    size_t *values;
    ko_obj_exception_get_traceback(exc, &n, &values);
    return std::vector<size_t>(values, values + n);
}

TEST_F(Tracebacks, EntriesAreAddedOneAtATimeInnermostFirst) {
    ko_obj_t exc = ko_obj_new_exception(&ko_type_ValueError);
    // Both start with values that cannot be the right answer, so the checks below prove that the
    // call writes them even when there are no entries.
    size_t n = 99;
    size_t *values = &n;
    ko_obj_exception_get_traceback(exc, &n, &values);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(values, nullptr);

    qstr file = qstr_from_str("code.py");
    qstr f = qstr_from_str("f");
    ko_obj_exception_add_traceback(exc, file, 2, f);
    ko_obj_traceback_t *tb = rec(exc)->traceback;
    EXPECT_TRUE(gc_ptr_on_heap(tb));
    EXPECT_EQ(tb->base.type, &ko_type_traceback);
    // Counted in words, not entries. The array grows by exactly one entry at a time: 3 after the
    // first call, 6 after the second.
    EXPECT_EQ(tb->alloc, 3u);
    ko_obj_exception_add_traceback(exc, file, 4, KO_QSTR__lt_module_gt_);
    // A further entry goes into the same record; a new record is made only for the first one.
    EXPECT_EQ(rec(exc)->traceback, tb);
    EXPECT_EQ(tb->alloc, 6u);
    EXPECT_EQ(tb->len, 6u);
    EXPECT_EQ(entries_of(exc), (std::vector<size_t>{file, 2, f, file, 4, KO_QSTR__lt_module_gt_}));
    // The empty traceback is shared, so adding entries to one exception must leave it untouched.
    EXPECT_EQ(ko_const_empty_traceback_obj.len, 0u);

    // Clearing puts the shared empty traceback back and forgets the links.
    rec(exc)->context = ko_obj_new_exception(&ko_type_KeyError);
    // The context and both flags get values other than the expected ones, so that the results
    // below can only come from the clearing call.
    rec(exc)->suppress_context = true;
    rec(exc)->marked = true;
    ko_obj_exception_clear_traceback(exc);
    EXPECT_EQ(rec(exc)->traceback, &ko_const_empty_traceback_obj);
    EXPECT_EQ(rec(exc)->context, KO_OBJ_NULL);
    EXPECT_FALSE(rec(exc)->suppress_context);
    EXPECT_FALSE(rec(exc)->marked);
}

TEST_F(Tracebacks, LackOfMemoryLosesEntriesWithoutRaising) {
    ko_obj_t exc = ko_obj_new_exception(&ko_type_ValueError);
    // While the heap is locked no record can be allocated, so the exception falls back to the one
    // emergency record, and the entry is lost without an error.
    lock_heap();
    ko_obj_exception_add_traceback(exc, KO_QSTR__lt_module_gt_, 1, KO_QSTRnull);
    unlock_heap();
    EXPECT_EQ(rec(exc)->traceback, &KO_STATE_VM(ko_emergency_traceback_obj));
    EXPECT_EQ(entries_of(exc).size(), 0u);

    ko_obj_t other = ko_obj_new_exception(&ko_type_ValueError);
    ko_obj_exception_add_traceback(other, KO_QSTR__lt_module_gt_, 1, KO_QSTRnull);
    // Here the record exists and only its growth fails: the first entry has to survive and the
    // second is dropped.
    lock_heap();
    ko_obj_exception_add_traceback(other, KO_QSTR__lt_module_gt_, 2, KO_QSTRnull);
    unlock_heap();
    EXPECT_EQ(entries_of(other), (std::vector<size_t>{KO_QSTR__lt_module_gt_, 1, KO_QSTRnull}));

    // The emergency traceback starts empty each time it is taken.
    ko_obj_t third = ko_obj_new_exception(&ko_type_ValueError);
    // Plants the length of one old entry. If taking the record did not reset it, the third
    // exception would show three stale words.
    KO_STATE_VM(ko_emergency_traceback_obj).len = 3;
    lock_heap();
    ko_obj_exception_add_traceback(third, KO_QSTR__lt_module_gt_, 1, KO_QSTRnull);
    unlock_heap();
    EXPECT_EQ(entries_of(third).size(), 0u);
}

// Raises the heap size in the constructor, which googletest runs before SetUp. The test needs one
// block of 65529 words, about 512 KiB where size_t has eight bytes.
class TracebackLimits : public ExcTest {
protected:
    TracebackLimits() { heap_bytes_ = kMaxHeapBytes; }
};

// An exception re-raised without end stops growing before its 16-bit counters would wrap.
TEST_F(TracebackLimits, CountersNeverWrap) {
    ko_obj_t exc = ko_obj_new_exception(&ko_type_RuntimeError);
    // The first call makes the record; its array is then swapped for the large one below.
    ko_obj_exception_add_traceback(exc, KO_QSTR__lt_module_gt_, 0, KO_QSTRnull);
    ko_obj_traceback_t *tb = rec(exc)->traceback;
    // Jump close to the top: all but the last two entries already there.
    const size_t start = KO_TRACEBACK_MAX_WORDS - 6;
    size_t *data = static_cast<size_t *>(m_malloc_maybe(start * sizeof(size_t)));
    ASSERT_NE(data, nullptr);
    tb->data = data;
    // Equal alloc and len mean a full array, so the very next entry has to grow it. The words
    // below len stay unset, and the test reads none of them.
    tb->alloc = static_cast<uint16_t>(start);
    tb->len = static_cast<uint16_t>(start);
    for (size_t line = 1; line <= 4; ++line) {
        ko_obj_exception_add_traceback(exc, KO_QSTR__lt_module_gt_, line, KO_QSTRnull);
    }
    EXPECT_EQ(KO_TRACEBACK_MAX_WORDS, 65535u);
    EXPECT_EQ(tb->len, 65535u);
    EXPECT_EQ(tb->alloc, 65535u);
    // The last entry starts at word 65532 and its line number is one further on, at 65533. The
    // entry before it has its line at 65530.
    EXPECT_EQ(tb->data[65535 - 3 + 1], 2u);
    EXPECT_EQ(tb->data[65535 - 6 + 1], 1u);
}

// ---- The uncaught-exception text --------------------------------------------------------------

// An exception of code.py with one entry per line given, innermost first; the last entry is the
// module level, the others are in f.
static ko_obj_t raised_in(const ko_obj_type_t *type, const char *msg, std::initializer_list<size_t> lines) {
    ko_obj_t exc = ko_obj_new_exception_arg1(type, ko_obj_new_str(msg, std::strlen(msg)));
    qstr file = qstr_from_str("code.py");
    size_t depth = 0;
    for (size_t line : lines) {
        qstr block = ++depth == lines.size() ? static_cast<qstr>(KO_QSTR__lt_module_gt_) : qstr_from_str("f");
        ko_obj_exception_add_traceback(exc, file, line, block);
    }
    return exc;
}

// A null block leaves out the ", in ..." part, as for an entry whose block is KO_QSTRnull.
static std::string file_line(size_t line, const char *block) {
    return "  File \"code.py\", line " + std::to_string(line) + (block ? std::string(", in ") + block : "") + "\n";
}

static const char kHeader[] = "Traceback (most recent call last):\n";

TEST_F(Tracebacks, WorkedExample) {
    ko_obj_t exc = raised_in(&ko_type_ValueError, "bad", {2, 4});
    EXPECT_EQ(exception_text(exc), kHeader + file_line(4, "<module>") + file_line(2, "f") + "ValueError: bad\n");
    EXPECT_EQ(exception_text(exc, 1), kHeader + file_line(4, "<module>") + "ValueError: bad\n");
    EXPECT_EQ(exception_text(exc, -1), kHeader + file_line(2, "f") + "ValueError: bad\n");
    // The whole-traceback entry point is limit 0.
    EXPECT_EQ(printed([&](const ko_print_t *p) { ko_obj_print_exception(p, exc); }), exception_text(exc, 0));
}

TEST_F(Tracebacks, LimitSelectsEntries) {
    // Entry i is at line 10 + i; entry 0 is innermost.
    ko_obj_t exc = raised_in(&ko_type_ValueError, "bad", {10, 11, 12, 13, 14});
    auto entries = [](std::initializer_list<size_t> idx) {
        std::string s = kHeader;
        for (size_t i : idx) {
            s += file_line(10 + i, i == 4 ? "<module>" : "f");
        }
        return s + "ValueError: bad\n";
    };
    struct Case {
        ko_int_t limit;
        std::string text;
    };
    // The large limits guard the arithmetic: 1000000000 entries of three words would pass the
    // 32-bit signed maximum of 2147483647, and INT32_MIN has no positive counterpart in 32 bits.
    const Case cases[] = {
        {0, entries({4, 3, 2, 1, 0})},
        {2, entries({4, 3})},
        {-2, entries({0, 1})},
        {5, entries({4, 3, 2, 1, 0})},
        {10, entries({4, 3, 2, 1, 0})},
        {1000000000, entries({4, 3, 2, 1, 0})},
        {-10, entries({0, 1, 2, 3, 4})},
        {-1000000000, entries({0, 1, 2, 3, 4})},
        {INT32_MIN, entries({0, 1, 2, 3, 4})},
        {INT32_MAX, entries({4, 3, 2, 1, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(exception_text(exc, c.limit), c.text);
    }
}

// The header line belongs to the entries: without any, only the final exception line is printed.
TEST_F(Tracebacks, NoEntriesNoBlockAndNoException) {
    EXPECT_EQ(exception_text(ko_obj_new_exception_arg1(&ko_type_ValueError, str("bad"))), "ValueError: bad\n");
    ko_obj_t syntax = ko_obj_new_exception_arg1(&ko_type_SyntaxError, str("invalid syntax"));
    ko_obj_exception_add_traceback(syntax, qstr_from_str("code.py"), 3, KO_QSTRnull);
    EXPECT_EQ(exception_text(syntax), kHeader + file_line(3, nullptr) + "SyntaxError: invalid syntax\n");
    // Not an exception: its exc form and a line feed.
    EXPECT_EQ(exception_text(ko_const_none), "None\n");
}

// ---- Chains -----------------------------------------------------------------------------------

static void set_link(ko_obj_t exc, qstr attr, ko_obj_t value) {
    // The sentinel in the first place asks the handler to store the second. Going through the
    // handler rather than the record's fields matters for __cause__, since storing None there also
    // has to silence the context.
    ko_obj_t dest[2] = {KO_OBJ_SENTINEL, value};
    ko_obj_exception_attr(exc, attr, dest);
}

// Each sentence has an empty line before and after it; the first line feed follows the one that
// ended the block above.
static const char kDuring[] = "\nDuring handling of the above exception, another exception occurred:\n\n";
static const char kCause[] = "\nThe above exception was the direct cause of the following exception:\n\n";

TEST_F(Tracebacks, ContextOrCauseComesFirstWithItsSentence) {
    // Functions rather than objects, because links are stored on the exceptions themselves and
    // each case needs fresh ones.
    auto key_error = [] { return raised_in(&ko_type_KeyError, "k", {7}); };
    std::string key_block = kHeader + file_line(7, "<module>") + "KeyError: k\n";
    std::string value_block = kHeader + file_line(4, "<module>") + file_line(2, "f") + "ValueError: bad\n";
    auto value_error = [] { return raised_in(&ko_type_ValueError, "bad", {2, 4}); };

    ko_obj_t during = value_error();
    set_link(during, KO_QSTR___context__, key_error());
    EXPECT_EQ(exception_text(during), key_block + kDuring + value_block);
    // The limit applies to every member of the chain.
    EXPECT_EQ(exception_text(during, -1), kHeader + file_line(7, "<module>") + "KeyError: k\n" + kDuring + kHeader +
                                              file_line(2, "f") + "ValueError: bad\n");

    // raise ... from: the cause, never the context as well.
    ko_obj_t from = value_error();
    set_link(from, KO_QSTR___context__, raised_in(&ko_type_TypeError, "t", {9}));
    set_link(from, KO_QSTR___cause__, key_error());
    EXPECT_EQ(exception_text(from), key_block + kCause + value_block);

    // raise ... from None, and a suppressed context without a cause: no chain.
    ko_obj_t from_none = value_error();
    set_link(from_none, KO_QSTR___context__, key_error());
    set_link(from_none, KO_QSTR___cause__, ko_const_none);
    EXPECT_EQ(exception_text(from_none), value_block);
    ko_obj_t suppressed = value_error();
    set_link(suppressed, KO_QSTR___context__, key_error());
    set_link(suppressed, KO_QSTR___suppress_context__, ko_const_true);
    EXPECT_EQ(exception_text(suppressed), value_block);

    // A longer chain prints its oldest exception first.
    ko_obj_t oldest = raised_in(&ko_type_OSError, "o", {1});
    // Every link chooses its own sentence: the middle exception has a context and the newest a
    // cause, so both sentences appear in one text.
    ko_obj_t middle = key_error();
    set_link(middle, KO_QSTR___context__, oldest);
    ko_obj_t newest = value_error();
    set_link(newest, KO_QSTR___cause__, middle);
    EXPECT_EQ(exception_text(newest),
              kHeader + file_line(1, "<module>") + "OSError: o\n" + kDuring + key_block + kCause + value_block);
    // A mark left behind would make a later print take the exception for one already visited and
    // cut the chain short.
    EXPECT_FALSE(rec(oldest)->marked || rec(middle)->marked || rec(newest)->marked);
}

// Walking from a, the chain reaches b and then a again, marking both; the next link leads to b,
// which is marked, so the walk ends. Printed oldest first, that gives a, b, a.
TEST_F(Tracebacks, LoopingChainEnds) {
    ko_obj_t a = raised_in(&ko_type_ValueError, "a", {1});
    ko_obj_t b = raised_in(&ko_type_KeyError, "b", {2});
    set_link(a, KO_QSTR___context__, b);
    set_link(b, KO_QSTR___context__, a);
    std::string a_block = kHeader + file_line(1, "<module>") + "ValueError: a\n";
    std::string b_block = kHeader + file_line(2, "<module>") + "KeyError: b\n";
    // The outermost is never marked, so it appears once more as a chain member.
    EXPECT_EQ(exception_text(a), a_block + kDuring + b_block + kDuring + a_block);
    EXPECT_FALSE(rec(a)->marked || rec(b)->marked);

    // An exception that is its own context.
    ko_obj_t self = raised_in(&ko_type_ValueError, "a", {1});
    set_link(self, KO_QSTR___context__, self);
    EXPECT_EQ(exception_text(self), a_block + kDuring + a_block);
}
