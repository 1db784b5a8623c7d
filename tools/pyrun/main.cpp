// The core runner: runs a Python file as __main__ on the interpreter core, with the board's heap.
//   pyrun [--heap BYTES] [--heap-limit BYTES] [--load-only] [--urandom-fail] FILE.py|FILE.kor
// --heap-limit BYTES caps what the collected heap can grow into: once the outer heap is set up and
// the runner has its own chunks, the runner takes and keeps outer-heap blocks until one free block
// of BYTES to BYTES+15 payload bytes is left (plus unusable slivers under 12 bytes). The outer heap
// keeps 4 header bytes per block and hands out a block no bigger than the size class below the
// free block's size (steps of 1/32 of a power of two above 512), so one growth can take at most
// a few percent less than what is left.
// --heap larger than the board's outer heap takes the first area from the host's memory.
// --urandom-fail makes the random source fail, as a board without one would.
// A .kor file is loaded whole, then its top-level code runs as __main__; with --load-only it is
// only loaded (and checked), and nothing runs.
// Output goes to stdout; an uncaught exception prints its traceback there and exits 1; SystemExit
// exits with its code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <psa/crypto.h>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/port_heap.h"
#include "lib/tlsf/tlsf.h"
#include "ports/hosted/hosted.h"

namespace {

void stdout_strn(void *, const char *str, size_t len) {
    std::fwrite(str, 1, len, stdout);
}
const ko_print_t stdout_print = {nullptr, stdout_strn};

int exit_code_of(ko_obj_t exc) {
    if (!ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)), KO_OBJ_FROM_PTR(&ko_type_SystemExit))) {
        // Printing runs the arguments' own repr, which can raise in turn (a self-referencing list
        // reaches the recursion limit): then that exception is shown as well.
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ko_obj_print_exception(&stdout_print, exc);
            nlr_pop();
        } else {
            std::fputc('\n', stdout);
            ko_obj_print_exception(&stdout_print, KO_OBJ_FROM_PTR(nlr.ret_val));
        }
        return 1;
    }
    ko_obj_t value = ko_obj_exception_get_value(exc);
    if (value == ko_const_none) {
        return 0;
    }
    if (ko_obj_is_small_int(value)) {
        return static_cast<int>(ko_obj_small_int_value(value));
    }
    ko_obj_print(value, PRINT_STR);
    std::fputc('\n', stdout);
    return 1;
}

void run_main(const char *file, bool load_only) {
    qstr source = qstr_from_str(file);
    ko_obj_dict_t *main_dict = &KO_STATE_VM(dict_main);
    size_t n = std::strlen(file);
    if (n >= 4 && std::strcmp(file + n - 4, ".kor") == 0) {
        ko_module_context_t *context = m_new0(ko_module_context_t, 1);
        context->module.base.type = &ko_type_module;
        context->module.globals = main_dict;
        ko_compiled_module_t cm = {context, nullptr};
        ko_raw_code_load_file(source, &cm);
        if (!load_only) {
            ko_obj_dict_store(KO_OBJ_FROM_PTR(main_dict), ko_obj_new_qstr(KO_QSTR___file__), ko_obj_new_qstr(source));
            ko_call_function_0(ko_make_function_from_proto_fun(cm.rc, context, nullptr));
        }
    } else {
        ko_lexer_t *lex = ko_lexer_new_from_file(source);
        ko_obj_dict_store(KO_OBJ_FROM_PTR(main_dict), ko_obj_new_qstr(KO_QSTR___file__), ko_obj_new_qstr(source));
        ko_parse_compile_execute(lex, KO_PARSE_FILE_INPUT, main_dict, main_dict);
    }
}

