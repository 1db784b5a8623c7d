/*
 * Checks the bytecode interpreter by two routes. The first tests pass source text to run, which
 * gives back the exception that got out or KO_OBJ_NULL, and then compare the repr of globals the
 * script left behind. The Assembled tests skip the compiler: call puts a prelude before raw
 * opcodes, builds a function on those bytes and runs it, returning the exception and leaving the
 * return value in result_. Those bytes do not pass through ko_raw_code_load, so malformed
 * sequences such as opcode 0x01 reach the interpreter itself.
 */
#include <vector>

#include "vm_fixture.h"
#include "py/bc0.h"
#include "py/emitglue.h"
#include "py/objmodule.h"
#include "py/runtime0.h"

using Binding = VmTest;
using Blocks = VmTest;
using Generators = VmTest;

// Each lambda delays one bad call until the loop runs it inside its own try, so a single script
// collects all the texts in order. A call that raised nothing would add no entry and shift the
// list.
TEST_F(Binding, EveryBindingErrorHasItsText) {
    ASSERT_EQ(run("def f(a, b): pass\n"
                  "def kw(*, k): pass\n"
                  "def kw2(*, k, m=2): pass\n"
                  "def star(a, **kw): pass\n"
                  "cases = (lambda: f(1, 2, 3), lambda: f(), lambda: f(1, a=2), lambda: f(b=1),\n"
                  "         lambda: f(1, c=1), lambda: kw(), lambda: kw2(m=1), lambda: star(1, **{'a': 2}))\n"
                  "out = []\n"
                  "for c in cases:\n"
                  "    try:\n"
                  "        c()\n"
                  "    except TypeError as e:\n"
                  "        out.append(str(e))\n"),
              KO_OBJ_NULL);
    // kw and kw2 both lack k but give different texts: kw has no keyword default at all, while kw2
    // has one for m, and only then is the missing name reported. In the last case **kw does not
    // absorb 'a', because the name matches a positional parameter that 1 has already filled.
    EXPECT_EQ(repr(get("out")), "['function takes 2 positional arguments but 3 were given', "
                                "'function takes 2 positional arguments but 0 were given', "
                                "\"function got multiple values for argument 'a'\", "
                                "'function missing required positional argument #0', "
                                "\"unexpected keyword argument 'c'\", "
                                "'function missing keyword-only argument', "
                                "\"function missing required keyword argument 'k'\", "
                                "\"function got multiple values for argument 'a'\"]");
}

TEST_F(Binding, DefaultsStarArgsAndKeywordsLandInPlace) {
    ASSERT_EQ(run("def f(a, b=2, *args, c, d=4, **kw): return (a, b, args, c, d, sorted(kw))\n"
                  "r = f(1, c=3), f(1, 5, 6, 7, c=8, z=9, y=0)\n"),
              KO_OBJ_NULL);
    // In the second call 1 and 5 fill a and b, the surplus 6 and 7 go to args, and z and y go to
    // kw. The script sorts kw, so the result does not depend on dict order.
    EXPECT_EQ(repr(get("r")), "((1, 2, (), 3, 4, []), (1, 5, (6, 7), 8, 4, ['y', 'z']))");
}

TEST_F(Blocks, BreakContinueAndReturnRunEveryFinally) {
    ASSERT_EQ(run("log = []\n"
                  "def f():\n"
                  "    for i in range(5):\n"
                  "        try:\n"
                  "            try:\n"
                  "                if i == 1: continue\n"
                  "                if i == 3: return i\n"
                  "            finally:\n"
                  "                log.append(('in', i))\n"
                  "        finally:\n"
                  "            log.append(('out', i))\n"
                  "def g():\n"
                  "    while True:\n"
                  "        try:\n"
                  "            break\n"
                  "        finally:\n"
                  "            return 'finally wins'\n"
                  "r = f(), g()\n"),
              KO_OBJ_NULL);
    EXPECT_EQ(repr(get("r")), "(3, 'finally wins')");
    // The continue at i = 1 and the return at i = 3 each pass through both finally blocks, inner
    // before outer. The return ends the loop, so there are no entries for 4.
    EXPECT_EQ(repr(get("log")), "[('in', 0), ('out', 0), ('in', 1), ('out', 1), ('in', 2), ('out', 2), "
                                "('in', 3), ('out', 3)]");
}

