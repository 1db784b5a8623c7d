// The sys module: the interpreter's identity, the console streams, the program arguments, the
// loaded modules and the one mutable attribute, path.
#include <cerrno>

#include "py/builtin.h"
#include "py/objattrtuple.h"
#include "py/map.h"
#include "py/mpz.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/korinport.h"
#include "py/version.h"

// ---- The console streams ----------------------------------------------------------------------

static void stdio_obj_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    const ko_obj_stdio_t *self = static_cast<const ko_obj_stdio_t *>(KO_OBJ_TO_PTR(self_in));
    // The name comes from the object's type and the number from its descriptor, so stdout prints
    // as <io.TextIOWrapper 1>.
    ko_printf(print, "<io.%s %d>", ko_obj_get_type_str(self_in), self->fd);
}

// Collects characters until the full size is reached, so a successful read is never short and
// there is no end-of-file result.
static ko_uint_t stdio_read(ko_obj_t self_in, void *buf, ko_uint_t size, int *errcode) {
    const ko_obj_stdio_t *self = static_cast<const ko_obj_stdio_t *>(KO_OBJ_TO_PTR(self_in));
    // Only descriptor 0 can be read; on the other two the call fails with EPERM.
    if (self->fd != 0) {
        *errcode = EPERM;
        return KO_STREAM_FAILED;
    }
    char *p = static_cast<char *>(buf);
    for (ko_uint_t i = 0; i < size; ++i) {
        int c = ko_hal_stdin_rx_chr();
        // Carriage returns become newlines so that line reading finds its terminator: "ok\r"
        // arrives as "ok\n". The mapping is per character, so "\r\n" arrives as two newlines.
        p[i] = c == '\r' ? '\n' : static_cast<char>(c);
    }
    return size;
}

static ko_uint_t stdio_write(ko_obj_t self_in, const void *buf, ko_uint_t size, int *errcode) {
    const ko_obj_stdio_t *self = static_cast<const ko_obj_stdio_t *>(KO_OBJ_TO_PTR(self_in));
    // Descriptors 1 and 2 share the output call below, so stdout and stderr are not told apart on
    // the console.
    if (self->fd != 1 && self->fd != 2) {
        *errcode = EPERM;
        return KO_STREAM_FAILED;
    }
    ko_hal_stdout_tx_strn_cooked(static_cast<const char *>(buf), size);
    return size;
}

static ko_uint_t stdio_ioctl(ko_obj_t self_in, ko_uint_t request, uintptr_t arg, int *errcode) {
    (void)self_in;
    switch (request) {
        // The poll does not look at the descriptor, so the three streams give the same answer for
        // the same arg.
        case KO_STREAM_IOCTL_POLL: return ko_hal_stdio_poll(arg);
        // Closing reports success and changes nothing; the stream objects are constant and stay
        // usable afterwards.
        case KO_STREAM_IOCTL_CLOSE: return 0;
        // The console writes at once: there is never anything to flush.
        case KO_STREAM_IOCTL_FLUSH: return 0;
        default: *errcode = EINVAL; return KO_STREAM_FAILED;
    }
}

static const ko_stream_p_t stdio_obj_stream_p = {0, stdio_read, stdio_write, stdio_ioctl, 1, 0, 0, 0};

// The line readers are the unbuffered ones because stdio_read returns only after every requested
// character has come in: asking for a larger block would keep waiting past the newline.
static const ko_rom_map_elem_t stdio_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_read), KO_ROM_PTR(&ko_stream_read_obj)},
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&ko_stream_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_readline), KO_ROM_PTR(&ko_stream_unbuffered_readline_obj)},
    {KO_ROM_QSTR(KO_QSTR_readlines), KO_ROM_PTR(&ko_stream_unbuffered_readlines_obj)},
    {KO_ROM_QSTR(KO_QSTR_write), KO_ROM_PTR(&ko_stream_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_close), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&ko_stream___exit___obj)},
};
static KO_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(stdio_obj_type, KO_QSTR_TextIOWrapper, KO_TYPEFLAG_ITER_STREAM, print, stdio_obj_print,
                         protocol, &stdio_obj_stream_p, locals_dict, &stdio_locals_dict);

