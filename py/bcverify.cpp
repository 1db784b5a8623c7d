// The bytecode verifier.
//
// Code is followed from every jump target with an abstract value stack: a depth, the innermost
// open block and, per slot, the kind of value it holds. Where two paths meet, their depths and
// blocks must agree and the kinds are joined. The kinds matter because the interpreter keeps words
// of its own on the value stack (iterator buffers, the null marker, the return value or jump
// destination that waits under a finally handler's marker) and trusts that only the opcodes that
// own them touch them; and because a block's handler finds the slots under the block's saved
// depth as they were when the block opened, no opcode may take or change those while it is open.
//
// The interpreter's own rules for leaving blocks are followed too: a jump out of blocks runs or
// cancels each finally block it leaves and puts its destination at the block's saved depth, a with
// block's handler hands over two slots lower, and a with block is only ever entered at its handler
// (the interpreter tells running handlers from waiting ones by their offsets), so the depth a jump
// lands at is known here.
#include "py/bcverify.h"

#include <algorithm>

#include "py/bc.h"
#include "py/bc0.h"
#include "py/malloc.h"
#include "py/scope.h"

namespace {

using byte = uint8_t;
using kind_t = uint16_t;

// What a value-stack slot holds.
enum : kind_t {
    K_OBJ,         // an object
    K_STR,         // an interned name from LOAD_CONST_STRING (keyword names of calls)
    K_NONE,        // None from LOAD_CONST_NONE
    K_EXC,         // the exception an except handler starts with
    K_NONE_EXC,    // one of the two
    K_NULL,        // the null marker of LOAD_NULL
    K_MAYBE_NULL,  // an object or the null marker: the self slot of a method load
    K_ITER0,       // the four slots of an iterator kept on the stack: raw words
    K_ITER1,
    K_ITER2,
    K_ITER3,
    K_BAD = 0x7fff,
    // | block number: what a finally or with handler starts with (None, an exception, or the
    // marker of a pending jump or return with its destination or value hidden under it).
    K_FIN = 0x8000,
};

constexpr uint32_t kNoOffset = 0xffffffffu;

inline bool is_valid(kind_t k) {
    return k <= K_NONE_EXC;
}
inline bool is_nullable(kind_t k) {
    return k <= K_MAYBE_NULL;
}
inline bool is_fin(kind_t k) {
    return (k & K_FIN) != 0;
}
inline bool is_none_exc(kind_t k) {
    return k == K_NONE || k == K_EXC || k == K_NONE_EXC;
}

kind_t join(kind_t a, kind_t b) {
    if (a == b) {
        return a;
    }
    if (is_none_exc(a) && is_none_exc(b)) {
        return K_NONE_EXC;
    }
    if (is_valid(a) && is_valid(b)) {
        return K_OBJ;
    }
    if (is_nullable(a) && is_nullable(b)) {
        return K_MAYBE_NULL;
    }
    // The end of a finally block's body falls into its handler with None.
    if (is_fin(a) && b == K_NONE) {
        return a;
    }
    if (is_fin(b) && a == K_NONE) {
        return b;
    }
    return K_BAD;
}

struct block_t {
    uint32_t handler;   // offset of the handler
    uint32_t min_with;  // lowest handler offset of the with blocks open here, this one included
    int saved;          // depth the handler starts from
    uint16_t parent;    // enclosing block number, 0 for none
    byte kind;          // the opening opcode
    byte level;         // blocks open, this one included
    bool set;
};

struct label_t {
    uint32_t offset;
    uint32_t kinds;  // first slot in the pool
    int depth;       // -1 while not reached
    uint16_t top;
    bool queued;
};

struct state_t {
    int depth;
    int n_fin;  // finally markers among the slots: each may hide one word more under it
    uint16_t top;
    kind_t *k;
};

struct walk_t {
    const byte *bc;
    uint32_t len;
    int room;  // value-stack slots below the locals
    size_t n_exc_stack;
    bool resumable;    // a generator or coroutine: only these may yield
    uint32_t *starts;  // bitmap of opcode offsets
    label_t *labels;
    size_t n_labels;
    uint32_t *setups;  // offsets of the block openers, ascending
    size_t n_setups;
    block_t *blocks;
    kind_t *pool;
    size_t pool_len, pool_alloc;
    uint32_t *work;
    size_t n_work;
};

// The byte after an opcode and its operands (all known to lie inside the bytecode).
const byte *skip_opcode(const byte *b) {
    byte op = *b++;
    if (op >= KO_BC_LOAD_CONST_STRING && op <= KO_BC_IMPORT_FROM) {
        return ko_decode_uint_skip(b);
    }
    if (op == KO_BC_MAKE_CLOSURE || op == KO_BC_MAKE_CLOSURE_DEFARGS) {
        return ko_decode_uint_skip(b) + 1;
    }
    if (op == KO_BC_BUILD_SLICE) {
        return b + 1;  // the part count is one raw byte
    }
    if (op >= KO_BC_LOAD_CONST_SMALL_INT && op <= KO_BC_CALL_METHOD_VAR_KW) {
        return ko_decode_uint_skip(b);  // a signed varint has the same extent
    }
    if (op == KO_BC_UNWIND_JUMP || (op >= KO_BC_JUMP && op <= KO_BC_FOR_ITER)) {
        b += (*b & 0x80) ? 2 : 1;
        return op == KO_BC_UNWIND_JUMP ? b + 1 : b;
    }
    return b;
}

bool has_target(byte op) {
    return op == KO_BC_UNWIND_JUMP || (op >= KO_BC_JUMP && op <= KO_BC_FOR_ITER);
}

uint32_t target_of(const walk_t *w, uint32_t off) {
    const byte *ip = w->bc + off + 1;
    byte op = w->bc[off];
    int32_t d = ko_bytecode_decode_jump(&ip, op <= KO_BC_POP_JUMP_IF_FALSE);
    return static_cast<uint32_t>((ip - w->bc) + d);
}

bool is_start(const walk_t *w, uint32_t off) {
    return off < w->len && (w->starts[off >> 5] >> (off & 31) & 1) != 0;
}

label_t *label_at(walk_t *w, uint32_t off) {
    label_t *l = std::lower_bound(w->labels, w->labels + w->n_labels, off,
                                  [](const label_t &a, uint32_t o) { return a.offset < o; });
    return l < w->labels + w->n_labels && l->offset == off ? l : nullptr;
}

size_t setup_number(const walk_t *w, uint32_t off) {
    return static_cast<size_t>(std::lower_bound(w->setups, w->setups + w->n_setups, off) - w->setups) + 1;
}

int floor_of(const walk_t *w, uint16_t top) {
    return top != 0 ? w->blocks[top - 1].saved : 0;
}

int count_fin(const kind_t *k, int n) {
    int c = 0;
    for (int i = 0; i < n; ++i) {
        c += is_fin(k[i]);
    }
    return c;
}

// Every finally marker on the stack belongs to a block that is still open.
bool fins_open(const walk_t *w, const state_t &s) {
    for (int i = 0; i < s.depth; ++i) {
        if (!is_fin(s.k[i])) {
            continue;
        }
        uint16_t want = s.k[i] & ~K_FIN;
        uint16_t t = s.top;
        while (t != 0 && t != want) {
            t = w->blocks[t - 1].parent;
        }
        if (t == 0) {
            return false;
        }
    }
    return true;
}

// Merges the state into the label at off (which must be one).
bool reach(walk_t *w, uint32_t off, const state_t &s) {
    label_t *l = label_at(w, off);
    if (l == nullptr || s.depth < floor_of(w, s.top) || s.depth + s.n_fin > w->room || !fins_open(w, s)) {
        return false;
    }
    bool changed = false;
    if (l->depth < 0) {
        if (w->pool_len + static_cast<size_t>(s.depth) > w->pool_alloc) {
            size_t n = std::max(w->pool_alloc * 2, w->pool_len + static_cast<size_t>(s.depth));
            w->pool = m_renew(kind_t, w->pool, w->pool_alloc, n);
            w->pool_alloc = n;
        }
        l->kinds = static_cast<uint32_t>(w->pool_len);
        w->pool_len += static_cast<size_t>(s.depth);
        for (int i = 0; i < s.depth; ++i) {
            w->pool[l->kinds + i] = s.k[i];
        }
        l->depth = s.depth;
        l->top = s.top;
        changed = true;
    } else {
        if (l->depth != s.depth || l->top != s.top) {
            return false;
        }
        kind_t *k = w->pool + l->kinds;
        for (int i = 0; i < s.depth; ++i) {
            kind_t j = join(k[i], s.k[i]);
            if (j == K_BAD) {
                return false;
            }
            changed |= j != k[i];
            k[i] = j;
        }
    }
    if (changed && !l->queued) {
        l->queued = true;
        w->work[w->n_work++] = static_cast<uint32_t>(l - w->labels);
    }
    return true;
}

// One opcode on the straight line and the abstract stack it works on. The checks every opcode
// makes are forced inline: the verifier runs at every load.
struct step_t {
    walk_t *w;
    state_t &s;
    const block_t *tb;  // the innermost block open as the opcode starts, null for none
    const byte *operand;
    uint32_t o;     // offset of the opcode
    uint32_t next;  // the byte after its operands
    uint32_t cont;  // where the straight line goes on; kNoOffset when it does not
    byte op;

