// Prompts, continuation lines and name completion for the interactive prompt.
#include "py/repl.h"

#include <cstring>

#include "py/compile_support.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

// Decides what the interactive prompt shows and offers. From the text typed so far it works out
// whether another line is needed, by scanning quotes, brackets and the first word. Completion
// walks the dotted name at the end of the line from __main__ down through its attributes, then
// scans the interned names for those that extend the last part and exist on the object reached.
// The outcome is a suffix to insert, a printed list of candidates or nothing, and the return value
// tells which.
static const char import_str[] = "import ";

const char *ko_repl_get_ps1(void) {
    return ">>> ";
}

const char *ko_repl_get_ps2(void) {
    return "... ";
}

static bool str_startswith_word(const char *str, const char *head) {
    size_t i;
    for (i = 0; str[i] && head[i]; ++i) {
        if (str[i] != head[i]) {
            return false;
        }
    }
    // The whole of head must be used up and str must not carry the word on: "if(" matches "if",
    // while "iffy" does not.
    return head[i] == '\0' && (str[i] == '\0' || !unichar_isident(static_cast<uint8_t>(str[i])));
}

bool ko_repl_continue_with_input(const char *input) {
    // Besides answering for an empty line, this keeps len - 1 below from wrapping around.
    if (input[0] == '\0') {
        return false;
    }
    static const char *const compound_keywords[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    // A decorator line needs the definition after it, so it counts as the start of a block.
    bool starts_with_compound_keyword = input[0] == '@';
    for (const char *kw : compound_keywords) {
        if (starts_with_compound_keyword) {
            break;
        }
        starts_with_compound_keyword = str_startswith_word(input, kw);
    }

    // Quote states: 0 none, 1 and 2 one quote, 3 and 4 three quotes (single and double).
    int n_paren = 0, n_brack = 0, n_brace = 0;
    int in_quote = 0;
    const char *i = input;
    for (; *i; ++i) {
        if (*i == '\'') {
            // Subtracting toggles the state: 3 - 0 opens a triple-quoted string and 3 - 3 closes
            // it. Three quotes are tested before one, or they would read as an empty string
            // followed by an opening quote.
            if ((in_quote == 0 || in_quote == 3) && i[1] == '\'' && i[2] == '\'') {
                i += 2;
                in_quote = 3 - in_quote;
            } else if (in_quote == 0 || in_quote == 1) {
                in_quote = 1 - in_quote;
            }
        } else if (*i == '"') {
            if ((in_quote == 0 || in_quote == 4) && i[1] == '"' && i[2] == '"') {
                i += 2;
                in_quote = 4 - in_quote;
            } else if (in_quote == 0 || in_quote == 2) {
                in_quote = 2 - in_quote;
            }
        } else if (*i == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            // Inside a string the escaped character is stepped over, so an escaped quote does not
            // end it.
            if (in_quote != 0) {
                ++i;
            }
        } else if (in_quote == 0) {
            switch (*i) {
                case '(': n_paren += 1; break;
                case ')': n_paren -= 1; break;
                case '[': n_brack += 1; break;
                case ']': n_brack -= 1; break;
                case '{': n_brace += 1; break;
                case '}': n_brace -= 1; break;
                default: break;
            }
        }
    }
    if (in_quote == 3 || in_quote == 4) {
        return true;
    }
    // A one-quote string left open cannot continue on the next line, so brackets do not ask for
    // more input then.
    if ((n_paren > 0 || n_brack > 0 || n_brace > 0) && in_quote == 0) {
        return true;
    }
    size_t len = static_cast<size_t>(i - input);
    if (input[len - 1] == '\\') {
        return true;
    }
    // A block is finished by an empty line: "if x:" asks for more, and text ending in a newline
    // does not.
    return starts_with_compound_keyword && input[len - 1] != '\n';
}

static bool test_qstr(ko_obj_t obj, qstr name) {
    if (obj != KO_OBJ_NULL) {
        ko_obj_t dest[2];
        // Completion probes many names, and a lookup can warn; the filter is muted for the probe
        // and put back right after.
        warnings_action_t old = KO_STATE_THREAD(warnings_action);
        KO_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
        ko_load_method_protected(obj, name, dest, true);
        KO_STATE_THREAD(warnings_action) = old;
        return dest[0] != KO_OBJ_NULL;
    }
    ko_obj_t key = ko_obj_new_qstr(name);
    return ko_map_lookup(const_cast<ko_map_t *>(&ko_builtin_module_map), key, KO_MAP_LOOKUP) != nullptr ||
           ko_map_lookup(const_cast<ko_map_t *>(&ko_builtin_extensible_module_map), key, KO_MAP_LOOKUP) != nullptr;
}

static qstr qstr_total(void) {
    const qstr_pool_t *pool = KO_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

static const char *find_completions(const char *s_start, size_t s_len, ko_obj_t obj, size_t *match_len, qstr *q_first,
                                    qstr *q_last) {
    const char *match_str = nullptr;
    *match_len = 0;
    *q_first = *q_last = 0;
    qstr q_top = qstr_total();
    // The scan starts above 0, which leaves 0 free to mean "no match" in q_first.
    for (qstr q = KO_QSTR_ + 1; q < q_top; ++q) {
        size_t d_len;
        const char *d_str = reinterpret_cast<const char *>(qstr_data(q, &d_len));
        if (s_len == 0 && d_str[0] == '_') {
            continue;
        }
        if (s_len <= d_len && std::strncmp(s_start, d_str, s_len) == 0) {
            if (test_qstr(obj, q)) {
                if (match_str == nullptr) {
                    match_str = d_str;
                    *match_len = d_len;
                } else {
                    // The shared prefix; the terminating NUL counts as a byte.
                    for (size_t j = s_len; j <= *match_len && j <= d_len; ++j) {
                        // With "append" and "appendleft" the NUL of the first differs from "l" at
                        // index 6, so the shared length stays 6.
                        if (match_str[j] != d_str[j]) {
                            *match_len = j;
                            break;
                        }
                    }
                }
                if (*q_first == 0) {
                    *q_first = q;
                }
                *q_last = q;
            }
        }
    }
    return match_str;
}

static void print_completions(const ko_print_t *print, const char *s_start, size_t s_len, ko_obj_t obj, qstr q_first,
                              qstr q_last) {
    static const size_t WORD_SLOT_LEN = 16;
    static const size_t MAX_LINE_LEN = 4 * WORD_SLOT_LEN;
    // Starting with a full line forces the first word onto a new one.
    size_t line_len = MAX_LINE_LEN;
    for (qstr q = q_first; q <= q_last; ++q) {
        size_t d_len;
        const char *d_str = reinterpret_cast<const char *>(qstr_data(q, &d_len));
        if (s_len == 0 && d_str[0] == '_') {
            continue;
        }
        if (s_len <= d_len && std::strncmp(s_start, d_str, s_len) == 0 && test_qstr(obj, q)) {
            // Pads to the next multiple of 16: after a 3-character word the gap is 13. A gap under
            // 2 would run words together, so from column 15 the next word starts at 32.
            size_t gap = (line_len + WORD_SLOT_LEN - 1) / WORD_SLOT_LEN * WORD_SLOT_LEN - line_len;
            if (gap < 2) {
                gap += WORD_SLOT_LEN;
            }
            if (line_len + gap + d_len <= MAX_LINE_LEN) {
                for (size_t j = 0; j < gap; ++j) {
                    ko_print_str(print, " ");
                }
                ko_print_str(print, d_str);
                line_len += gap + d_len;
            } else {
                ko_printf(print, "\n%s", d_str);
                line_len = d_len;
            }
        }
    }
    ko_print_str(print, "\n");
}

size_t ko_repl_autocomplete(const char *str, size_t len, const ko_print_t *print, const char **compl_str) {
    const char *org_str = str;
    size_t org_len = len;
    const char *top = str + len;
    // Finds the start of the dotted name by going back to the nearest character that cannot be
    // part of one.
    for (const char *s = top - 1; s >= str; --s) {
        if (!(unichar_isalpha(static_cast<uint8_t>(*s)) || unichar_isdigit(static_cast<uint8_t>(*s)) || *s == '_' ||
              *s == '.')) {
            len = static_cast<size_t>(top - s - 1);
            str = s + 1;
            break;
        }
    }

    ko_obj_t obj = KO_OBJ_FROM_PTR(&ko_module___main__);
    const char *s_start;
    size_t s_len;
    for (;;) {
        s_start = str;
        while (str < top && *str != '.') {
            ++str;
        }
        s_len = static_cast<size_t>(str - s_start);
        if (str == top) {
            break;
        }
        // Text that was never interned cannot name an attribute, so there is nothing to complete.
        qstr q = qstr_find_strn(s_start, s_len);
        if (q == KO_QSTRnull) {
            return 0;
        }
        ko_obj_t dest[2];
        ko_load_method_protected(obj, q, dest, true);
        obj = dest[0];
        if (obj == KO_OBJ_NULL) {
            return 0;
        }
        ++str;
    }

    if (org_len >= 7 && std::strncmp(org_str, import_str, 7) == 0) {
        obj = KO_OBJ_NULL;
    }

    size_t match_len;
    qstr q_first, q_last;
    const char *match_str = find_completions(s_start, s_len, obj, &match_len, &q_first, &q_last);

    if (q_first == 0) {
        // Offers the keyword itself when no name matched: "im" yields "port " and a length of 5.
        if (s_start == org_str && s_len > 0 && s_len < 7 && std::strncmp(s_start, import_str, s_len) == 0) {
            *compl_str = import_str + s_len;
            return 7 - s_len;
        }
        return 0;
    }
    // The suffix points into the full name, so the caller must stop at the returned length, not at
    // the NUL.
    if (q_first == q_last || match_len > s_len) {
        *compl_str = match_str + s_len;
        return match_len - s_len;
    }
    print_completions(print, s_start, s_len, obj, q_first, q_last);
    // The largest size_t tells the caller that a list was printed and the input line has to be
    // drawn again.
    return static_cast<size_t>(-1);
}
