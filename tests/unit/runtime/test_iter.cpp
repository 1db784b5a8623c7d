/*
 * Checks the iteration protocol: getting an iterator, stepping it, and resuming it with a value or
 * an exception. The test types share one record, counter_t, and differ in their flags, slots and
 * locals dicts, which decide whether the runtime calls a native function or a Python-level method.
 * Native ends are reported by null with the value left in stop_iteration_arg, while Python-level
 * ones raise StopIteration. The logged methods append to a list in the record, so a test can check
 * which of them ran and with what argument.
 */
#include "core_fixture.h"

#include <vector>

#include "py/map.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objtuple.h"

using Iter = CoreTest;

static ko_obj_t si(ko_int_t v) {
    return ko_obj_new_small_int(v);
}

// One record serves every test type: a count, its limit, what ends the iteration and a log of
// the Python-level methods called.
struct counter_t {
    // Comes first so that a pointer to the record also works as an object pointer.
    ko_obj_base_t base;
    ko_int_t n;
    ko_int_t limit;
    ko_obj_t end;  // the value that ends the iteration (null: none); for __next__ the StopIteration argument
    ko_obj_t log;  // a list of (method number, argument) pairs
};

static ko_obj_t counter_iternext(ko_obj_t self_in) {
    counter_t *self = static_cast<counter_t *>(KO_OBJ_TO_PTR(self_in));
    if (self->n < self->limit) {
        // Hands out the count before raising it, so a limit of 2 yields 0 and 1.
        return si(self->n++);
    }
    // A plain end is a bare null; with a value, ko_make_stop_iteration leaves it in the thread
    // state, as a generator does when it returns one.
    return self->end == KO_OBJ_NULL ? KO_OBJ_NULL : ko_make_stop_iteration(self->end);
}

static void log_call(ko_obj_t self_in, ko_int_t which, ko_obj_t arg) {
    counter_t *self = static_cast<counter_t *>(KO_OBJ_TO_PTR(self_in));
    // The method numbers are 1 for send, 2 for throw, 3 for close and 4 for __getitem__. py_next
    // makes no entry.
    ko_obj_t pair[2] = {si(which), arg};
    ko_obj_list_append(self->log, ko_obj_new_tuple(2, pair));
}

// __next__ of the Python-level iterators: the count, then StopIteration with end as its argument
// (none when end is null), or the exception object end when it is one.
static ko_obj_t py_next(ko_obj_t self_in) {
    counter_t *self = static_cast<counter_t *>(KO_OBJ_TO_PTR(self_in));
    if (self->n < self->limit) {
        return si(self->n++);
    }
    // An exception object is raised as it is, which lets a test choose the exact exception and
    // compare identities; other values become the argument of a new StopIteration.
    if (self->end != KO_OBJ_NULL && ko_obj_is_exception_instance(self->end)) {
        nlr_jump(self->end);
    }
    ko_raise_StopIteration(self->end);
}
static ko_obj_t py_send(ko_obj_t self_in, ko_obj_t v) {
    log_call(self_in, 1, v);
    // send, throw and close return 100, 200 and 300, so the result alone tells which of them was
    // called.
    return si(100);
}
static ko_obj_t py_throw(ko_obj_t self_in, ko_obj_t v) {
    log_call(self_in, 2, v);
    return si(200);
}
static ko_obj_t py_close(ko_obj_t self_in) {
    log_call(self_in, 3, ko_const_none);
    return si(300);
}
// __getitem__: ten times the index below the limit, then IndexError (or the exception in end).
static ko_obj_t py_getitem(ko_obj_t self_in, ko_obj_t index) {
    counter_t *self = static_cast<counter_t *>(KO_OBJ_TO_PTR(self_in));
    ko_int_t i = ko_obj_small_int_value(index);
    // Logged before the limit check, so the call that ends the iteration is counted too: a limit
    // of 3 leaves four entries.
    log_call(self_in, 4, index);
    if (i < self->limit) {
        return si(10 * i);
    }
    if (self->end != KO_OBJ_NULL) {
        nlr_jump(self->end);
    }
    // Only the exception type matters here; the text is not compared.
    ko_raise_IndexError(KO_ERROR_TEXT("division by zero"));
}
static KO_DEFINE_CONST_FUN_OBJ_1(py_next_obj, py_next);
static KO_DEFINE_CONST_FUN_OBJ_2(py_send_obj, py_send);
static KO_DEFINE_CONST_FUN_OBJ_2(py_throw_obj, py_throw);
static KO_DEFINE_CONST_FUN_OBJ_1(py_close_obj, py_close);
static KO_DEFINE_CONST_FUN_OBJ_2(py_getitem_obj, py_getitem);

