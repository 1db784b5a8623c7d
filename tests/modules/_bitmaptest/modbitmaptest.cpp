// _bitmaptest: what the bitmap tools' tests see and set of a displayio.Bitmap beyond its Python
// methods, and a stream of bytes read back in pieces.
//   dump(b) -> bytes            the whole storage, stride words per row
//   load(b, data)               storage from bytes of the same length
//   dirty(b) -> (x1, y1, x2, y2) or None when empty
//   set_dirty(b, x1, y1, x2, y2)
//   set_read_only(b, flag)
//   ChunkStream(data, chunk, fail_at=-1, errno=5): reads give at most chunk bytes; the read that
//   starts at offset fail_at fails with errno.
#include <cstring>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/displayio/Bitmap.h"

// Exposes a bitmap's raw storage, dirty area and read-only flag to Python, and adds a stream that
// returns short reads and can fail at a chosen offset. The bitmap functions first pass their
// argument through this type check, then work directly on the native struct. The stream type plugs
// its read function into the stream protocol, so Python's read method reaches it through the
// generic stream code.
static displayio_bitmap_t *bitmap_of(ko_obj_t obj) {
    return static_cast<displayio_bitmap_t *>(
        KO_OBJ_TO_PTR(ko_arg_validate_type(obj, &displayio_bitmap_type, KO_QSTR_bitmap)));
}

// The stride counts 4-byte words, so row padding is included: stride 3 and height 5 give 60 bytes.
// Widening the stride first keeps the product in size_t.
static size_t storage_bytes(const displayio_bitmap_t *b) {
    return static_cast<size_t>(b->stride) * 4 * b->height;
}

static ko_obj_t bitmaptest_dump(ko_obj_t b_in) {
    displayio_bitmap_t *b = bitmap_of(b_in);
    check_for_deinit(b);
    return ko_obj_new_bytes(reinterpret_cast<const byte *>(b->data), storage_bytes(b));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bitmaptest_dump_obj, bitmaptest_dump);

static ko_obj_t bitmaptest_load(ko_obj_t b_in, ko_obj_t data) {
    displayio_bitmap_t *b = bitmap_of(b_in);
    check_for_deinit(b);
    ko_buffer_info_t info;
    ko_get_buffer_raise(data, &info, KO_BUFFER_READ);
    // The length must match exactly, because the copy below uses info.len as its size and would
    // otherwise overrun the storage or fill only part of it.
    ko_arg_validate_length(info.len, storage_bytes(b), KO_QSTR_data);
    // Writes the storage directly, without consulting read_only or growing dirty_area; a test that
    // needs a dirty region sets it separately.
    std::memcpy(b->data, info.buf, info.len);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(bitmaptest_load_obj, bitmaptest_load);

static ko_obj_t bitmaptest_dirty(ko_obj_t b_in) {
    const displayio_area_t &a = bitmap_of(b_in)->dirty_area;
    if (displayio_area_empty(&a)) {
        return ko_const_none;
    }
    ko_obj_t items[] = {ko_obj_new_small_int(a.x1), ko_obj_new_small_int(a.y1), ko_obj_new_small_int(a.x2),
                        ko_obj_new_small_int(a.y2)};
    return ko_obj_new_tuple(4, items);
}
static KO_DEFINE_CONST_FUN_OBJ_1(bitmaptest_dirty_obj, bitmaptest_dirty);

static ko_obj_t bitmaptest_set_dirty(size_t n_args, const ko_obj_t *args) {
    (void)n_args;
    // A reference, so the assignments below change the bitmap itself.
    displayio_area_t &a = bitmap_of(args[0])->dirty_area;
    // Coordinates are narrowed to 16 bits and not checked for order or bounds, so 65537 is stored
    // as 1 and an inverted area is accepted.
    a.x1 = static_cast<int16_t>(ko_obj_get_int(args[1]));
    a.y1 = static_cast<int16_t>(ko_obj_get_int(args[2]));
    a.x2 = static_cast<int16_t>(ko_obj_get_int(args[3]));
    a.y2 = static_cast<int16_t>(ko_obj_get_int(args[4]));
    return ko_const_none;
}
// Minimum and maximum are both 5, the bitmap plus four coordinates, which is what lets the
// function index args[4] without looking at n_args.
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bitmaptest_set_dirty_obj, 5, 5, bitmaptest_set_dirty);