// Takes outer-heap blocks (never given back) until about `limit` bytes are left in one free block.
void hold_outer_heap_but(size_t limit) {
    static void *held[64];
    size_t n = 0;
    size_t fit = port_heap_get_largest_free_size();
    if (fit == 0) {
        return;
    }
    void *big = port_malloc(fit, false);
    // The rest of the outer heap, so that only the tail cut from `big` is left free.
    while (n < sizeof(held) / sizeof(held[0]) && (fit = port_heap_get_largest_free_size()) > 0) {
        held[n] = port_malloc(fit, false);
        if (held[n] == nullptr) {
            break;
        }
        ++n;
    }
    // `big` has `have` payload bytes and a 4-byte header; keeping a block of `keep` bytes (a
    // multiple of 16, header included) frees a tail of have - keep payload bytes after it.
    size_t have = tlsf_block_size(big);
    if (limit >= have) {
        port_free(big);
        return;
    }
    size_t keep = (have - limit) & ~static_cast<size_t>(15);
    if (keep < 16) {
        port_free(big);
        return;
    }
    port_realloc(big, keep - 4, false);
}

}  // namespace

constexpr const char usage_line[] =
    "usage: pyrun [--heap BYTES] [--heap-limit BYTES] [--load-only] [--urandom-fail] FILE.py|FILE.kor\n";
constexpr const char usage_text[] =
    "Runs FILE.py (or a precompiled FILE.kor) as __main__ on the interpreter core, with the board's heap.\n"
    "Output goes to stdout; an uncaught exception prints its traceback and exits 1; SystemExit exits\n"
    "with its code. Standard input is the console: each line is one input().\n"
    "\n"
    "  --heap BYTES        the heap's first area (default 8192; more than the board's outer heap\n"
    "                      comes from the host's memory)\n"
    "  --heap-limit BYTES  cap what the heap may grow into\n"
    "  --load-only         load and check a .kor file, run nothing\n"
    "  --urandom-fail      make the random source fail\n"
    "  --help, -h          show this text\n";

int main(int argc, char **argv) {
    size_t heap = 8192;
    size_t heap_limit = 0;
    bool have_heap_limit = false;
    // Static: they outlive the non-local return that ends a failed run.
    static const char *file = nullptr;
    static bool load_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--heap") == 0 && i + 1 < argc) {
            heap = std::strtoul(argv[++i], nullptr, 0);
        } else if (std::strcmp(argv[i], "--heap-limit") == 0 && i + 1 < argc) {
            heap_limit = std::strtoul(argv[++i], nullptr, 0);
            have_heap_limit = true;
        } else if (std::strcmp(argv[i], "--load-only") == 0) {
            load_only = true;
        } else if (std::strcmp(argv[i], "--urandom-fail") == 0) {
            ko_hosted_urandom_fails = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage_line, stdout);
            std::fputs(usage_text, stdout);
            return 0;
        } else if (file == nullptr && std::strncmp(argv[i], "--", 2) != 0) {
            file = argv[i];
        } else {
            std::fputs(usage_line, stderr);
            return 2;
        }
    }
    if (file == nullptr) {
        std::fputs(usage_line, stderr);
        return 2;
    }

    // As the board's start-up does; if it fails, hashlib.new raises.
    psa_crypto_init();
    port_heap_init_silent();
    uint8_t *pystack = static_cast<uint8_t *>(port_malloc(2048, false));
    uint8_t *area = static_cast<uint8_t *>(port_malloc(heap, false));
    if (area == nullptr && heap > 0) {
        // A first area larger than the outer heap (for benchmarks over megabytes) is host memory.
        area = static_cast<uint8_t *>(std::aligned_alloc(16, (heap + 15) & ~static_cast<size_t>(15)));
    }
    if (pystack == nullptr || area == nullptr) {
        std::fprintf(stderr, "pyrun: heap too large\n");
        return 2;
    }
    if (have_heap_limit) {
        hold_outer_heap_but(heap_limit);
    }
    // The collector scans the machine stack up to here: main's own locals are roots too.
    ko_stack_set_top(__builtin_frame_address(0));
    ko_stack_set_limit(4 * 1024 * 1024);
    gc_init(area, area + heap);
    ko_pystack_init(pystack, pystack + 2048);
    ko_init();
    host_vfs_mount();

    std::string dir(file);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash == 0 ? 1 : slash);

    int code = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t path_items[1] = {ko_obj_new_str(dir.data(), dir.size())};
        KO_STATE_VM(sys_mutable)[0] = ko_obj_new_list(1, path_items);
        run_main(file, load_only);
        nlr_pop();
    } else {
        code = exit_code_of(KO_OBJ_FROM_PTR(nlr.ret_val));
    }
    std::fflush(stdout);
    return code;
}