// Has no send, throw or close, so an exception passed to ko_resume finds no method to go to.
static const ko_rom_map_elem_t next_only_table[] = {
    {KO_ROM_QSTR(KO_QSTR___next__), KO_ROM_PTR(&py_next_obj)},
};
static KO_DEFINE_CONST_DICT(next_only_locals, next_only_table);
static const ko_rom_map_elem_t delegate_table[] = {
    {KO_ROM_QSTR(KO_QSTR___next__), KO_ROM_PTR(&py_next_obj)},
    {KO_ROM_QSTR(KO_QSTR_send), KO_ROM_PTR(&py_send_obj)},
    {KO_ROM_QSTR(KO_QSTR_throw), KO_ROM_PTR(&py_throw_obj)},
    {KO_ROM_QSTR(KO_QSTR_close), KO_ROM_PTR(&py_close_obj)},
};
static KO_DEFINE_CONST_DICT(delegate_locals, delegate_table);
static const ko_rom_map_elem_t getitem_table[] = {
    {KO_ROM_QSTR(KO_QSTR___getitem__), KO_ROM_PTR(&py_getitem_obj)},
};
static KO_DEFINE_CONST_DICT(getitem_locals, getitem_table);

static ko_obj_t self_getiter(ko_obj_t self_in, ko_obj_iter_buf_t *) {
    return self_in;
}
// Keeps the buffer address from the last call of declining_getiter, so a test can see whether one
// was supplied and compare it with the iterator.
static ko_obj_iter_buf_t *seen_buf = nullptr;
static ko_obj_t declining_getiter(ko_obj_t, ko_obj_iter_buf_t *iter_buf) {
    seen_buf = iter_buf;
    // Null means that the type declines to make an iterator itself, which sends ko_getiter on to
    // __getitem__.
    return KO_OBJ_NULL;
}
// Under KO_TYPEFLAG_ITER_PAIR the iter slot points to this record, with the function that makes
// the iterator first and the one that steps it second.
static const ko_getiter_iternext_custom_t counter_pair = {self_getiter, counter_iternext};

// The flag decides how the iter slot is read: here it holds the step function, and the object is
// its own iterator.
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, native_iter_type, KO_QSTR_iterator, KO_TYPEFLAG_ITER_NEXT, iter,
                                 static_cast<ko_iternext_fun_t>(counter_iternext));
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, pair_iter_type, KO_QSTR_iterator, KO_TYPEFLAG_ITER_PAIR, iter, &counter_pair);
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, stream_type, KO_QSTR_foo, KO_TYPEFLAG_ITER_STREAM, iter,
                                 static_cast<ko_iternext_fun_t>(counter_iternext));
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, next_only_type, KO_QSTR_foo, KO_TYPEFLAG_NONE, locals_dict, &next_only_locals);
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, delegate_type, KO_QSTR_foo, KO_TYPEFLAG_NONE, locals_dict, &delegate_locals);
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, getitem_type, KO_QSTR_foo, KO_TYPEFLAG_NONE, locals_dict, &getitem_locals);
// Without an iterator flag the slot holds a function that makes an iterator. The locals dict
// supplies the __getitem__ used after that function declines.
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, declining_type, KO_QSTR_foo, KO_TYPEFLAG_NONE, iter,
                                 static_cast<ko_getiter_fun_t>(declining_getiter), locals_dict, &getitem_locals);
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(plain_type, KO_QSTR_foo, KO_TYPEFLAG_NONE);

// limit is the number of items to yield, and end decides what follows them. Each counter gets its
// own list, so logs of different objects do not mix.
static ko_obj_t new_counter(const ko_obj_type_t *type, ko_int_t limit, ko_obj_t end = KO_OBJ_NULL) {
    counter_t *o = ko_obj_malloc(counter_t, type);
    o->limit = limit;
    o->end = end;
    o->log = ko_obj_new_list(0, nullptr);
    return KO_OBJ_FROM_PTR(o);
}

// Steps until null and collects the items. An exception raised on the way passes through, so
// callers that expect one wrap this in catch_raise.
static std::vector<ko_obj_t> drain(ko_obj_t it) {
    std::vector<ko_obj_t> out;
    ko_obj_t item;
    while ((item = ko_iternext(it)) != KO_OBJ_NULL) {
        out.push_back(item);
    }
    return out;
}

static std::vector<ko_obj_t> log_of(ko_obj_t o) {
    size_t n;
    ko_obj_t *items;
    ko_obj_get_array(static_cast<counter_t *>(KO_OBJ_TO_PTR(o))->log, &n, &items);
    return std::vector<ko_obj_t>(items, items + n);
}