    kind_t &kind(int i) const { return s.k[s.depth - 1 - i]; }
    [[gnu::always_inline]] bool takes(int n) const { return n <= s.depth && s.depth - n >= floor_of(w, s.top); }
    bool drop(int n) {  // true, to end a chain of checks
        s.depth -= n;
        return true;
    }
    [[gnu::always_inline]] bool pop_valid(size_t n) {
        if (n > static_cast<size_t>(s.depth) || !takes(static_cast<int>(n))) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            if (!is_valid(kind(static_cast<int>(i)))) {
                return false;
            }
        }
        s.depth -= static_cast<int>(n);
        return true;
    }
    // The defaults of a function being made, positional then keyword: each may be null.
    bool pop_defaults() { return takes(2) && is_nullable(kind(0)) && is_nullable(kind(1)) && drop(2); }
    [[gnu::always_inline]] bool push(kind_t k) {
        if (s.depth + 1 + s.n_fin + (is_fin(k) ? 1 : 0) > w->room) {
            return false;
        }
        s.k[s.depth++] = k;
        s.n_fin += is_fin(k);
        return true;
    }
    bool push_n(size_t n) {
        if (n > static_cast<size_t>(w->room)) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            if (!push(K_OBJ)) {
                return false;
            }
        }
        return true;
    }
    size_t uint_operand() const {
        const byte *p = operand;
        return ko_decode_uint(&p);
    }
    [[gnu::always_inline]] bool jump() const { return reach(w, target_of(w, o), s); }
};