TEST_F(Blocks, ExceptionsThroughWithAndFinallyKeepTheirTraceback) {
    ko_obj_t exc = run("class CM:\n"
                       "    def __enter__(self): return self\n"
                       "    def __exit__(self, *a):\n"
                       "        log.append(a[0].__name__)\n"
                       "log = []\n"
                       "def inner():\n"
                       "    with CM():\n"
                       "        raise KeyError(5)\n"
                       "def outer():\n"
                       "    try:\n"
                       "        inner()\n"
                       "    finally:\n"
                       "        log.append('finally')\n"
                       "outer()\n");
    // __exit__ returns None, which is not true, so the KeyError goes on through the with block and
    // the finally.
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_KeyError);
    EXPECT_EQ(repr(get("log")), "['KeyError', 'finally']");
    // innermost first; the re-raise at the end of the finally adds no entry
    EXPECT_EQ(traceback_of(exc), "8:inner 11:outer 14:<module> ");
}

TEST_F(Blocks, SwallowingExitAndContextChains) {
    ASSERT_EQ(run("class Quiet:\n"
                  "    def __enter__(self): return 1\n"
                  "    def __exit__(self, *a): return True\n"
                  "with Quiet() as v:\n"
                  "    raise ValueError\n"
                  "try:\n"
                  "    try:\n"
                  "        1/0\n"
                  "    except ZeroDivisionError:\n"
                  "        raise KeyError('k')\n"
                  "except KeyError as e:\n"
                  "    ctx = type(e.__context__).__name__\n"),
              KO_OBJ_NULL);
    // v holds what __enter__ returned, not the Quiet object, and the script goes on only because
    // __exit__ returned True.
    EXPECT_EQ(repr(get("v")), "1");
    EXPECT_EQ(repr(get("ctx")), "'ZeroDivisionError'");
}

TEST_F(Generators, SendThrowCloseFollowTheStates) {
    ASSERT_EQ(run("log = []\n"
                  "def gen():\n"
                  "    try:\n"
                  "        x = yield 1\n"
                  "        log.append(x)\n"
                  "        try:\n"
                  "            yield 2\n"
                  "        except ValueError:\n"
                  "            yield 3\n"
                  "    finally:\n"
                  "        log.append('closed')\n"
                  "g = gen()\n"
                  "try:\n"
                  "    g.send(5)\n"
                  "except TypeError as e:\n"
                  "    log.append(str(e))\n"
                  "log.append((next(g), g.send('s'), g.throw(ValueError)))\n"
                  "log.append(g.close())\n"
                  "log.append(g.close())\n"
                  "try:\n"
                  "    next(g)\n"
                  "except StopIteration:\n"
                  "    log.append('done')\n"
                  "def stubborn():\n"
                  "    try:\n"
                  "        yield\n"
                  "    except GeneratorExit:\n"
                  "        yield\n"
                  "s = stubborn(); next(s)\n"
                  "try:\n"
                  "    s.close()\n"
                  "except RuntimeError as e:\n"
                  "    log.append(str(e))\n"
                  "def ret():\n"
                  "    yield\n"
                  "    return 7\n"
                  "r = ret(); next(r)\n"
                  "try:\n"
                  "    next(r)\n"
                  "except StopIteration as e:\n"
                  "    log.append(e.value)\n"),
              KO_OBJ_NULL);
    // The refused send(5) leaves g unstarted, so next(g) still yields 1. 's' is logged before (1,
    // 2, 3) because the generator appends it while that tuple is being built. The first close runs
    // the finally and logs 'closed'; the second finds g finished and adds only its None.
    EXPECT_EQ(repr(get("log")), "[\"can't send non-None value to a just-started generator\", 's', (1, 2, 3), "
                                "'closed', None, None, 'done', 'generator ignored GeneratorExit', 7]");
}