// The second field is the descriptor that stdio_read and stdio_write check, so these numbers
// decide which direction each stream allows.
const ko_obj_stdio_t ko_sys_stdin_obj = {{&stdio_obj_type}, 0};
const ko_obj_stdio_t ko_sys_stdout_obj = {{&stdio_obj_type}, 1};
const ko_obj_stdio_t ko_sys_stderr_obj = {{&stdio_obj_type}, 2};

// Lets C++ code that prints through a ko_print_t write to the same stdout object scripts see as
// sys.stdout.
const ko_print_t ko_sys_stdout_print = {const_cast<ko_obj_stdio_t *>(&ko_sys_stdout_obj), ko_stream_write_adaptor};

// ---- Identity ------------------------------------------------------------------------------

#define SYS_CONST_STR(sym, text)                                                                                       \
    static const ko_obj_str_t sym = {{&ko_type_str}, 0, sizeof(text) - 1, reinterpret_cast<const uint8_t *>(text)}

// The text must be a string literal, or adjacent literals the compiler joins, because its length
// is taken with sizeof less the final zero byte: "Zephyr" gives 7 - 1 = 6.
SYS_CONST_STR(ko_sys_version_obj, "3.4.0; Tarnwick " TW_RELEASE_STRING " on " TW_BUILD_DATE);
SYS_CONST_STR(ko_sys_platform_obj, "Zephyr");
SYS_CONST_STR(ko_sys_implementation_machine_obj, "nRF5340 simulated boards (BabbleSim) with nrf5340");

// A tuple with a fixed number of items, so that it can be a constant. Its type pointer makes the
// runtime treat it as an ordinary tuple, so the fields must keep that object's layout and len must
// equal the array size.
struct sys_tuple3_t {
    ko_obj_base_t base;
    size_t len;
    ko_rom_obj_t items[3];
};
static const sys_tuple3_t ko_sys_version_info_obj = {
    {&ko_type_tuple}, 3, {KO_ROM_INT(3), KO_ROM_INT(4), KO_ROM_INT(0)}};

struct sys_tuple4_t {
    ko_obj_base_t base;
    size_t len;
    ko_rom_obj_t items[4];
};
static const sys_tuple4_t ko_sys_implementation_version_info_obj = {
    {&ko_type_tuple},
    4,
    {KO_ROM_INT(TW_RELEASE_MAJOR), KO_ROM_INT(TW_RELEASE_MINOR), KO_ROM_INT(TW_RELEASE_MICRO), KO_ROM_QSTR(KO_QSTR_)}};

// Names are matched to the items of ko_sys_implementation_obj by position, so both lists must
// change together.
static const qstr impl_fields[] = {KO_QSTR_name, KO_QSTR_version, KO_QSTR__machine, KO_QSTR__kor};

// The precompiled-file format this build reads: version 6, sub-version 3.
#define SYS_KOR_VERSION (6 + (3 << 8))

// The last item, _kor, works out as 6 + 3 * 256 = 774.
const ko_obj_attrtuple_t ko_sys_implementation_obj = {
    {&ko_type_attrtuple},
    4,
    {KO_ROM_QSTR(KO_QSTR_tarnwick), KO_ROM_PTR(&ko_sys_implementation_version_info_obj),
     KO_ROM_PTR(&ko_sys_implementation_machine_obj), KO_ROM_INT(SYS_KOR_VERSION)},
    impl_fields};

