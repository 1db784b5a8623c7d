// Helpers for the front-end tests: token lists, parse-tree dumps and syntax-error records.
#pragma once

#include "py/objsingleton.h"

#include <cmath>
#include <list>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "py/lexer.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parse.h"

// The text is a copy, so a token stays usable after its lexer is freed.
struct Tok {
    int kind;
    std::string text;
    size_t line;
    size_t column;
};

// The line and file stay 0 when the exception carries no traceback.
struct Err {
    std::string type;
    std::string message;
    size_t line;
    qstr file;
};

// Including the grammar with both macros set to stringify gives one name per entry in the order of
// py/grammar.h. An id finds its name only while that order is also the numbering of the rules; an
// id past the end gives "?".
inline const char *rule_name(size_t id) {
    static const char *const names[] = {
#define DEF_RULE(r, comp, kind, ...) #r,
#define DEF_RULE_NC(r, kind, ...) #r,
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
    };
    return id < sizeof(names) / sizeof(names[0]) ? names[id] : "?";
}

class FrontendTest : public CoreTest {
public:
    using CoreTest::catch_raise;
    using CoreTest::message_of;
    using CoreTest::type_of;

    // The caller decides the lexer's fate: lex_all frees it itself, while parse_dump hands it to
    // ko_parse and does not touch it again.
    static ko_lexer_t *lexer(const std::string &src) {
        // The text must outlive the lexer: keep a copy per test.
        texts_.push_back(src);
        const std::string &t = texts_.back();
        return ko_lexer_new_from_str_len(qstr_from_str("<test>"), t.data(), t.size(), 0);
    }

    // Every token up to and including the first END.
    static std::vector<Tok> lex_all(const std::string &src) {
        // Declared outside the lambda so that the tokens read before a raise are still returned.
        std::vector<Tok> out;
        ko_obj_t exc = catch_raise([&] {
            ko_lexer_t *lex = lexer(src);
            // The bound ends the loop even if the lexer never delivers END.
            for (int n = 0; n < 10000; ++n) {
                // A new lexer already stands on its first token, so each one is recorded before
                // advancing.
                out.push_back(
                    {lex->tok_kind, std::string(lex->vstr.buf, lex->vstr.len), lex->tok_line, lex->tok_column});
                if (lex->tok_kind == KO_TOKEN_END) {
                    break;
                }
                ko_lexer_to_next(lex);
            }
            ko_lexer_free(lex);
        });
        EXPECT_EQ(exc, KO_OBJ_NULL) << "lexing raised for: " << src;
        return out;
    }

    static std::vector<int> kinds(const std::string &src) {
        std::vector<int> k;
        for (const Tok &t : lex_all(src)) {
            k.push_back(t.kind);
        }
        return k;
    }