TEST_F(Generators, ThrowIntoFreshGeneratorAndYieldFromDelegates) {
    ASSERT_EQ(run("def inner():\n"
                  "    try:\n"
                  "        yield 1\n"
                  "    except KeyError:\n"
                  "        yield 'caught'\n"
                  "    return 'r'\n"
                  "def outer():\n"
                  "    v = yield from inner()\n"
                  "    yield v\n"
                  "o = outer()\n"
                  "a = (next(o), o.throw(KeyError), next(o))\n"
                  "f = inner()\n"
                  "try:\n"
                  "    f.throw(KeyError)\n"
                  "except KeyError:\n"
                  "    a += ('fresh',)\n"),
              KO_OBJ_NULL);
    // throw on o is handed down to inner, which is paused inside its try and answers 'caught'; the
    // next step ends inner, and its return value 'r' becomes v. f has not entered its try when the
    // throw arrives, so its handler cannot catch the KeyError.
    EXPECT_EQ(repr(get("a")), "(1, 'caught', 'r', 'fresh')");
}

// Hand-assembled functions: a prelude with the given frame size and no arguments, one name (the
// block name), then the bytecode.
class Assembled : public VmTest {
protected:
    // Returns what was raised, or KO_OBJ_NULL on success.
    ko_obj_t call(std::vector<uint8_t> bytecode, size_t n_state = 4, size_t n_exc = 0) {
        // The first byte packs the frame size less one above bit 2 and the exception-stack size
        // into bit 2: the defaults give 3 << 3 = 0x18, and one block makes it 0x1c. n_exc must be
        // 0 or 1, since 2 << 2 = 8 would land on the frame-size bits.
        code_.assign({static_cast<uint8_t>(((n_state - 1) << 3) | (n_exc << 2)), 0x02, 0x00});
        code_.insert(code_.end(), bytecode.begin(), bytecode.end());
        ko_module_context_t *ctx = m_new0(ko_module_context_t, 1);
        ctx->module.base.type = &ko_type_module;
        ctx->module.globals = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(ko_obj_new_dict(0)));
        // Room for one name and no constant objects, so test bytecode has to make its values with
        // opcodes that carry them, such as small(). The table must exist before entry 0 is
        // written.
        ko_module_context_alloc_tables(ctx, 1, 0);
        ctx->constants.qstr_table[0] = qstr_from_str("asm");
        // Cleared so that a call that raises does not leave the previous call's value here.
        result_ = KO_OBJ_NULL;
        const uint8_t *data = code_.data();
        ko_obj_t *out = &result_;
        // The lambda captures copies, so the return value has to go out through a pointer to
        // result_.
        return catch_raise([=] { *out = ko_call_function_0(ko_obj_new_fun_bc(nullptr, data, ctx, nullptr)); });
    }
    // The one-byte integer opcodes start at -16, hence the added 16: small(5) is the base plus 21.
    // A v below -16 would fall under the base and become another opcode.
    static uint8_t small(int v) { return static_cast<uint8_t>(KO_BC_LOAD_CONST_SMALL_INT_MULTI + 16 + v); }

    // The function is built on a pointer to these bytes, so they must stay in place while it runs.
    // The next call overwrites them.
    std::vector<uint8_t> code_;
    ko_obj_t result_ = KO_OBJ_NULL;
};