inline void load_label(const walk_t *w, const label_t *from, state_t &s) {
    s.depth = from->depth;
    s.top = from->top;
    for (int i = 0; i < s.depth; ++i) {
        s.k[i] = w->pool[from->kinds + i];
    }
    s.n_fin = count_fin(s.k, s.depth);
}

// A with block's handler runs only from its own offset: everywhere inside the block the
// interpreter must see the handler as still ahead.
inline bool with_handlers_ahead(const step_t &c) {
    const block_t *tb = c.tb;
    if (c.op == KO_BC_WITH_CLEANUP && tb != nullptr && tb->kind == KO_BC_SETUP_WITH && tb->handler == c.o) {
        uint32_t pmw = tb->parent != 0 ? c.w->blocks[tb->parent - 1].min_with : kNoOffset;
        return pmw >= c.o + 2;
    }
    return tb == nullptr || tb->min_with >= c.next;
}

inline bool step_make_closure(step_t &c) {
    const byte *p = ko_decode_uint_skip(c.operand);  // the count of closed-over values
    return c.pop_valid(*p) && (c.op != KO_BC_MAKE_CLOSURE_DEFARGS || c.pop_defaults()) && c.push(K_OBJ);
}

inline bool step_store_comp(step_t &c) {
    size_t u = c.uint_operand();
    size_t items = (u & 3) == 1 ? 2 : 1;
    size_t below = u >> 2;  // the collection, counted down from the top item
    if (!(below >= items && below < static_cast<size_t>(c.s.depth) && is_valid(c.kind(static_cast<int>(below))))) {
        return false;
    }
    // Counted in words: a finally marker on the way may hide one more.
    for (size_t i = 0; i < below; ++i) {
        if (is_fin(c.kind(static_cast<int>(i)))) {
            return false;
        }
    }
    return c.pop_valid(items);
}