    // Interned strings print as 'a' but string objects as str:'a', so a test can tell the two
    // apart. What no branch knows prints as its type, which is how a big integer becomes <int>.
    static std::string dump_obj(ko_obj_t o) {
        if (ko_obj_is_small_int(o)) {
            return std::to_string(ko_obj_small_int_value(o));
        }
        if (ko_obj_is_qstr(o)) {
            return "'" + std::string(qstr_str(ko_obj_qstr_value(o))) + "'";
        }
        if (ko_obj_is_float(o)) {
            char buf[32];
            // %g drops a trailing fraction of zero, so 3.0 prints as f:3; the prefix keeps it
            // apart from the integer 3.
            std::snprintf(buf, sizeof buf, "%g", static_cast<double>(ko_obj_float_get(o)));
            return std::string("f:") + buf;
        }
        if (o == ko_const_none) {
            return "None";
        }
        if (o == ko_const_true) {
            return "True";
        }
        if (o == ko_const_false) {
            return "False";
        }
        const ko_obj_type_t *t = ko_obj_get_type(o);
        if (t == &ko_type_str || t == &ko_type_bytes) {
            size_t len;
            const char *s = ko_obj_str_get_data_no_check(o, &len);
            return std::string(t == &ko_type_str ? "str:'" : "b'") + std::string(s, len) + "'";
        }
        if (t == &ko_type_tuple) {
            const ko_obj_tuple_t *tu = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(o));
            std::string r = "(";
            for (size_t i = 0; i < tu->len; ++i) {
                r += (i ? ", " : "") + dump_obj(tu->items[i]);
            }
            // A single item keeps its comma, as in (1,).
            return r + (tu->len == 1 ? ",)" : ")");
        }
        if (o == ko_const_ellipsis) {
            return "Ellipsis";
        }
        return std::string("<") + qstr_str(t->name) + ">";
    }

    // A tree as text: rule(children), identifiers bare, strings quoted, tokens as #kind, const
    // objects as {value}.
    static std::string dump(ko_parse_node_t pn) {
        if (KO_PARSE_NODE_IS_NULL(pn)) {
            return "null";
        }
        if (KO_PARSE_NODE_IS_SMALL_INT(pn)) {
            return std::to_string(KO_PARSE_NODE_LEAF_SMALL_INT(pn));
        }
        if (KO_PARSE_NODE_IS_ID(pn)) {
            return qstr_str(KO_PARSE_NODE_LEAF_ARG(pn));
        }
        if (KO_PARSE_NODE_IS_TOKEN(pn)) {
            return "#" + std::to_string(KO_PARSE_NODE_LEAF_ARG(pn));
        }
        // The general leaf test comes after the ones for small ints, names and tokens, so only
        // strings are left here.
        if (KO_PARSE_NODE_IS_LEAF(pn)) {
            return "'" + std::string(qstr_str(KO_PARSE_NODE_LEAF_ARG(pn))) + "'";
        }
        const ko_parse_node_struct_t *pns = reinterpret_cast<const ko_parse_node_struct_t *>(pn);
        // This node holds an object and not child nodes, so it must be caught before the loop
        // below walks it as a rule.
        if (KO_PARSE_NODE_STRUCT_KIND(pns) == RULE_const_object) {
            return "{" + dump_obj(ko_parse_node_extract_const_object(pns)) + "}";
        }
        std::string r = std::string(rule_name(KO_PARSE_NODE_STRUCT_KIND(pns))) + "(";
        for (size_t i = 0; i < KO_PARSE_NODE_STRUCT_NUM_NODES(pns); ++i) {
            r += (i ? ", " : "") + dump(pns->nodes[i]);
        }
        return r + ")";
    }

    // The dump of the tree of src, or the error it raised as "!Type: message @line".
    static std::string parse_dump(const std::string &src, ko_parse_input_kind_t kind = KO_PARSE_FILE_INPUT) {
        std::string out;
        ko_obj_t exc = catch_raise([&] {
            ko_parse_tree_t tree = ko_parse(lexer(src), kind);
            out = dump(tree.root);
            // The dump reads the nodes, so the tree is cleared only after the text is built.
            ko_parse_tree_clear(&tree);
        });
        if (exc != KO_OBJ_NULL) {
            Err e = error_of(exc);
            return "!" + e.type + ": " + e.message + " @" + std::to_string(e.line);
        }
        return out;
    }

    static Err error_of(ko_obj_t exc) {
        Err e{qstr_str(ko_obj_get_type(exc)->name), message_of(exc), 0, 0};
        const ko_obj_traceback_t *tb = ko_obj_exception_get_native(exc)->traceback;
        // A traceback entry takes three words, the first two being file and line; only the first
        // entry is read.
        if (tb != nullptr && tb->len >= 3) {
            e.file = tb->data[0];
            e.line = tb->data[1];
        }
        return e;
    }

    void TearDown() override {
        // The texts go before the base class tears down, so no lexer may be used from here on.
        texts_.clear();
        CoreTest::TearDown();
    }

    // A list never moves its elements, so the pointers given to earlier lexers stay valid as texts
    // are added. It is static because the helpers are.
    static inline std::list<std::string> texts_;
};