// An instance of a new Python class derived from base.
static ko_obj_t instance_of_subclass(const ko_obj_type_t *base) {
    ko_obj_t base_obj = KO_OBJ_FROM_PTR(base);
    // These are the three arguments of type(): name, bases and an empty namespace. Calling the
    // resulting class without arguments gives the instance.
    ko_obj_t args[3] = {ko_obj_new_qstr(KO_QSTR_foo), ko_obj_new_tuple(1, &base_obj), ko_obj_new_dict(0)};
    return ko_call_function_0(ko_call_function_n_kw(KO_OBJ_FROM_PTR(&ko_type_type), 3, 0, args));
}

static ko_obj_t tuple_item(ko_obj_t t, size_t i) {
    return static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(t))->items[i];
}

TEST_F(Iter, OwnIteratorsAreTheirOwnIteratorAndTakeNoBuffer) {
    for (const ko_obj_type_t *type : {&native_iter_type, &stream_type}) {
        ko_obj_t o = new_counter(type, 2);
        ko_obj_iter_buf_t buf;
        // The buffer is filled with a known pattern, and finding it unchanged afterwards shows
        // that neither type wrote an iterator there. The value compared is four bytes of 0xa5, the
        // size of a pointer on the target.
        std::memset(&buf, 0xa5, sizeof(buf));
        EXPECT_EQ(ko_getiter(o, &buf), o);
        EXPECT_EQ(ko_getiter(o, nullptr), o);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buf.base.type), 0xa5a5a5a5u);
    }
    // A pair type makes its iterator through its record and steps through it.
    ko_obj_t p = new_counter(&pair_iter_type, 3);
    // The getiter of the record returns the object itself, so a missing buffer does not matter
    // here.
    EXPECT_EQ(ko_getiter(p, nullptr), p);
    EXPECT_EQ(drain(p), (std::vector<ko_obj_t>{si(0), si(1), si(2)}));
}

TEST_F(Iter, NativeEndLeavesStopValueOrNull) {
    ko_obj_t plain = new_counter(&native_iter_type, 1);
    // Leaves a stale value behind: an end without a value must reset the field to null, or 42
    // would pass for the result of this iterator.
    KO_STATE_THREAD(stop_iteration_arg) = si(42);
    EXPECT_EQ(drain(plain), (std::vector<ko_obj_t>{si(0)}));
    EXPECT_EQ(KO_STATE_THREAD(stop_iteration_arg), KO_OBJ_NULL);

    // Like a generator that returns 3.
    ko_obj_t returning = new_counter(&native_iter_type, 1, si(3));
    EXPECT_EQ(drain(returning), (std::vector<ko_obj_t>{si(0)}));
    // The value is read from the thread state right after draining, before another iteration can
    // replace it.
    EXPECT_EQ(KO_STATE_THREAD(stop_iteration_arg), si(3));

    // A tuple iterates through a buffer on the heap when none is given.
    ko_obj_t two[2] = {si(8), si(9)};
    ko_obj_t it = ko_getiter(ko_obj_new_tuple(2, two), nullptr);
    EXPECT_EQ(drain(it), (std::vector<ko_obj_t>{si(8), si(9)}));
    EXPECT_EQ(KO_STATE_THREAD(stop_iteration_arg), KO_OBJ_NULL);
}

TEST_F(Iter, GetitemFallbackCountsFromZero) {
    ko_obj_t o = new_counter(&getitem_type, 3);
    ko_obj_iter_buf_t buf;
    ko_obj_t it = ko_getiter(o, &buf);
    // The fallback iterator is built in the buffer supplied, so buf must outlive every step taken
    // through it.
    EXPECT_EQ(it, KO_OBJ_FROM_PTR(&buf));
    EXPECT_EQ(drain(it), (std::vector<ko_obj_t>{si(0), si(10), si(20)}));
    std::vector<ko_obj_t> log = log_of(o);
    // Indexes 0 to 2 give 0, 10 and 20, and the fourth call, with index 3, raises the IndexError
    // that ends the loop.
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tuple_item(log[i], 1), si(static_cast<ko_int_t>(i)));
    }

    // A getiter that declines falls back too, with the buffer it was given.
    seen_buf = nullptr;
    ko_obj_t d = new_counter(&declining_type, 1);
    it = ko_getiter(d, nullptr);
    // No buffer was passed in, yet the getiter received one, so ko_getiter provides it before
    // asking the type. The fallback then reuses that same buffer.
    EXPECT_NE(seen_buf, nullptr);
    EXPECT_EQ(it, KO_OBJ_FROM_PTR(seen_buf));
    EXPECT_EQ(drain(it), (std::vector<ko_obj_t>{si(0)}));

    // StopIteration ends it as IndexError does; anything else goes through, even an instance of
    // a class derived from either.
    ko_obj_t stops = new_counter(&getitem_type, 1, ko_obj_new_exception(&ko_type_StopIteration));
    EXPECT_EQ(drain(ko_getiter(stops, nullptr)), (std::vector<ko_obj_t>{si(0)}));
    // The fallback compares the exact exception type, so instances of these subclasses count as
    // errors and reach the caller as the same objects.
    for (ko_obj_t end : {ko_obj_new_exception(&ko_type_ValueError), instance_of_subclass(&ko_type_IndexError),
                         instance_of_subclass(&ko_type_StopIteration)}) {
        ko_obj_t fails = new_counter(&getitem_type, 1, end);
        EXPECT_EQ(catch_raise([&] { drain(ko_getiter(fails, nullptr)); }), end);
    }
}