inline bool step_call(step_t &c) {
    size_t u = c.uint_operand();
    size_t n_pos = u & 0xff, n_kw = (u >> 8) & 0xff;
    bool method = c.op == KO_BC_CALL_METHOD || c.op == KO_BC_CALL_METHOD_VAR_KW;
    bool var = c.op == KO_BC_CALL_FUNCTION_VAR_KW || c.op == KO_BC_CALL_METHOD_VAR_KW;
    size_t n = 1 + (method ? 1 : 0) + n_pos + 2 * n_kw + (var ? 1 : 0);
    if (!(n <= static_cast<size_t>(c.s.depth) && c.takes(static_cast<int>(n)))) {
        return false;
    }
    const kind_t *a = c.s.k + c.s.depth - n;
    size_t i = 0;
    bool ok = is_valid(a[i++]);
    if (method) {
        ok = ok && is_nullable(a[i++]);
    }
    for (size_t j = 0; ok && j < n_pos; ++j) {
        ok = is_valid(a[i++]);
    }
    for (size_t j = 0; ok && j < n_kw; ++j, i += 2) {
        // A name, or (star calls) null for a mapping to expand.
        ok = (a[i] == K_STR || (var && a[i] == K_NULL)) && is_valid(a[i + 1]);
    }
    if (ok && var) {
        ok = is_valid(a[i]);
    }
    c.s.depth -= static_cast<int>(n);
    return ok && c.push(K_OBJ);
}

inline bool step_dup_top_two(step_t &c) {
    if (!(c.s.depth >= 2 && is_nullable(c.kind(0)) && is_nullable(c.kind(1)))) {
        return false;
    }
    kind_t k1 = c.kind(1), k0 = c.kind(0);
    return c.push(k1) && c.push(k0);
}

// The top slot goes under the n - 1 below it, which move up.
inline bool step_rotate(step_t &c, int n) {
    if (!c.takes(n)) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        if (!is_nullable(c.kind(i))) {
            return false;
        }
    }
    kind_t t = c.kind(0);
    for (int i = 0; i + 1 < n; ++i) {
        c.kind(i) = c.kind(i + 1);
    }
    c.kind(n - 1) = t;
    return true;
}

// The loop's end is reached without the iterator, the body with the next item on top of it.
inline bool step_for_iter(step_t &c) {
    // An iterator buffer, or null and an iterator object.
    bool ok = c.s.depth >= 4 &&
              ((c.kind(3) == K_ITER0 && c.kind(2) == K_ITER1 && c.kind(1) == K_ITER2 && c.kind(0) == K_ITER3) ||
               (c.kind(3) == K_NULL && is_valid(c.kind(2)) && is_nullable(c.kind(1)) && is_nullable(c.kind(0))));
    if (!ok) {
        return false;
    }
    c.s.depth -= 4;
    ok = c.jump();
    c.s.depth += 4;
    return ok && c.push(K_OBJ);
}

// Records the block an opener starts, or checks it against what an earlier path recorded.
inline bool open_block(const step_t &c, block_t &blk, size_t level, int saved) {
    if (blk.set) {
        return blk.parent == c.s.top && blk.saved == saved;
    }
    blk.handler = target_of(c.w, c.o);
    uint32_t pmw = c.tb != nullptr ? c.tb->min_with : kNoOffset;
    blk.min_with = c.op == KO_BC_SETUP_WITH ? std::min(pmw, blk.handler) : pmw;
    blk.saved = saved;
    blk.parent = c.s.top;
    blk.kind = c.op;
    blk.level = static_cast<byte>(level);
    blk.set = true;
    return true;
}