// Digits of 16 bits, lowest first: 0x7fff * 65536 + 0xffff = 0x7fffffff, or 2147483647. The two 2s
// in the object below match this digit count.
static const mpz_dig_t maxsize_dig[] = {0xffff, 0x7fff};
static const ko_obj_int_t ko_sys_maxsize_obj = {{&ko_type_int}, {0, 1, 2, 2, const_cast<mpz_dig_t *>(maxsize_dig)}};

// ---- exit ----------------------------------------------------------------------------------

static ko_obj_t ko_sys_exit(size_t n_args, const ko_obj_t *args) {
    // Both paths leave by raising SystemExit, so there is no return value; sys.exit(3) carries 3
    // as the exception's argument.
    if (n_args == 0) {
        ko_raise_msg(&ko_type_SystemExit, nullptr);
    }
    ko_raise_type_arg(&ko_type_SystemExit, args[0]);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_sys_exit_obj, 0, 1, ko_sys_exit);

// ---- The module ------------------------------------------------------------------------------

static const ko_rom_map_elem_t ko_module_sys_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_sys)},
    {KO_ROM_QSTR(KO_QSTR_argv), KO_ROM_PTR(&ko_state_ctx.vm.ko_sys_argv_obj)},
    {KO_ROM_QSTR(KO_QSTR_version), KO_ROM_PTR(&ko_sys_version_obj)},
    {KO_ROM_QSTR(KO_QSTR_version_info), KO_ROM_PTR(&ko_sys_version_info_obj)},
    {KO_ROM_QSTR(KO_QSTR_implementation), KO_ROM_PTR(&ko_sys_implementation_obj)},
    {KO_ROM_QSTR(KO_QSTR_platform), KO_ROM_PTR(&ko_sys_platform_obj)},
    {KO_ROM_QSTR(KO_QSTR_byteorder), KO_ROM_QSTR(KO_QSTR_little)},
    {KO_ROM_QSTR(KO_QSTR_maxsize), KO_ROM_PTR(&ko_sys_maxsize_obj)},
    {KO_ROM_QSTR(KO_QSTR_exit), KO_ROM_PTR(&ko_sys_exit_obj)},
    {KO_ROM_QSTR(KO_QSTR_stdin), KO_ROM_PTR(&ko_sys_stdin_obj)},
    {KO_ROM_QSTR(KO_QSTR_stdout), KO_ROM_PTR(&ko_sys_stdout_obj)},
    {KO_ROM_QSTR(KO_QSTR_stderr), KO_ROM_PTR(&ko_sys_stderr_obj)},
    {KO_ROM_QSTR(KO_QSTR_modules), KO_ROM_PTR(&ko_state_ctx.vm.ko_loaded_modules_dict)},
};
// The table is constant, yet argv and modules point into the interpreter state: their addresses
// are fixed while their contents change at run time.
static KO_DEFINE_CONST_DICT(ko_module_sys_globals, ko_module_sys_globals_table);

const ko_obj_module_t ko_module_sys = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&ko_module_sys_globals)};
KO_REGISTER_MODULE(KO_QSTR_sys, ko_module_sys);

// The attributes of sys that live in the interpreter state, named in this order.
static const uint16_t sys_mutable_keys[] = {KO_QSTR_path, 0};

// Handles loads and stores through dest. A null dest[0] asks for a load, and the value is put
// there; otherwise dest[1] is stored and dest[0] is set to null to report the store as done. For a
// name not in the list dest is left untouched.
void ko_module_sys_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    (void)self_in;
    // Zero ends the list, and the index also selects the slot in sys_mutable, so path is slot 0. A
    // new name goes before the zero and needs a slot at the same position.
    for (size_t i = 0; sys_mutable_keys[i] != 0; ++i) {
        if (attr != sys_mutable_keys[i]) {
            continue;
        }
        if (dest[0] == KO_OBJ_NULL) {
            dest[0] = KO_STATE_VM(sys_mutable)[i];
        } else {
            KO_STATE_VM(sys_mutable)[i] = dest[1];
            dest[0] = KO_OBJ_NULL;
        }
        return;
    }
}