TEST_F(Iter, NotIterableAndNotAnIterator) {
    ko_obj_t exc = catch_raise([] { ko_getiter(new_counter(&plain_type, 0), nullptr); });
    EXPECT_EQ(type_of(exc), &ko_type_TypeError);
    EXPECT_EQ(message_of(exc), "'foo' object isn't iterable");

    ko_obj_t t = ko_obj_new_tuple(0, nullptr);
    // Both stepping functions must refuse a tuple, which is iterable but is not an iterator
    // itself.
    for (auto step : {ko_iternext, ko_iternext_allow_raise}) {
        exc = catch_raise([&] { step(t); });
        EXPECT_EQ(message_of(exc), "'tuple' object isn't an iterator");
    }
}

TEST_F(Iter, PythonNextStopIterationByEntryPoint) {
    // ko_iternext turns StopIteration into the end, carrying its value.
    struct Case {
        ko_obj_t end;
        ko_obj_t expected_arg;
    };
    // A StopIteration raised without an argument leaves None here, unlike the null left by a
    // native iterator that ends without a value.
    for (const Case &c : {Case{si(7), si(7)}, Case{KO_OBJ_NULL, ko_const_none}}) {
        ko_obj_t o = new_counter(&next_only_type, 1, c.end);
        EXPECT_EQ(ko_iternext(o), si(0));
        EXPECT_EQ(ko_iternext(o), KO_OBJ_NULL);
        EXPECT_EQ(KO_STATE_THREAD(stop_iteration_arg), c.expected_arg);
    }
    // A StopIteration subclass counts; other exceptions pass unchanged.
    ko_obj_t sub = new_counter(&next_only_type, 0, ko_obj_new_exception_arg1(&ko_type_StopIteration, si(4)));
    EXPECT_EQ(ko_iternext(sub), KO_OBJ_NULL);
    EXPECT_EQ(KO_STATE_THREAD(stop_iteration_arg), si(4));
    ko_obj_t value_error = ko_obj_new_exception(&ko_type_ValueError);
    ko_obj_t fails = new_counter(&next_only_type, 0, value_error);
    EXPECT_EQ(catch_raise([&] { ko_iternext(fails); }), value_error);

    // ko_iternext_allow_raise lets StopIteration through.
    ko_obj_t o = new_counter(&next_only_type, 0, si(7));
    // The exception arrives with its value 7, so callers of this entry point must be ready both
    // for a null and for a raised StopIteration.
    ko_obj_t exc = catch_raise([&] { ko_iternext_allow_raise(o); });
    EXPECT_EQ(type_of(exc), &ko_type_StopIteration);
    EXPECT_EQ(ko_obj_exception_get_value(exc), si(7));
}

TEST_F(Iter, ResumeNativeIterators) {
    ko_obj_t ret = KO_OBJ_NULL;
    ko_obj_t o = new_counter(&native_iter_type, 1, si(3));
    // The second argument is the value to send and the third the exception to throw. None with a
    // null exception is an ordinary step, so the item comes back as a yield.
    EXPECT_EQ(ko_resume(o, ko_const_none, KO_OBJ_NULL, &ret), KO_VM_RETURN_YIELD);
    EXPECT_EQ(ret, si(0));
    // The end counts as a normal return, and the stop value 3 becomes the result.
    EXPECT_EQ(ko_resume(o, ko_const_none, KO_OBJ_NULL, &ret), KO_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, si(3));

    ko_obj_t exhausted = new_counter(&native_iter_type, 0);
    EXPECT_EQ(ko_resume(exhausted, ko_const_none, KO_OBJ_NULL, &ret), KO_VM_RETURN_NORMAL);
    // An end without a value is reported as None, so ret does not carry over the 3 from before.
    EXPECT_EQ(ret, ko_const_none);

    // A value other than None has to go to a send method, which a native iterator of this type
    // lacks. The error is raised instead of being returned as a status.
    ko_obj_t exc = catch_raise([&] { ko_resume(exhausted, si(5), KO_OBJ_NULL, &ret); });
    EXPECT_EQ(type_of(exc), &ko_type_AttributeError);
    EXPECT_EQ(message_of(exc), "'iterator' object has no attribute 'send'");
}