TEST_F(Assembled, ArithmeticLocalsAndJumps) {
    // a = 5 + 3; return a if True else 0
    EXPECT_EQ(call({small(5), small(3), KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_ADD, KO_BC_STORE_FAST_MULTI + 0,
                    KO_BC_LOAD_CONST_TRUE, KO_BC_POP_JUMP_IF_TRUE, 0x40 + 2, small(0), KO_BC_RETURN_VALUE,
                    KO_BC_LOAD_FAST_MULTI + 0, KO_BC_RETURN_VALUE}),
              KO_OBJ_NULL);
    // Jump operands are biased by 0x40 and count from the byte after the operand: 0x40 + 2 skips
    // small(0) and its return, landing on the load of local 0.
    EXPECT_EQ(result_, ko_obj_new_small_int(8));
    // (1, [2, 3]) with the list unpacked again and swapped: returns (3, 2)
    EXPECT_EQ(call({small(2), small(3), KO_BC_BUILD_LIST, 2, KO_BC_UNPACK_SEQUENCE, 2, KO_BC_BUILD_TUPLE, 2,
                    KO_BC_RETURN_VALUE}),
              KO_OBJ_NULL);
    // Unpacking leaves the first item on top, so the stack is 3 then 2 from the bottom up, and
    // BUILD_TUPLE takes it in that order.
    EXPECT_EQ(repr(result_), "(3, 2)");
    // a backward loop counting down: i = 3; while i: i -= 1; return i
    EXPECT_EQ(call({small(3), KO_BC_STORE_FAST_MULTI + 0, KO_BC_LOAD_FAST_MULTI + 0, KO_BC_POP_JUMP_IF_FALSE, 0x40 + 6,
                    KO_BC_LOAD_FAST_MULTI + 0, small(1), KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_SUBTRACT,
                    KO_BC_STORE_FAST_MULTI + 0, KO_BC_JUMP, 0x40 - 9, KO_BC_LOAD_FAST_MULTI + 0, KO_BC_RETURN_VALUE}),
              KO_OBJ_NULL);
    // The exit jump of +6 goes from offset 5 to the final load at 11. The backward one, 0x40 - 9,
    // goes from offset 11 to 2, the load before the test, and not to 0, which would set i to 3
    // again.
    EXPECT_EQ(result_, ko_obj_new_small_int(0));
}

TEST_F(Assembled, InvalidOpcodeEscapesTheFramesOwnHandler) {
    // try: <opcode 0x01> except: return 1
    ko_obj_t exc = call({KO_BC_SETUP_EXCEPT, 3, 0x01, KO_BC_LOAD_CONST_NONE, KO_BC_RETURN_VALUE, KO_BC_POP_TOP,
                         small(1), KO_BC_RETURN_VALUE},
                        4, 1);
    // The handler starts 3 bytes after the SETUP_EXCEPT operand, at POP_TOP. Had it caught the
    // error, the function would have returned 1 and exc would be null.
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_NotImplementedError);
    EXPECT_EQ(message_of(exc), "opcode");
}

TEST_F(Assembled, StoreMapRefusesANonDict) {
    // a list where the map should be: STORE_MAP must not treat it as a dict
    ko_obj_t exc = call({KO_BC_BUILD_LIST, 0, small(1), small(2), KO_BC_STORE_MAP, KO_BC_RETURN_VALUE});
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_TypeError);
}

TEST_F(Assembled, DerefOfASlotWithoutACellIsRefused) {
    // local 0 holds 5, not a cell: loading, storing and deleting through it must not treat it as one
    for (uint8_t op : {KO_BC_LOAD_DEREF, KO_BC_STORE_DEREF, KO_BC_DELETE_DEREF}) {
        std::vector<uint8_t> bc = {small(5), KO_BC_STORE_FAST_MULTI + 0};
        // Only the store takes a value from the stack; without this push it would find the stack
        // empty.
        if (op == KO_BC_STORE_DEREF) {
            bc.push_back(small(1));
        }
        // The 0 operand names local 0. The trailing return of None is reached only if the opcode
        // is accepted, which leaves exc null and fails the assertion.
        bc.insert(bc.end(), {op, 0, KO_BC_LOAD_CONST_NONE, KO_BC_RETURN_VALUE});
        ko_obj_t exc = call(bc);
        // The cast makes the failure message show the opcode as a number instead of a character.
        ASSERT_NE(exc, KO_OBJ_NULL) << int(op);
        EXPECT_EQ(type_of(exc), &ko_type_TypeError);
    }
}