static ko_obj_t bitmaptest_set_read_only(ko_obj_t b_in, ko_obj_t flag) {
    bitmap_of(b_in)->read_only = ko_obj_is_true(flag);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(bitmaptest_set_read_only_obj, bitmaptest_set_read_only);

// State of one stream. pos starts at 0 and advances only by the bytes actually copied, so it never
// passes the length of data.
struct chunk_stream_t {
    ko_obj_base_t base;
    ko_obj_t data;
    size_t pos;
    size_t chunk;
    // A negative value disables the failure.
    ko_int_t fail_at;
    int error;
};

// Declared ahead of its definition because the read function and the constructor name the type,
// while the definition names both of them.
extern const ko_obj_type_t bitmaptest_chunk_stream_type;

// Copies the smallest of the bytes left, the requested size and the chunk limit; at the end of the
// data that is 0, which signals end of stream.
static ko_uint_t chunk_stream_read(ko_obj_t self_in, void *buf, ko_uint_t size, int *errcode) {
    chunk_stream_t *self = static_cast<chunk_stream_t *>(ko_obj_native_self(self_in, &bitmaptest_chunk_stream_type));
    // Tested before any copying, and pos does not move, so every later read fails too. With
    // fail_at equal to the data length, the error replaces the end of stream.
    if (self->fail_at >= 0 && self->pos == static_cast<size_t>(self->fail_at)) {
        *errcode = self->error;
        return KO_STREAM_FAILED;
    }
    size_t len;
    const char *data = ko_obj_str_get_data(self->data, &len);
    size_t n = len - self->pos;
    n = n < size ? n : size;
    n = n < self->chunk ? n : self->chunk;
    // Shortens a read that would step over fail_at so that the next one starts exactly there. With
    // 10 bytes, chunk 4 and fail_at 6, reads give 4 bytes, then 2, then the error.
    if (self->fail_at >= 0 && self->pos < static_cast<size_t>(self->fail_at) &&
        self->pos + n > static_cast<size_t>(self->fail_at)) {
        n = static_cast<size_t>(self->fail_at) - self->pos;
    }
    std::memcpy(buf, data + self->pos, n);
    self->pos += n;
    return n;
}

static const ko_stream_p_t chunk_stream_p = {0, chunk_stream_read, nullptr, nullptr, 0, 0, 0, 0};

static ko_obj_t chunk_stream_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 2, 4, false);
    chunk_stream_t *self = ko_obj_malloc(chunk_stream_t, &bitmaptest_chunk_stream_type);
    ko_buffer_info_t info;
    ko_get_buffer_raise(args[0], &info, KO_BUFFER_READ);
    // Holds the input as a bytes object whatever buffer type was passed, since the read function
    // fetches it with ko_obj_str_get_data.
    self->data = ko_obj_new_bytes(static_cast<const byte *>(info.buf), info.len);
    self->pos = 0;
    // A chunk of 0 would make every read return 0 and look like the end of the data.
    self->chunk = static_cast<size_t>(ko_arg_validate_int_min(ko_obj_get_int(args[1]), 1, KO_QSTR_chunk));
    self->fail_at = n_args > 2 ? ko_obj_get_int(args[2]) : -1;
    self->error = n_args > 3 ? static_cast<int>(ko_obj_get_int(args[3])) : 5;
    return KO_OBJ_FROM_PTR(self);
}

static const ko_rom_map_elem_t chunk_stream_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR_read), KO_ROM_PTR(&ko_stream_read_obj)},
};
static KO_DEFINE_CONST_DICT(chunk_stream_locals_dict, chunk_stream_locals_table);

KO_DEFINE_CONST_OBJ_TYPE(bitmaptest_chunk_stream_type, KO_QSTR_ChunkStream, KO_TYPEFLAG_NONE, make_new,
                         chunk_stream_make_new, protocol, &chunk_stream_p, locals_dict, &chunk_stream_locals_dict);

static const ko_rom_map_elem_t bitmaptest_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR__bitmaptest)},
    {KO_ROM_QSTR(KO_QSTR_dump), KO_ROM_PTR(&bitmaptest_dump_obj)},
    {KO_ROM_QSTR(KO_QSTR_load), KO_ROM_PTR(&bitmaptest_load_obj)},
    {KO_ROM_QSTR(KO_QSTR_dirty), KO_ROM_PTR(&bitmaptest_dirty_obj)},
    {KO_ROM_QSTR(KO_QSTR_set_dirty), KO_ROM_PTR(&bitmaptest_set_dirty_obj)},
    {KO_ROM_QSTR(KO_QSTR_set_read_only), KO_ROM_PTR(&bitmaptest_set_read_only_obj)},
    {KO_ROM_QSTR(KO_QSTR_ChunkStream), KO_ROM_PTR(&bitmaptest_chunk_stream_type)},
};
static KO_DEFINE_CONST_DICT(bitmaptest_module_globals, bitmaptest_module_globals_table);

extern const ko_obj_module_t bitmaptest_module = {{&ko_type_module},
                                                  const_cast<ko_obj_dict_t *>(&bitmaptest_module_globals)};
KO_REGISTER_MODULE(KO_QSTR__bitmaptest, bitmaptest_module);