TEST_F(Iter, ResumeDelegatesToPythonMethods) {
    ko_obj_t ret = KO_OBJ_NULL;
    // The limit of 5 keeps the iterator from running out, so every result below comes from the
    // method chosen and not from the end.
    ko_obj_t o = new_counter(&delegate_type, 5);
    EXPECT_EQ(ko_resume(o, ko_const_none, KO_OBJ_NULL, &ret), KO_VM_RETURN_YIELD);
    EXPECT_EQ(ret, si(0));  // __next__
    EXPECT_EQ(ko_resume(o, si(5), KO_OBJ_NULL, &ret), KO_VM_RETURN_YIELD);
    EXPECT_EQ(ret, si(100));  // send(5)

    ko_obj_t gen_exit = ko_obj_new_exception(&ko_type_GeneratorExit);
    // An instance of GeneratorExit goes to close, and its result is passed on as a normal return,
    // since the delegate is finished.
    EXPECT_EQ(ko_resume(o, KO_OBJ_NULL, gen_exit, &ret), KO_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, si(300));  // close()
    // The class itself is not an instance of GeneratorExit: it is thrown.
    ko_obj_t gen_exit_class = KO_OBJ_FROM_PTR(&ko_type_GeneratorExit);
    EXPECT_EQ(ko_resume(o, KO_OBJ_NULL, gen_exit_class, &ret), KO_VM_RETURN_YIELD);
    EXPECT_EQ(ret, si(200));
    ko_obj_t value_error = ko_obj_new_exception(&ko_type_ValueError);
    EXPECT_EQ(ko_resume(o, KO_OBJ_NULL, value_error, &ret), KO_VM_RETURN_YIELD);

    std::vector<ko_obj_t> log = log_of(o);
    // The first step went through __next__, which is not logged; send, close and two calls of
    // throw make the four entries.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(tuple_item(log[0], 1), si(5));
    EXPECT_EQ(tuple_item(log[1], 0), si(3));
    EXPECT_EQ(tuple_item(log[2], 1), gen_exit_class);
    EXPECT_EQ(tuple_item(log[3], 1), value_error);
}

TEST_F(Iter, ResumeWithNowhereToThrowReportsTheException) {
    ko_obj_t ret = KO_OBJ_NULL;
    ko_obj_t o = new_counter(&next_only_type, 5);

    // Instances are reported as they are, GeneratorExit included when there is no close().
    for (const ko_obj_type_t *type : {&ko_type_ValueError, &ko_type_GeneratorExit}) {
        ko_obj_t exc = ko_obj_new_exception(type);
        // The exception comes back through ret with a status and is not raised, so the caller
        // decides how to go on.
        EXPECT_EQ(ko_resume(o, KO_OBJ_NULL, exc, &ret), KO_VM_RETURN_EXCEPTION);
        EXPECT_EQ(ret, exc);
    }
    // StopIteration, instance or class, becomes the RuntimeError.
    for (ko_obj_t stop : {ko_obj_new_exception(&ko_type_StopIteration), KO_OBJ_FROM_PTR(&ko_type_StopIteration)}) {
        // StopIteration cannot be passed on as it is, because the caller would take it for an
        // ordinary end of the iteration.
        EXPECT_EQ(ko_resume(o, KO_OBJ_NULL, stop, &ret), KO_VM_RETURN_EXCEPTION);
        EXPECT_EQ(type_of(ret), &ko_type_RuntimeError);
        EXPECT_EQ(message_of(ret), "generator raised StopIteration");
    }
    // An int is no exception, so ret holds an error about the thrown value in its place, again by
    // status and not by raising.
    EXPECT_EQ(ko_resume(o, KO_OBJ_NULL, si(5), &ret), KO_VM_RETURN_EXCEPTION);
    EXPECT_EQ(message_of(ret), "exceptions must derive from BaseException");
}
