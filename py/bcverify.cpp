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

inline bool is_valid(kind_t k) { return k <= K_NONE_EXC; }
inline bool is_nullable(kind_t k) { return k <= K_MAYBE_NULL; }
inline bool is_fin(kind_t k) { return (k & K_FIN) != 0; }
inline bool is_none_exc(kind_t k) { return k == K_NONE || k == K_EXC || k == K_NONE_EXC; }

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

// Follows the code from a label until control leaves the straight line.
bool walk_from(walk_t *w, const label_t *from, state_t &s) {
    s.depth = from->depth;
    s.top = from->top;
    for (int i = 0; i < s.depth; ++i) {
        s.k[i] = w->pool[from->kinds + i];
    }
    s.n_fin = count_fin(s.k, s.depth);
    uint32_t o = from->offset;

    auto kind = [&](int i) -> kind_t & { return s.k[s.depth - 1 - i]; };
    auto takes = [&](int n) { return n <= s.depth && s.depth - n >= floor_of(w, s.top); };
    auto pop_valid = [&](size_t n) {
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
    };
    auto push = [&](kind_t k) {
        if (s.depth + 1 + s.n_fin + (is_fin(k) ? 1 : 0) > w->room) {
            return false;
        }
        s.k[s.depth++] = k;
        s.n_fin += is_fin(k);
        return true;
    };
    auto push_n = [&](size_t n) {
        if (n > static_cast<size_t>(w->room)) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            if (!push(K_OBJ)) {
                return false;
            }
        }
        return true;
    };

    for (;;) {
        const byte *b = w->bc + o;
        byte op = *b;
        uint32_t next = static_cast<uint32_t>(skip_opcode(b) - w->bc);
        uint32_t cont = next;  // where the straight line goes on; kNoOffset when it does not
        const byte *operand = b + 1;

        // A with block's handler runs only from its own offset: everywhere inside the block the
        // interpreter must see the handler as still ahead.
        const block_t *tb = s.top != 0 ? &w->blocks[s.top - 1] : nullptr;
        if (op == KO_BC_WITH_CLEANUP && tb != nullptr && tb->kind == KO_BC_SETUP_WITH && tb->handler == o) {
            uint32_t pmw = tb->parent != 0 ? w->blocks[tb->parent - 1].min_with : kNoOffset;
            if (pmw < o + 2) {
                return false;
            }
        } else if (tb != nullptr && tb->min_with < next) {
            return false;
        }

        bool ok = true;
        if (op >= KO_BC_LOAD_CONST_SMALL_INT_MULTI && op < KO_BC_LOAD_FAST_MULTI + 16) {
            ok = push(K_OBJ);
        } else if (op >= KO_BC_STORE_FAST_MULTI && op < KO_BC_STORE_FAST_MULTI + 16) {
            ok = pop_valid(1);
        } else if (op >= KO_BC_UNARY_OP_MULTI && op < KO_BC_UNARY_OP_MULTI + 4) {
            ok = pop_valid(1) && push(K_OBJ);
        } else if (op >= KO_BC_BINARY_OP_MULTI && op < KO_BC_BINARY_OP_MULTI + 35) {
            ok = pop_valid(2) && push(K_OBJ);
        } else {
            switch (op) {
                case KO_BC_LOAD_CONST_STRING:
                    ok = push(K_STR);
                    break;
                case KO_BC_LOAD_CONST_NONE:
                    ok = push(K_NONE);
                    break;
                case KO_BC_LOAD_NULL:
                    ok = push(K_NULL);
                    break;
                case KO_BC_LOAD_NAME: case KO_BC_LOAD_GLOBAL: case KO_BC_LOAD_CONST_SMALL_INT:
                case KO_BC_LOAD_CONST_OBJ: case KO_BC_LOAD_FAST_N: case KO_BC_LOAD_DEREF: case KO_BC_BUILD_MAP:
                case KO_BC_MAKE_FUNCTION: case KO_BC_LOAD_CONST_FALSE: case KO_BC_LOAD_CONST_TRUE:
                case KO_BC_LOAD_BUILD_CLASS:
                    ok = push(K_OBJ);
                    break;
                case KO_BC_LOAD_ATTR: case KO_BC_GET_ITER:
                    ok = pop_valid(1) && push(K_OBJ);
                    break;
                case KO_BC_YIELD_VALUE:
                    ok = w->resumable && pop_valid(1) && push(K_OBJ);
                    break;
                case KO_BC_LOAD_METHOD:
                    ok = pop_valid(1) && push(K_OBJ) && push(K_MAYBE_NULL);
                    break;
                case KO_BC_LOAD_SUPER_METHOD:
                    ok = pop_valid(3) && push(K_OBJ) && push(K_MAYBE_NULL);
                    break;
                case KO_BC_STORE_NAME: case KO_BC_STORE_GLOBAL: case KO_BC_STORE_FAST_N: case KO_BC_STORE_DEREF:
                case KO_BC_IMPORT_STAR:
                    ok = pop_valid(1);
                    break;
                case KO_BC_DELETE_NAME: case KO_BC_DELETE_GLOBAL: case KO_BC_DELETE_FAST: case KO_BC_DELETE_DEREF:
                    break;
                case KO_BC_POP_TOP:
                    ok = takes(1) && !is_fin(kind(0));
                    if (ok) {
                        s.depth -= 1;
                    }
                    break;
                case KO_BC_STORE_ATTR:  // a null value deletes
                    ok = takes(2) && is_valid(kind(0)) && is_nullable(kind(1));
                    s.depth -= 2;
                    break;
                case KO_BC_STORE_SUBSCR:  // index, base, then the value or null
                    ok = takes(3) && is_valid(kind(0)) && is_valid(kind(1)) && is_nullable(kind(2));
                    s.depth -= 3;
                    break;
                case KO_BC_IMPORT_NAME: case KO_BC_YIELD_FROM: case KO_BC_LOAD_SUBSCR:
                    ok = (op != KO_BC_YIELD_FROM || w->resumable) && pop_valid(2) && push(K_OBJ);
                    break;
                case KO_BC_IMPORT_FROM:
                    ok = s.depth >= 1 && is_valid(kind(0)) && push(K_OBJ);
                    break;
                case KO_BC_MAKE_FUNCTION_DEFARGS:
                    ok = takes(2) && is_nullable(kind(0)) && is_nullable(kind(1));
                    s.depth -= 2;
                    ok = ok && push(K_OBJ);
                    break;
                case KO_BC_MAKE_CLOSURE: case KO_BC_MAKE_CLOSURE_DEFARGS: {
                    const byte *p = ko_decode_uint_skip(operand);
                    ok = pop_valid(*p);
                    if (ok && op == KO_BC_MAKE_CLOSURE_DEFARGS) {
                        ok = takes(2) && is_nullable(kind(0)) && is_nullable(kind(1));
                        s.depth -= 2;
                    }
                    ok = ok && push(K_OBJ);
                    break;
                }
                case KO_BC_BUILD_TUPLE: case KO_BC_BUILD_LIST: case KO_BC_BUILD_SET: {
                    const byte *p = operand;
                    ok = pop_valid(ko_decode_uint(&p)) && push(K_OBJ);
                    break;
                }
                case KO_BC_BUILD_SLICE:
                    ok = (*operand == 2 || *operand == 3) && pop_valid(*operand) && push(K_OBJ);
                    break;
                case KO_BC_STORE_COMP: {
                    const byte *p = operand;
                    size_t u = ko_decode_uint(&p);
                    size_t items = (u & 3) == 1 ? 2 : 1;
                    size_t below = u >> 2;  // the collection, counted down from the top item
                    ok = below >= items && below < static_cast<size_t>(s.depth) &&
                         is_valid(kind(static_cast<int>(below)));
                    // Counted in words: a finally marker on the way may hide one more.
                    for (size_t i = 0; ok && i < below; ++i) {
                        ok = !is_fin(kind(static_cast<int>(i)));
                    }
                    ok = ok && pop_valid(items);
                    break;
                }
                case KO_BC_UNPACK_SEQUENCE: {
                    const byte *p = operand;
                    ok = pop_valid(1) && push_n(ko_decode_uint(&p));
                    break;
                }
                case KO_BC_UNPACK_EX: {
                    const byte *p = operand;
                    size_t u = ko_decode_uint(&p);
                    ok = pop_valid(1) && push_n((u & 0xff) + ((u >> 8) & 0xff) + 1);
                    break;
                }
                case KO_BC_CALL_FUNCTION: case KO_BC_CALL_FUNCTION_VAR_KW: case KO_BC_CALL_METHOD:
                case KO_BC_CALL_METHOD_VAR_KW: {
                    const byte *p = operand;
                    size_t u = ko_decode_uint(&p);
                    size_t n_pos = u & 0xff, n_kw = (u >> 8) & 0xff;
                    bool method = op == KO_BC_CALL_METHOD || op == KO_BC_CALL_METHOD_VAR_KW;
                    bool var = op == KO_BC_CALL_FUNCTION_VAR_KW || op == KO_BC_CALL_METHOD_VAR_KW;
                    size_t n = 1 + (method ? 1 : 0) + n_pos + 2 * n_kw + (var ? 1 : 0);
                    ok = n <= static_cast<size_t>(s.depth) && takes(static_cast<int>(n));
                    if (ok) {
                        const kind_t *a = s.k + s.depth - n;
                        size_t i = 0;
                        ok = is_valid(a[i++]);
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
                        s.depth -= static_cast<int>(n);
                        ok = ok && push(K_OBJ);
                    }
                    break;
                }
                case KO_BC_DUP_TOP:
                    ok = s.depth >= 1 && is_nullable(kind(0)) && push(kind(0));
                    break;
                case KO_BC_DUP_TOP_TWO: {
                    ok = s.depth >= 2 && is_nullable(kind(0)) && is_nullable(kind(1));
                    kind_t k1 = ok ? kind(1) : kind_t{K_OBJ}, k0 = ok ? kind(0) : kind_t{K_OBJ};
                    ok = ok && push(k1) && push(k0);
                    break;
                }
                case KO_BC_ROT_TWO:
                    ok = takes(2) && is_nullable(kind(0)) && is_nullable(kind(1));
                    if (ok) {
                        std::swap(kind(0), kind(1));
                    }
                    break;
                case KO_BC_ROT_THREE:
                    ok = takes(3) && is_nullable(kind(0)) && is_nullable(kind(1)) && is_nullable(kind(2));
                    if (ok) {
                        kind_t t = kind(0);
                        kind(0) = kind(1);
                        kind(1) = kind(2);
                        kind(2) = t;
                    }
                    break;
                case KO_BC_GET_ITER_STACK:
                    ok = pop_valid(1) && push(K_ITER0) && push(K_ITER1) && push(K_ITER2) && push(K_ITER3);
                    break;
                case KO_BC_STORE_MAP:
                    ok = pop_valid(3) && push(K_OBJ);
                    break;
                case KO_BC_RETURN_VALUE:
                    ok = s.depth >= 1 && is_valid(kind(0));
                    cont = kNoOffset;
                    break;
                case KO_BC_RAISE_LAST:
                    cont = kNoOffset;
                    break;
                case KO_BC_RAISE_OBJ:
                    ok = s.depth >= 1 && is_valid(kind(0));
                    cont = kNoOffset;
                    break;
                case KO_BC_RAISE_FROM:
                    ok = s.depth >= 2 && is_valid(kind(0)) && is_valid(kind(1));
                    cont = kNoOffset;
                    break;
                case KO_BC_JUMP:
                    ok = reach(w, target_of(w, o), s);
                    cont = kNoOffset;
                    break;
                case KO_BC_POP_JUMP_IF_TRUE: case KO_BC_POP_JUMP_IF_FALSE:
                    ok = pop_valid(1) && reach(w, target_of(w, o), s);
                    break;
                case KO_BC_JUMP_IF_TRUE_OR_POP: case KO_BC_JUMP_IF_FALSE_OR_POP:
                    ok = s.depth >= 1 && is_valid(kind(0)) && reach(w, target_of(w, o), s) && pop_valid(1);
                    break;
                case KO_BC_FOR_ITER: {
                    // An iterator buffer, or null and an iterator object.
                    ok = s.depth >= 4 &&
                         ((kind(3) == K_ITER0 && kind(2) == K_ITER1 && kind(1) == K_ITER2 && kind(0) == K_ITER3) ||
                          (kind(3) == K_NULL && is_valid(kind(2)) && is_nullable(kind(1)) && is_nullable(kind(0))));
                    if (ok) {
                        s.depth -= 4;
                        ok = reach(w, target_of(w, o), s);
                        s.depth += 4;
                    }
                    ok = ok && push(K_OBJ);
                    break;
                }
                case KO_BC_SETUP_EXCEPT: case KO_BC_SETUP_FINALLY: case KO_BC_SETUP_WITH: {
                    bool with = op == KO_BC_SETUP_WITH;
                    size_t num = setup_number(w, o);
                    block_t &blk = w->blocks[num - 1];
                    size_t level = (tb != nullptr ? tb->level : 0) + 1u;
                    int saved = with ? s.depth + 1 : s.depth;
                    // A with block turns the manager into __exit__ and its self, then keeps them.
                    if (level > w->n_exc_stack || (with && !(s.depth >= 1 && is_valid(kind(0)) && takes(1))) ||
                        (op != KO_BC_SETUP_EXCEPT && saved + (with ? 3 : 2) + s.n_fin > w->room)) {
                        return false;
                    }
                    if (blk.set) {
                        if (blk.parent != s.top || blk.saved != saved) {
                            return false;
                        }
                    } else {
                        blk.handler = target_of(w, o);
                        uint32_t pmw = tb != nullptr ? tb->min_with : kNoOffset;
                        blk.min_with = with ? std::min(pmw, blk.handler) : pmw;
                        blk.saved = saved;
                        blk.parent = s.top;
                        blk.kind = op;
                        blk.level = static_cast<byte>(level);
                        blk.set = true;
                    }
                    if (with) {
                        kind(0) = K_OBJ;
                        s.k[s.depth++] = K_MAYBE_NULL;
                    }
                    s.top = static_cast<uint16_t>(num);
                    ok = push(op == KO_BC_SETUP_EXCEPT ? kind_t{K_EXC} : static_cast<kind_t>(K_FIN | num)) &&
                         reach(w, blk.handler, s);
                    s.n_fin -= is_fin(kind(0));
                    s.depth -= 1;
                    if (with) {
                        ok = ok && push(K_OBJ);  // what __enter__ gave
                    }
                    break;
                }
                case KO_BC_POP_EXCEPT_JUMP:
                    ok = tb != nullptr;
                    if (ok) {
                        s.top = tb->parent;
                        ok = reach(w, target_of(w, o), s);
                    }
                    cont = kNoOffset;
                    break;
                case KO_BC_END_FINALLY: {
                    ok = tb != nullptr && s.depth >= 1;
                    if (ok) {
                        kind_t k = kind(0);
                        ok = is_none_exc(k) || (k == (K_FIN | s.top) && tb->kind != KO_BC_SETUP_WITH);
                        s.n_fin -= is_fin(k);
                        s.depth -= 1;
                        s.top = tb->parent;
                        if (k == K_EXC) {
                            cont = kNoOffset;  // re-raises: an except handler no clause took
                        }
                    }
                    break;
                }
                case KO_BC_WITH_CLEANUP: {
                    // With __exit__ and its self under the handler's value; the END_FINALLY that
                    // must follow is taken with it.
                    ok = tb != nullptr && tb->kind == KO_BC_SETUP_WITH && s.depth == tb->saved + 1 &&
                         (kind(0) == K_NONE || kind(0) == (K_FIN | s.top)) && is_nullable(kind(1)) &&
                         is_valid(kind(2)) && next + 1 < w->len && w->bc[next] == KO_BC_END_FINALLY;
                    if (ok) {
                        s.n_fin -= is_fin(kind(0));
                        s.depth -= 3;
                        s.top = tb->parent;
                        cont = next + 1;
                    }
                    break;
                }
                case KO_BC_UNWIND_JUMP: {
                    // The destination and the count go on the stack first; each finally block left
                    // puts the destination at its saved depth, a with block two slots lower.
                    byte count = w->bc[next - 1];  // after the offset
                    ok = s.depth + 2 + s.n_fin <= w->room;
                    int cur = s.depth;
                    uint16_t t = s.top;
                    for (unsigned i = 0; ok && i < (count & KO_BC_UNWIND_DEPTH_MAX); ++i) {
                        if (t == 0) {
                            ok = false;
                            break;
                        }
                        const block_t &x = w->blocks[t - 1];
                        if (x.kind == KO_BC_SETUP_FINALLY) {
                            cur = x.saved;
                        } else if (x.kind == KO_BC_SETUP_WITH) {
                            cur = x.saved - 2;
                        }
                        t = x.parent;
                    }
                    if (ok && (count & KO_BC_UNWIND_FOR_ITER)) {
                        ok = cur >= 4;
                        for (int i = cur - 4; ok && i < cur; ++i) {
                            ok = !is_fin(s.k[i]);
                        }
                        cur -= 4;
                    }
                    if (ok) {
                        s.depth = cur;
                        s.top = t;
                        s.n_fin = count_fin(s.k, cur);
                        ok = reach(w, target_of(w, o), s);
                    }
                    cont = kNoOffset;
                    break;
                }
                default:
                    return false;
            }
        }
        if (!ok) {
            return false;
        }
        if (cont == kNoOffset) {
            return true;
        }
        if (cont >= w->len || !is_start(w, cont)) {
            return false;  // falls off the end, or into the middle of an opcode
        }
        if (label_at(w, cont) != nullptr) {
            return reach(w, cont, s);
        }
        if (s.depth < floor_of(w, s.top) || !fins_open(w, s)) {
            return false;
        }
        o = cont;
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