// The handler is reached with what it starts with on the stack, then the body goes on.
inline bool step_setup(step_t &c) {
    state_t &s = c.s;
    bool with = c.op == KO_BC_SETUP_WITH;
    size_t num = setup_number(c.w, c.o);
    block_t &blk = c.w->blocks[num - 1];
    size_t level = (c.tb != nullptr ? c.tb->level : 0) + 1u;
    int saved = with ? s.depth + 1 : s.depth;
    // A with block turns the manager into __exit__ and its self, then keeps them.
    if (level > c.w->n_exc_stack || (with && !(s.depth >= 1 && is_valid(c.kind(0)) && c.takes(1))) ||
        (c.op != KO_BC_SETUP_EXCEPT && saved + (with ? 3 : 2) + s.n_fin > c.w->room) ||
        !open_block(c, blk, level, saved)) {
        return false;
    }
    if (with) {
        c.kind(0) = K_OBJ;
        s.k[s.depth++] = K_MAYBE_NULL;
    }
    s.top = static_cast<uint16_t>(num);
    bool ok = c.push(c.op == KO_BC_SETUP_EXCEPT ? kind_t{K_EXC} : static_cast<kind_t>(K_FIN | num)) &&
              reach(c.w, blk.handler, s);
    s.n_fin -= is_fin(c.kind(0));
    s.depth -= 1;
    return ok && (!with || c.push(K_OBJ));  // what __enter__ gave
}

inline bool step_pop_except_jump(step_t &c) {
    c.cont = kNoOffset;
    if (c.tb == nullptr) {
        return false;
    }
    c.s.top = c.tb->parent;
    return c.jump();
}

inline bool step_end_finally(step_t &c) {
    state_t &s = c.s;
    if (c.tb == nullptr || s.depth < 1) {
        return false;
    }
    kind_t k = c.kind(0);
    bool ok = is_none_exc(k) || (k == (K_FIN | s.top) && c.tb->kind != KO_BC_SETUP_WITH);
    s.n_fin -= is_fin(k);
    s.depth -= 1;
    s.top = c.tb->parent;
    if (k == K_EXC) {
        c.cont = kNoOffset;  // re-raises: an except handler no clause took
    }
    return ok;
}

// With __exit__ and its self under the handler's value; the END_FINALLY that must follow is
// taken with it.
inline bool step_with_cleanup(step_t &c) {
    state_t &s = c.s;
    const block_t *tb = c.tb;
    if (!(tb != nullptr && tb->kind == KO_BC_SETUP_WITH && s.depth == tb->saved + 1 &&
          (c.kind(0) == K_NONE || c.kind(0) == (K_FIN | s.top)) && is_nullable(c.kind(1)) && is_valid(c.kind(2)) &&
          c.next + 1 < c.w->len && c.w->bc[c.next] == KO_BC_END_FINALLY)) {
        return false;
    }
    s.n_fin -= is_fin(c.kind(0));
    s.depth -= 3;
    s.top = tb->parent;
    c.cont = c.next + 1;
    return true;
}

// The destination and the count go on the stack first; each finally block left puts the
// destination at its saved depth, a with block two slots lower.
inline bool step_unwind_jump(step_t &c) {
    state_t &s = c.s;
    c.cont = kNoOffset;
    byte count = c.w->bc[c.next - 1];  // after the offset
    if (s.depth + 2 + s.n_fin > c.w->room) {
        return false;
    }
    int cur = s.depth;
    uint16_t t = s.top;
    for (unsigned i = 0; i < (count & KO_BC_UNWIND_DEPTH_MAX); ++i) {
        if (t == 0) {
            return false;
        }
        const block_t &x = c.w->blocks[t - 1];
        if (x.kind == KO_BC_SETUP_FINALLY) {
            cur = x.saved;
        } else if (x.kind == KO_BC_SETUP_WITH) {
            cur = x.saved - 2;
        }
        t = x.parent;
    }
    if (count & KO_BC_UNWIND_FOR_ITER) {
        if (cur < 4) {
            return false;
        }
        for (int i = cur - 4; i < cur; ++i) {
            if (is_fin(s.k[i])) {
                return false;
            }
        }
        cur -= 4;
    }
    s.depth = cur;
    s.top = t;
    s.n_fin = count_fin(s.k, cur);
    return c.jump();
}

// What the opcode takes from the stack and gives to it, and where it sends control; false when it
// does not fit the stack.
inline bool step_opcode(step_t &c) {
    byte op = c.op;
    state_t &s = c.s;
    if (op >= KO_BC_LOAD_CONST_SMALL_INT_MULTI && op < KO_BC_LOAD_FAST_MULTI + 16) {
        return c.push(K_OBJ);
    }
    if (op >= KO_BC_STORE_FAST_MULTI && op < KO_BC_STORE_FAST_MULTI + 16) {
        return c.pop_valid(1);
    }
    if (op >= KO_BC_UNARY_OP_MULTI && op < KO_BC_UNARY_OP_MULTI + 4) {
        return c.pop_valid(1) && c.push(K_OBJ);
    }
    if (op >= KO_BC_BINARY_OP_MULTI && op < KO_BC_BINARY_OP_MULTI + 35) {
        return c.pop_valid(2) && c.push(K_OBJ);
    }
    switch (op) {
        case KO_BC_LOAD_CONST_STRING: return c.push(K_STR);
        case KO_BC_LOAD_CONST_NONE: return c.push(K_NONE);
        case KO_BC_LOAD_NULL: return c.push(K_NULL);
        case KO_BC_LOAD_NAME:
        case KO_BC_LOAD_GLOBAL:
        case KO_BC_LOAD_CONST_SMALL_INT:
        case KO_BC_LOAD_CONST_OBJ:
        case KO_BC_LOAD_FAST_N:
        case KO_BC_LOAD_DEREF:
        case KO_BC_BUILD_MAP:
        case KO_BC_MAKE_FUNCTION:
        case KO_BC_LOAD_CONST_FALSE:
        case KO_BC_LOAD_CONST_TRUE:
        case KO_BC_LOAD_BUILD_CLASS: return c.push(K_OBJ);
        case KO_BC_LOAD_ATTR:
        case KO_BC_GET_ITER: return c.pop_valid(1) && c.push(K_OBJ);
        case KO_BC_YIELD_VALUE: return c.w->resumable && c.pop_valid(1) && c.push(K_OBJ);
        case KO_BC_LOAD_METHOD: return c.pop_valid(1) && c.push(K_OBJ) && c.push(K_MAYBE_NULL);
        case KO_BC_LOAD_SUPER_METHOD: return c.pop_valid(3) && c.push(K_OBJ) && c.push(K_MAYBE_NULL);
        case KO_BC_STORE_NAME:
        case KO_BC_STORE_GLOBAL:
        case KO_BC_STORE_FAST_N:
        case KO_BC_STORE_DEREF:
        case KO_BC_IMPORT_STAR: return c.pop_valid(1);
        case KO_BC_DELETE_NAME:
        case KO_BC_DELETE_GLOBAL:
        case KO_BC_DELETE_FAST:
        case KO_BC_DELETE_DEREF: return true;
        case KO_BC_POP_TOP: return c.takes(1) && !is_fin(c.kind(0)) && c.drop(1);
        case KO_BC_STORE_ATTR:  // a null value deletes
            return c.takes(2) && is_valid(c.kind(0)) && is_nullable(c.kind(1)) && c.drop(2);
        case KO_BC_STORE_SUBSCR:  // index, base, then the value or null
            return c.takes(3) && is_valid(c.kind(0)) && is_valid(c.kind(1)) && is_nullable(c.kind(2)) && c.drop(3);
        case KO_BC_YIELD_FROM: return c.w->resumable && c.pop_valid(2) && c.push(K_OBJ);
        case KO_BC_IMPORT_NAME:
        case KO_BC_LOAD_SUBSCR: return c.pop_valid(2) && c.push(K_OBJ);
        case KO_BC_IMPORT_FROM: return s.depth >= 1 && is_valid(c.kind(0)) && c.push(K_OBJ);
        case KO_BC_MAKE_FUNCTION_DEFARGS: return c.pop_defaults() && c.push(K_OBJ);
        case KO_BC_MAKE_CLOSURE:
        case KO_BC_MAKE_CLOSURE_DEFARGS: return step_make_closure(c);
        case KO_BC_BUILD_TUPLE:
        case KO_BC_BUILD_LIST:
        case KO_BC_BUILD_SET: return c.pop_valid(c.uint_operand()) && c.push(K_OBJ);
        case KO_BC_BUILD_SLICE: return (*c.operand == 2 || *c.operand == 3) && c.pop_valid(*c.operand) && c.push(K_OBJ);
        case KO_BC_STORE_COMP: return step_store_comp(c);
        case KO_BC_UNPACK_SEQUENCE: return c.pop_valid(1) && c.push_n(c.uint_operand());
        case KO_BC_UNPACK_EX: {
            size_t u = c.uint_operand();
            return c.pop_valid(1) && c.push_n((u & 0xff) + ((u >> 8) & 0xff) + 1);
        }
        case KO_BC_CALL_FUNCTION:
        case KO_BC_CALL_FUNCTION_VAR_KW:
        case KO_BC_CALL_METHOD:
        case KO_BC_CALL_METHOD_VAR_KW: return step_call(c);
        case KO_BC_DUP_TOP: return s.depth >= 1 && is_nullable(c.kind(0)) && c.push(c.kind(0));
        case KO_BC_DUP_TOP_TWO: return step_dup_top_two(c);
        case KO_BC_ROT_TWO: return step_rotate(c, 2);
        case KO_BC_ROT_THREE: return step_rotate(c, 3);
        case KO_BC_GET_ITER_STACK:
            return c.pop_valid(1) && c.push(K_ITER0) && c.push(K_ITER1) && c.push(K_ITER2) && c.push(K_ITER3);
        case KO_BC_STORE_MAP: return c.pop_valid(3) && c.push(K_OBJ);
        case KO_BC_RETURN_VALUE:
        case KO_BC_RAISE_OBJ: c.cont = kNoOffset; return s.depth >= 1 && is_valid(c.kind(0));
        case KO_BC_RAISE_LAST: c.cont = kNoOffset; return true;
        case KO_BC_RAISE_FROM: c.cont = kNoOffset; return s.depth >= 2 && is_valid(c.kind(0)) && is_valid(c.kind(1));
        case KO_BC_JUMP: c.cont = kNoOffset; return c.jump();
        case KO_BC_POP_JUMP_IF_TRUE:
        case KO_BC_POP_JUMP_IF_FALSE: return c.pop_valid(1) && c.jump();
        case KO_BC_JUMP_IF_TRUE_OR_POP:
        case KO_BC_JUMP_IF_FALSE_OR_POP: return s.depth >= 1 && is_valid(c.kind(0)) && c.jump() && c.pop_valid(1);
        case KO_BC_FOR_ITER: return step_for_iter(c);
        case KO_BC_SETUP_EXCEPT:
        case KO_BC_SETUP_FINALLY:
        case KO_BC_SETUP_WITH: return step_setup(c);
        case KO_BC_POP_EXCEPT_JUMP: return step_pop_except_jump(c);
        case KO_BC_END_FINALLY: return step_end_finally(c);
        case KO_BC_WITH_CLEANUP: return step_with_cleanup(c);
        case KO_BC_UNWIND_JUMP: return step_unwind_jump(c);
        default: return false;
    }
}

// Follows the code from a label until control leaves the straight line.
bool walk_from(walk_t *w, const label_t *from, state_t &s) {
    load_label(w, from, s);
    for (uint32_t o = from->offset;;) {
        const byte *b = w->bc + o;
        uint32_t next = static_cast<uint32_t>(skip_opcode(b) - w->bc);
        step_t c = {w, s, s.top != 0 ? &w->blocks[s.top - 1] : nullptr, b + 1, o, next, next, *b};
        if (!with_handlers_ahead(c) || !step_opcode(c)) {
            return false;
        }
        if (c.cont == kNoOffset) {
            return true;
        }
        if (c.cont >= w->len || !is_start(w, c.cont)) {
            return false;  // falls off the end, or into the middle of an opcode
        }
        if (label_at(w, c.cont) != nullptr) {
            return reach(w, c.cont, s);
        }
        if (s.depth < floor_of(w, s.top) || !fins_open(w, s)) {
            return false;
        }
        o = c.cont;
    }
}

}  // namespace

bool ko_bytecode_verify(const uint8_t *fun_data, size_t fun_len) {
    ko_bytecode_prelude_t prelude;
    ko_bytecode_decode_prelude(fun_data, &prelude);
    const byte *bc = prelude.bytecode;
    size_t len = static_cast<size_t>(fun_data + fun_len - bc);
    const ko_bytecode_prelude_sig_t &sig = prelude.sig;
    if (len == 0 || len >= 0x7fffffff || sig.n_state > 0x7fff) {
        return false;
    }

    // One pass in order: opcode offsets, the locals in use, the targets and the block openers.
    size_t n_locals = sig.n_pos_args + sig.n_kwonly_args + ((sig.scope_flags & KO_SCOPE_FLAG_VARARGS) ? 1 : 0) +
                      ((sig.scope_flags & KO_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    for (const byte *c = prelude.cell_info; c < bc; ++c) {
        n_locals = std::max(n_locals, static_cast<size_t>(*c) + 1);
    }
    size_t n_words = len / 32 + 1;
    uint32_t *starts = m_new0(uint32_t, n_words);
    size_t n_targets = 1, n_setups = 0;
    for (size_t o = 0; o < len;) {
        starts[o >> 5] |= 1u << (o & 31);
        byte op = bc[o];
        const byte *p = bc + o + 1;
        if (op >= KO_BC_LOAD_FAST_N && op <= KO_BC_DELETE_DEREF) {
            n_locals = std::max(n_locals, ko_decode_uint(&p) + 1);
        } else if (op >= KO_BC_LOAD_FAST_MULTI && op < KO_BC_UNARY_OP_MULTI) {
            n_locals = std::max(n_locals, static_cast<size_t>(op & 0x0f) + 1);
        }
        n_targets += has_target(op);
        n_setups += op == KO_BC_SETUP_EXCEPT || op == KO_BC_SETUP_FINALLY || op == KO_BC_SETUP_WITH;
        o = static_cast<size_t>(skip_opcode(bc + o) - bc);
    }
    if (n_locals > sig.n_state || n_setups >= K_FIN - 1) {
        m_del(uint32_t, starts, n_words);
        return false;
    }

    walk_t w;
    w.bc = bc;
    w.len = static_cast<uint32_t>(len);
    w.room = static_cast<int>(sig.n_state - n_locals);
    w.n_exc_stack = sig.n_exc_stack;
    w.resumable = (sig.scope_flags & (KO_SCOPE_FLAG_GENERATOR | KO_SCOPE_FLAG_ASYNC)) != 0;
    w.starts = starts;
    w.labels = m_new(label_t, n_targets);
    w.setups = m_new(uint32_t, n_setups + 1);
    w.blocks = m_new0(block_t, n_setups + 1);
    w.work = m_new(uint32_t, n_targets);
    w.pool_alloc = 64;
    w.pool = m_new(kind_t, w.pool_alloc);
    w.pool_len = 0;
    w.n_work = 0;
    w.n_setups = 0;
    w.n_labels = 0;
    w.labels[w.n_labels++].offset = 0;
    for (uint32_t o = 0; o < len; o = static_cast<uint32_t>(skip_opcode(bc + o) - bc)) {
        byte op = bc[o];
        if (has_target(op)) {
            w.labels[w.n_labels++].offset = target_of(&w, o);
        }
        if (op == KO_BC_SETUP_EXCEPT || op == KO_BC_SETUP_FINALLY || op == KO_BC_SETUP_WITH) {
            w.setups[w.n_setups++] = o;
        }
    }
    std::sort(w.labels, w.labels + w.n_labels, [](const label_t &a, const label_t &b) { return a.offset < b.offset; });
    size_t n = 0;
    bool ok = true;
    for (size_t i = 0; i < w.n_labels; ++i) {
        if (n == 0 || w.labels[n - 1].offset != w.labels[i].offset) {
            w.labels[n] = {w.labels[i].offset, 0, -1, 0, false};
            ok = ok && is_start(&w, w.labels[n].offset);
            ++n;
        }
    }
    w.n_labels = n;

    kind_t *scratch = m_new(kind_t, sig.n_state + 1);
    state_t s = {0, 0, 0, scratch};
    ok = ok && reach(&w, 0, s);
    while (ok && w.n_work > 0) {
        label_t *l = &w.labels[w.work[--w.n_work]];
        l->queued = false;
        ok = walk_from(&w, l, s);
    }

    m_del(kind_t, scratch, sig.n_state + 1);
    m_del(kind_t, w.pool, w.pool_alloc);
    m_del(uint32_t, w.work, n_targets);
    m_del(block_t, w.blocks, n_setups + 1);
    m_del(uint32_t, w.setups, n_setups + 1);
    m_del(label_t, w.labels, n_targets);
    m_del(uint32_t, starts, n_words);
    return ok;
}
