// array.array, bytearray and memoryview: makers, growth, slots, iteration and the type records.
#include "py/objarray.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/malloc.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Implements the growable arrays and the views over them on one record of four words, whose
// typecode and free fields share a word. In an array or bytearray free counts spare slots after
// len, and the typecode flag says a view may show the block. In a memoryview free is the window's
// offset in items, and the flag means writable. Constructors build zeroed storage and fill it from
// a buffer or an iterable; appends, extends, repeats and slice stores use the spare slots first,
// then go through array_resize. That function works out the old size from len and free, so callers
// update those two only after it returns.
static_assert(sizeof(ko_obj_array_t) == 4 * sizeof(void *), "four machine words");

// Iteration state that lives in the caller's buffer. It points at the array object and not at its
// items, so a step taken after the storage has moved still reads the current block.
struct ko_obj_array_it_t {
    ko_obj_base_t base;
    ko_obj_array_t *array;
    // In items, fixed when the iterator is made: the window's offset for a memoryview, 0 for the
    // other two types.
    size_t offset;
    // Counts from the start of the window, so it is compared with len before offset is added.
    size_t cur;
};
static_assert(sizeof(ko_obj_array_it_t) <= sizeof(ko_obj_iter_buf_t), "built in the caller's buffer");

// Masks off the flag bit, which shares the byte with the typecode. Code that passes a typecode on
// or compares it goes through here, since a flagged value would match no typecode.
static char array_typecode(const ko_obj_array_t *o) {
    return static_cast<char>(o->typecode & 0x7f);
}
// The '@' asks for native sizes, as in Python's struct module, so item sizes follow the platform's
// C types.
static size_t array_item_size(const ko_obj_array_t *o) {
    return ko_binary_get_size('@', array_typecode(o), nullptr);
}
// Compares the type pointer exactly, so it must be given a native record, such as native_array
// returns, and not an instance of a derived class.
static bool is_memoryview(const ko_obj_array_t *o) {
    return o->base.type == &ko_type_memoryview;
}

// The window a memoryview shows, or the items of an array or bytearray.
static byte *array_data(const ko_obj_array_t *o) {
    // free is scaled by the item size: a view at offset 3 over two-byte items starts 6 bytes into
    // the block. For the growable types free counts spare slots and must not move the pointer. The
    // result may be null for an empty array.
    byte *p = static_cast<byte *>(o->items);
    return is_memoryview(o) ? p + o->free * array_item_size(o) : p;
}

// Finds the native record behind an object, trying each of the three types in turn, so instances
// of classes derived from them are accepted too. Anything else raises TypeError, so callers need
// no null check.
static ko_obj_array_t *native_array(ko_obj_t o) {
    static const ko_obj_type_t *const types[] = {&ko_type_array, &ko_type_bytearray, &ko_type_memoryview};
    for (const ko_obj_type_t *t : types) {
        ko_obj_t n = ko_obj_cast_to_native_base(o, t);
        if (n != KO_OBJ_NULL) {
            return static_cast<ko_obj_array_t *>(KO_OBJ_TO_PTR(n));
        }
    }
    ko_raise_TypeError(nullptr);
}

// Leaves memoryview out on purpose: appending to one would treat its window offset as a count of
// spare slots and write over storage it does not own.
static ko_obj_array_t *native_growable(ko_obj_t o) {
    ko_obj_t n = ko_obj_cast_to_native_base(o, &ko_type_array);
    if (n == KO_OBJ_NULL) {
        n = ko_obj_cast_to_native_base(o, &ko_type_bytearray);
    }
    if (n == KO_OBJ_NULL) {
        ko_raise_TypeError(nullptr);
    }
    return static_cast<ko_obj_array_t *>(KO_OBJ_TO_PTR(n));
}

// Makes an array, or a bytearray when given BYTEARRAY_TYPECODE, with n zeroed items and no spare
// slots. With n equal to 0 nothing is allocated and items stays null, so the other methods must
// cope with a null block.
static ko_obj_array_t *array_new(char typecode, size_t n) {
    if (typecode == 'x') {
        ko_raise_ValueError(KO_ERROR_TEXT("bad typecode"));
    }
    size_t size = ko_binary_get_size('@', typecode, nullptr);
    ko_obj_array_t *o =
        ko_obj_malloc(ko_obj_array_t, typecode == BYTEARRAY_TYPECODE ? &ko_type_bytearray : &ko_type_array);
    o->typecode = static_cast<byte>(typecode);
    o->free = 0;
    // The object describes itself as empty until its storage exists; the real length is set only
    // after the block has been allocated and cleared.
    o->len = 0;
    o->items = nullptr;
    if (n > 0) {
        size_t bytes = m_array_bytes(size, n);
        o->items = m_malloc_without_collect(bytes);
        std::memset(o->items, 0, bytes);
    }
    o->len = n;
    return o;
}

// Gives self storage for n_items items, keeping the bytes that fit. The old block is freed on a
// move only when no view may still show it: a view of a resized object keeps the block it was
// made on, which stays valid until the collector finds nothing refers to it.
static void array_resize(ko_obj_array_t *self, size_t n_items) {
    size_t size = array_item_size(self);
    size_t bytes = m_array_bytes(size, n_items);
    // Spare slots belong to the block as well, so both counts make up its size. They must still
    // hold the old values here, or the copy below would take the wrong number of bytes.
    size_t old_bytes = (self->len + self->free) * size;
    // Without the flag no view was made on this block, so the reallocation may move it and release
    // the old one.
    if ((self->typecode & KO_OBJ_ARRAY_TYPECODE_FLAG) == 0) {
        self->items = m_realloc(self->items, bytes);
        return;
    }
    // The flagged block is only let go, not freed, since a view may still be reading it.
    if (bytes == 0) {
        self->items = nullptr;
        return;
    }
    // A flagged block may only be resized where it stands. When that fails, a new block is
    // allocated and filled, and the old one is left untouched for its views.
    void *grown = self->items == nullptr ? nullptr : m_realloc_maybe(self->items, bytes, false);
    if (grown == nullptr) {
        grown = m_malloc_without_collect(bytes);
        if (self->items != nullptr) {
            // The smaller size is copied because the call may shrink as well as grow: going from
            // 10 bytes to 6 copies 6, and going from 6 to 10 copies 6 and leaves the last 4 unset
            // for the caller.
            std::memcpy(grown, self->items, old_bytes < bytes ? old_bytes : bytes);
        }
    }
    self->items = grown;
}

// Stores a spare count cut down to what the narrow free field can hold; a plain assignment of a
// larger count would lose its high bits.
static void array_set_free(ko_obj_array_t *self, size_t free) {
    // Counting fewer spare slots than there are is harmless; counting more never happens.
    self->free = free > KO_OBJ_ARRAY_FREE_MAX ? KO_OBJ_ARRAY_FREE_MAX : free;
}

// Marks the owner of the storage so that array_resize stops freeing blocks on a move. The mark is
// never cleared in this file, so it also covers blocks allocated later. A memoryview matches
// neither cast and is left alone, because in it the same bit means writable.
void ko_obj_array_keep_storage(ko_obj_t obj) {
    ko_obj_t grower = ko_obj_cast_to_native_base(obj, &ko_type_bytearray);
    if (grower == KO_OBJ_NULL) {
        grower = ko_obj_cast_to_native_base(obj, &ko_type_array);
    }
    if (grower != KO_OBJ_NULL) {
        static_cast<ko_obj_array_t *>(KO_OBJ_TO_PTR(grower))->typecode |= KO_OBJ_ARRAY_TYPECODE_FLAG;
    }
}

// ---- Makers -----------------------------------------------------------------------------------

ko_obj_t ko_obj_new_bytearray(size_t n, const void *items) {
    ko_obj_array_t *o = array_new(BYTEARRAY_TYPECODE, n);
    // With no items the new object's storage is null and the source may be too, so the copy is
    // skipped.
    if (n > 0) {
        std::memcpy(o->items, items, n);
    }
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_bytearray_of_zeros(size_t n) {
    return KO_OBJ_FROM_PTR(array_new(BYTEARRAY_TYPECODE, n));
}

// Wraps the caller's block without copying it, so the block must stay valid while the object uses
// it. Growing hands the pointer to array_resize, so it must also be one the allocator can resize.
// With free at 0, the first append already takes that path.
ko_obj_t ko_obj_new_bytearray_by_ref(size_t n, void *items) {
    ko_obj_array_t *o = ko_obj_malloc(ko_obj_array_t, &ko_type_bytearray);
    o->typecode = BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = n;
    o->items = items;
    return KO_OBJ_FROM_PTR(o);
}

// Fills a record the caller provides, which need not be on the heap. The offset counts items, not
// bytes, and is masked to the width of free, so the caller must keep it within
// KO_OBJ_ARRAY_FREE_MAX. The typecode may carry the flag bit to make the view writable.
void ko_obj_memoryview_init(ko_obj_array_t *self, size_t typecode, size_t offset, size_t len, void *items) {
    self->base.type = &ko_type_memoryview;
    self->typecode = typecode & 0xff;
    self->free = offset & KO_OBJ_ARRAY_FREE_MAX;
    self->len = len;
    self->items = items;
}

// The view starts at offset 0 and is writable only if the typecode passed in already has the flag
// set; callers here set the flag afterwards.
ko_obj_t ko_obj_new_memoryview(byte typecode, size_t nitems, void *items) {
    ko_obj_array_t *o = ko_obj_malloc(ko_obj_array_t, &ko_type_memoryview);
    ko_obj_memoryview_init(o, typecode, 0, nitems, items);
    return KO_OBJ_FROM_PTR(o);
}

// ---- Appending and extending ----------------------------------------------------------------------

static void array_append_impl(ko_obj_array_t *self, ko_obj_t arg) {
    char typecode = array_typecode(self);
    size_t size = array_item_size(self);
    // Converted before the room is made: the conversion may resize self.
    arg = ko_binary_plain_val(typecode, arg);
    if (self->free == 0) {
        size_t n;
        // A length that would wrap becomes SIZE_MAX, a request that cannot be met, instead of a
        // small block that later writes would overrun.
        if (__builtin_add_overflow(self->len, static_cast<size_t>(8), &n)) {
            n = SIZE_MAX;
        }
        array_resize(self, n);
        self->free = 8;
        // Clears the seven slots after the one about to be written. With len 5 the block grows to
        // 13 slots: slot 5 takes the new item and slots 6 to 12 are zeroed, so spare room does not
        // hold stale memory.
        std::memset(static_cast<byte *>(self->items) + (self->len + 1) * size, 0, 7 * size);
    }
    ko_binary_set_val_array(typecode, self->items, self->len, arg);
    self->len += 1;
    self->free -= 1;
}

static ko_obj_t array_append(ko_obj_t self_in, ko_obj_t arg) {
    array_append_impl(native_growable(self_in), arg);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_obj_array_append_obj, array_append);

// Fills the first len items from arg's items; any further items are appended, so an iterable
// that gives more than its reported length never writes past the storage, and one that gives
// fewer leaves the items it did not fill as spare room.
static void array_extend_impl(ko_obj_array_t *array, ko_obj_t arg, char typecode, size_t len) {
    ko_obj_iter_buf_t iter_buf;
    // The iterator may be built in iter_buf on this stack frame, so it must not be kept after the
    // function returns.
    ko_obj_t iterable = ko_getiter(arg, &iter_buf);
    ko_obj_t item;
    size_t k = 0;
    while ((item = ko_iternext(iterable)) != KO_OBJ_NULL) {
        // Slots below len already exist and are written in place. With len 4 and six items, the
        // first four fill the array and the last two are appended.
        if (k < len) {
            ko_binary_set_val_array(typecode, array->items, k++, item);
        } else {
            array_append_impl(array, item);
        }
    }
    if (k < len) {
        // The source ran short: with len 10 and 7 items given, the length drops to 7 and 3 slots
        // become spare.
        array->len = k;
        array_set_free(array, len - k);
    }
}

static ko_obj_t array_extend(ko_obj_t self_in, ko_obj_t arg_in) {
    ko_obj_array_t *self = native_growable(self_in);
    ko_buffer_info_t src;
    // An object without a buffer is added item by item. The length passed is 0, so nothing already
    // in the array is overwritten and each item goes through array_append_impl.
    if (!ko_get_buffer(arg_in, &src, KO_BUFFER_READ)) {
        array_extend_impl(self, arg_in, array_typecode(self), 0);
        return ko_const_none;
    }
    size_t size = array_item_size(self);
    // Buffers are taken as raw bytes, whatever their own typecode, and counted in whole items of
    // self: 8 bytes add four items to an array of two-byte items.
    size_t n = src.len / size;
    if (n == 0) {
        return ko_const_none;
    }
    size_t new_len;
    if (__builtin_add_overflow(self->len, n, &new_len)) {
        new_len = SIZE_MAX;
    }
    if (self->free < n) {
        // The source may be a view of this very storage: copy it aside before the storage moves.
        byte *old = static_cast<byte *>(self->items);
        byte *s = static_cast<byte *>(src.buf);
        bool overlaps = old != nullptr && s < old + (self->len + self->free) * size && s + n * size > old;
        array_resize(self, new_len);
        // If the block could be freed by the move, the source is found again at the same byte
        // offset in the new block. A flagged block is not freed, so the old source pointer still
        // reads the right bytes.
        if (overlaps && (self->typecode & KO_OBJ_ARRAY_TYPECODE_FLAG) == 0) {
            src.buf = static_cast<byte *>(self->items) + (s - old);
        }
        self->free = 0;
    } else {
        self->free -= n;
    }
    // Writes start at the old length, so len may change only after this. memmove is used because
    // the source can lie in the same block.
    std::memmove(static_cast<byte *>(self->items) + self->len * size, src.buf, n * size);
    self->len = new_len;
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_obj_array_extend_obj, array_extend);

// ---- Construction ---------------------------------------------------------------------------

static ko_obj_t array_construct(char typecode, ko_obj_t initializer) {
    ko_buffer_info_t bufinfo;
    if ((typecode == BYTEARRAY_TYPECODE || ko_obj_is_exact_type(initializer, &ko_type_bytes) ||
         ko_obj_is_exact_type(initializer, &ko_type_bytearray)) &&
        ko_get_buffer(initializer, &bufinfo, KO_BUFFER_READ)) {
        size_t size = ko_binary_get_size('@', typecode, nullptr);
        // A partial last item has no meaning: 7 bytes for two-byte items is refused, and 8 bytes
        // give 4 items.
        if (bufinfo.len % size != 0) {
            ko_raise_ValueError(KO_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        ko_obj_array_t *o = array_new(typecode, bufinfo.len / size);
        if (bufinfo.len > 0) {
            std::memcpy(o->items, bufinfo.buf, bufinfo.len);
        }
        return KO_OBJ_FROM_PTR(o);
    }
    // The hint only sizes the first allocation; array_extend_impl corrects the length if the
    // iterable gives more or fewer items.
    size_t n = ko_obj_len_hint(initializer);
    ko_obj_array_t *o = array_new(typecode, n);
    array_extend_impl(o, initializer, typecode, n);
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t array_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 1, 2, false);
    // Only the first character of the string is used as the typecode.
    char typecode = *ko_obj_str_get_str(args[0]);
    if (n_args == 1) {
        return KO_OBJ_FROM_PTR(array_new(typecode, 0));
    }
    return array_construct(typecode, args[1]);
}

static ko_obj_t bytearray_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return KO_OBJ_FROM_PTR(array_new(BYTEARRAY_TYPECODE, 0));
    }
    ko_obj_t arg = args[0];
    if (ko_obj_conversion_runs_python(arg)) {
        // An instance of a class derived from int or str is taken by its value.
        ko_obj_t native = ko_obj_instance_native(arg);
        if (native != KO_OBJ_NULL && (ko_obj_is_str(native) || ko_obj_is_small_int(native) ||
                                      ko_obj_is_exact_type(native, &ko_type_int))) {
            arg = native;
        }
    }
    if (ko_obj_is_small_int(arg) || ko_obj_is_exact_type(arg, &ko_type_int)) {
        if (n_args > 1) {
            ko_raise_TypeError(KO_ERROR_TEXT("wrong number of arguments"));
        }
        return KO_OBJ_FROM_PTR(array_new(BYTEARRAY_TYPECODE, static_cast<size_t>(ko_obj_get_int(arg))));
    }
    // A string is refused only when it is the sole argument. With further arguments it passes on
    // to array_construct; the values of those arguments are not read.
    if (n_args == 1 && ko_obj_is_str(arg)) {
        ko_raise_TypeError(KO_ERROR_TEXT("string argument without an encoding"));
    }
    return array_construct(BYTEARRAY_TYPECODE, arg);
}

static ko_obj_t memoryview_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(args[0], &bufinfo, KO_BUFFER_READ);
    // The buffer reports bytes while a view counts items, so the length is divided by the item
    // size: 12 bytes of two-byte items give a view of length 6.
    size_t size = ko_binary_get_size('@', static_cast<char>(bufinfo.typecode), nullptr);
    ko_obj_array_t *self = static_cast<ko_obj_array_t *>(
        KO_OBJ_TO_PTR(ko_obj_new_memoryview(static_cast<byte>(bufinfo.typecode), bufinfo.len / size, bufinfo.buf)));
    // A view of a view takes over the start of the block and the offset as separate values, in
    // place of the window address the buffer call gave. Later slices and casts then go on counting
    // from the start of the block.
    if (ko_obj_is_exact_type(args[0], &ko_type_memoryview)) {
        const ko_obj_array_t *other = static_cast<const ko_obj_array_t *>(KO_OBJ_TO_PTR(args[0]));
        self->free = other->free;
        self->items = other->items;
    }
    ko_buffer_info_t rw;
    // Writability is found by asking for a read-write buffer. A read-only view refuses that in
    // array_get_buffer, so a view made from it is read-only as well.
    if (ko_get_buffer(args[0], &rw, KO_BUFFER_RW)) {
        self->typecode |= KO_OBJ_ARRAY_TYPECODE_FLAG;
    }
    // The viewed storage must outlive any move the object makes later.
    ko_obj_array_keep_storage(args[0]);
    return KO_OBJ_FROM_PTR(self);
}

// Makes a second view of the same bytes with another item size, without copying. Length and offset
// are both turned into bytes and divided again: a view of 6 two-byte items at offset 2 becomes 3
// four-byte items at offset 1, while offset 1 is refused because 2 bytes is not a whole item.
static ko_obj_t memoryview_cast(ko_obj_t self_in, ko_obj_t typecode_in) {
    ko_obj_t n = ko_obj_cast_to_native_base(self_in, &ko_type_memoryview);
    if (n == KO_OBJ_NULL) {
        ko_raise_TypeError(nullptr);
    }
    const ko_obj_array_t *self = static_cast<const ko_obj_array_t *>(KO_OBJ_TO_PTR(n));
    char typecode = *ko_obj_str_get_str(typecode_in);
    size_t new_size = ko_binary_get_size('@', typecode, nullptr);
    size_t old_size = array_item_size(self);
    size_t bytes = self->len * old_size;
    size_t offset_bytes = self->free * old_size;
    if (bytes % new_size != 0) {
        ko_raise_TypeError(KO_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    // The window must start on a whole item of the new typecode and its offset fit the field.
    if (offset_bytes % new_size != 0) {
        ko_raise_TypeError(KO_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    if (offset_bytes / new_size > KO_OBJ_ARRAY_FREE_MAX) {
        ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("memoryview offset too large"));
    }
    ko_obj_array_t *o = static_cast<ko_obj_array_t *>(
        KO_OBJ_TO_PTR(ko_obj_new_memoryview(static_cast<byte>(typecode), bytes / new_size, self->items)));
    o->free = offset_bytes / new_size;
    // The cast keeps the writable state of its source, so it cannot turn a read-only view into a
    // writable one.
    o->typecode |= self->typecode & KO_OBJ_ARRAY_TYPECODE_FLAG;
    return KO_OBJ_FROM_PTR(o);
}
static KO_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// ---- Slots ------------------------------------------------------------------------------------

static void array_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_array_t *o = native_array(o_in);
    char typecode = array_typecode(o);
    if (typecode == BYTEARRAY_TYPECODE) {
        ko_print_str(print, "bytearray(b");
        ko_str_print_quoted(print, array_data(o), o->len, true);
        ko_print_str(print, ")");
        return;
    }
    ko_printf(print, "array('%c'", typecode);
    if (o->len > 0) {
        ko_print_str(print, ", [");
        for (size_t i = 0; i < o->len; ++i) {
            if (i > 0) {
                ko_print_str(print, ", ");
            }
            // Items are printed in repr form, so the output reads as a constructor call.
            ko_obj_print_helper(print, ko_binary_get_val_array(typecode, array_data(o), i), PRINT_REPR);
        }
        ko_print_str(print, "]");
    }
    ko_print_str(print, ")");
}

static ko_obj_t array_unary_op(ko_unary_op_t op, ko_obj_t o_in) {
    ko_obj_array_t *o = native_array(o_in);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(o->len != 0);
        case KO_UNARY_OP_LEN: return ko_obj_new_small_int(static_cast<ko_int_t>(o->len));
        default: return KO_OBJ_NULL;
    }
}

// Takes the record as it is, without looking for a native base, so the object must already be one
// of the three native types. A nonzero result refuses the request, which happens only when write
// access is asked of a read-only view. The length is given in bytes.
static ko_int_t array_get_buffer(ko_obj_t o_in, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    ko_obj_array_t *o = static_cast<ko_obj_array_t *>(KO_OBJ_TO_PTR(o_in));
    if (is_memoryview(o) && (flags & KO_BUFFER_WRITE) != 0 && (o->typecode & KO_OBJ_ARRAY_TYPECODE_FLAG) == 0) {
        return 1;
    }
    bufinfo->typecode = array_typecode(o);
    bufinfo->buf = array_data(o);
    bufinfo->len = o->len * array_item_size(o);
    return 0;
}

// One unsigned flag is shared by both operands' calls.
static char typecode_for_comparison(char typecode, bool *is_unsigned) {
    if (typecode == BYTEARRAY_TYPECODE) {
        typecode = 'B';
    }
    if (typecode <= 'Z') {
        *is_unsigned = true;
        typecode += 'a' - 'A';
    }
    return typecode;
}

// len * n items of size bytes each, or SIZE_MAX (an allocation that fails) when it would wrap.
static size_t repeat_items(size_t len, size_t size, ko_int_t n) {
    if (n <= 0 || len == 0) {
        return 0;
    }
    size_t items;
    size_t bytes;
    if (__builtin_mul_overflow(len, static_cast<size_t>(n), &items) || __builtin_mul_overflow(items, size, &bytes)) {
        return SIZE_MAX;
    }
    return items;
}

static bool is_int_obj(ko_obj_t o) {
    return ko_obj_is_small_int(o) || ko_obj_is_exact_type(o, &ko_type_int);
}

static ko_obj_t array_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    ko_obj_array_t *lhs = native_array(lhs_in);
    switch (op) {
        case KO_BINARY_OP_ADD: {
            if (is_memoryview(lhs)) {
                return KO_OBJ_NULL;
            }
            ko_buffer_info_t rhs;
            ko_get_buffer_raise(rhs_in, &rhs, KO_BUFFER_READ);
            size_t size = array_item_size(lhs);
            size_t n = rhs.len / size;
            size_t total;
            if (__builtin_add_overflow(lhs->len, n, &total)) {
                total = SIZE_MAX;
            }
            // The result takes the left operand's typecode, and the right operand's bytes are read
            // as items of that type. array_typecode drops the flag, so the new object starts with
            // no view on its storage.
            ko_obj_array_t *res = array_new(array_typecode(lhs), total);
            if (total > 0) {
                std::memcpy(res->items, lhs->items, lhs->len * size);
                std::memcpy(static_cast<byte *>(res->items) + lhs->len * size, rhs.buf, n * size);
            }
            return KO_OBJ_FROM_PTR(res);
        }
        case KO_BINARY_OP_INPLACE_ADD:
            if (is_memoryview(lhs)) {
                return KO_OBJ_NULL;
            }
            array_extend(KO_OBJ_FROM_PTR(lhs), rhs_in);
            return KO_OBJ_FROM_PTR(lhs);
        case KO_BINARY_OP_MULTIPLY: {
            if (!is_int_obj(rhs_in)) {
                return KO_OBJ_NULL;
            }
            ko_int_t n = ko_obj_get_int(rhs_in);
            size_t size = array_item_size(lhs);
            size_t total = repeat_items(lhs->len, size, n);
            ko_obj_array_t *res = array_new(array_typecode(lhs), total);
            if (total > 0) {
                ko_seq_multiply(array_data(lhs), size, lhs->len, static_cast<size_t>(n), res->items);
            }
            return KO_OBJ_FROM_PTR(res);
        }
        case KO_BINARY_OP_INPLACE_MULTIPLY: {
            if (is_memoryview(lhs) || !is_int_obj(rhs_in)) {
                return KO_OBJ_NULL;
            }
            ko_int_t n = ko_obj_get_int(rhs_in);
            size_t size = array_item_size(lhs);
            size_t total = repeat_items(lhs->len, size, n);
            if (total == 0) {
                // Let go through array_resize so that a block a view may show is not freed. items
                // is then set to null in both cases, which is the empty state array_new creates.
                array_resize(lhs, 0);
                lhs->items = nullptr;
                lhs->len = 0;
                lhs->free = 0;
                return KO_OBJ_FROM_PTR(lhs);
            }
            if (total != lhs->len) {
                array_resize(lhs, total);
                byte *p = static_cast<byte *>(lhs->items);
                // len still holds the old count here. For 3 two-byte items and n of 3 the chunk is
                // 6 bytes, copied to offsets 6 and 12; the first chunk is already in place, so the
                // loop starts at 1.
                size_t chunk = lhs->len * size;
                for (ko_int_t i = 1; i < n; ++i) {
                    std::memcpy(p + i * chunk, p, chunk);
                }
            }
            lhs->len = total;
            lhs->free = 0;
            return KO_OBJ_FROM_PTR(lhs);
        }
        case KO_BINARY_OP_CONTAINS: {
            ko_buffer_info_t needle;
            if (ko_get_buffer(rhs_in, &needle, KO_BUFFER_READ)) {
                // Searching for a run of bytes is offered only by an exact bytearray; with a
                // buffer on the right, the other types answer false.
                if (!ko_obj_is_exact_type(lhs_in, &ko_type_bytearray)) {
                    return ko_const_false;
                }
                if (needle.len == 0) {
                    return ko_const_true;  // even in an empty bytearray, whose data may be absent
                }
                const byte *found =
                    find_subbytes(array_data(lhs), lhs->len, static_cast<const byte *>(needle.buf), needle.len, 1);
                return ko_obj_new_bool(found != nullptr);
            }
            if (is_int_obj(rhs_in) || ko_obj_is_float(rhs_in)) {
                ko_raise_NotImplementedError(nullptr);
            }
            return ko_const_false;
        }
        case KO_BINARY_OP_LESS:
        case KO_BINARY_OP_MORE:
        case KO_BINARY_OP_EQUAL:
        case KO_BINARY_OP_LESS_EQUAL:
        case KO_BINARY_OP_MORE_EQUAL: {
            ko_buffer_info_t a;
            ko_buffer_info_t b;
            array_get_buffer(KO_OBJ_FROM_PTR(lhs), &a, KO_BUFFER_READ);
            if (!ko_get_buffer(rhs_in, &b, KO_BUFFER_READ)) {
                return ko_const_false;
            }
            bool is_unsigned = false;
            char ta = typecode_for_comparison(static_cast<char>(a.typecode), &is_unsigned);
            char tb = typecode_for_comparison(static_cast<char>(b.typecode), &is_unsigned);
            // Only raw bytes are compared, so cases where these disagree with the values are
            // refused. Floats are out even for equality, since 0.0 and -0.0 are equal but differ
            // in their bytes. Ordering signed items is out because -1 is stored as 0xff and would
            // sort above 1.
            if (ta != tb || ta == 'f' || ta == 'd' || (op != KO_BINARY_OP_EQUAL && !is_unsigned)) {
                ko_raise_NotImplementedError(nullptr);
            }
            return ko_obj_new_bool(
                ko_seq_cmp_bytes(op, static_cast<const byte *>(a.buf), a.len, static_cast<const byte *>(b.buf), b.len));
        }
        default: return KO_OBJ_NULL;
    }
}

// Replaces the items from start to stop with those of value, growing or shrinking an array in
// place. A view can only be overwritten with the same number of items.
static ko_obj_t array_slice_store(ko_obj_array_t *self, const ko_bound_slice_t &sl, ko_obj_t value) {
    size_t size = array_item_size(self);
    const byte *src;
    size_t src_len;
    // The three types here share one subscript method, so comparing that slot recognises them all
    // in one test. The index is checked first because a type without the method has no slot to
    // read.
    if (ko_obj_get_type(value)->slot_index_subscr != 0 &&
        KO_OBJ_TYPE_GET_SLOT(ko_obj_get_type(value), subscr) == KO_OBJ_TYPE_GET_SLOT(&ko_type_array, subscr)) {
        const ko_obj_array_t *v = static_cast<const ko_obj_array_t *>(KO_OBJ_TO_PTR(value));
        // Only item sizes must agree, not typecodes; the bytes are copied without conversion.
        if (array_item_size(v) != size) {
            ko_raise_ValueError(KO_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        src = array_data(v);
        src_len = v->len;
    } else if (ko_obj_is_exact_type(value, &ko_type_bytes)) {
        if (size != 1) {
            ko_raise_ValueError(KO_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        ko_buffer_info_t b;
        ko_get_buffer_raise(value, &b, KO_BUFFER_READ);
        src = static_cast<const byte *>(b.buf);
        src_len = b.len;
    } else {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("array/bytes required on right side"));
    }
    size_t start = static_cast<size_t>(sl.start);
    size_t stop = static_cast<size_t>(sl.stop);
    byte *dest = array_data(self);
    if (is_memoryview(self)) {
        if ((self->typecode & KO_OBJ_ARRAY_TYPECODE_FLAG) == 0) {
            return KO_OBJ_NULL;
        }
        if (src_len != stop - start) {
            ko_raise_ValueError(KO_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        // Source and destination may be overlapping windows of one block, which memmove handles.
        std::memmove(dest + start * size, src, src_len * size);
        return ko_const_none;
    }
    size_t src_bytes = src_len * size;
    // A source over this object's own storage is read before any byte of it moves.
    byte *old = static_cast<byte *>(self->items);
    // The test covers the spare slots too, because the moves below can write there. Without the
    // copy, shifting the tail or moving the block would change the source before it is read.
    if (old != nullptr && src < old + (self->len + self->free) * size && src + src_bytes > old) {
        byte *copy = static_cast<byte *>(m_malloc_without_collect(src_bytes));
        std::memcpy(copy, src, src_bytes);
        src = copy;
    }
    size_t tail = (self->len - stop) * size;
    if (src_len > stop - start) {
        size_t adj = src_len - (stop - start);
        size_t new_len;
        if (__builtin_add_overflow(self->len, adj, &new_len)) {
            new_len = SIZE_MAX;
        }
        if (self->free < adj) {
            array_resize(self, new_len);
            self->free = 0;
        } else {
            self->free -= adj;
        }
        byte *p = static_cast<byte *>(self->items);
        // The tail moves first, or the longer source would overwrite it. Storing 3 items over
        // [1:2] in an array of 5 gives adj 2: items 2 to 4 move to 4 to 6, the source fills 1 to
        // 3, and len becomes 7.
        std::memmove(p + (stop + adj) * size, p + stop * size, tail);
        std::memmove(p + start * size, src, src_bytes);
        self->len = new_len;
    } else {
        size_t shrink = (stop - start) - src_len;
        byte *p = static_cast<byte *>(self->items);
        // Here the source fits inside the replaced range, so it can go in before the tail closes
        // up. Storing 1 item over [1:4] of 5 moves item 4 to slot 2, leaving len 3 and two more
        // spare slots. The size tests avoid touching a null block.
        if (src_bytes > 0) {
            std::memmove(p + start * size, src, src_bytes);
        }
        if (tail > 0) {
            std::memmove(p + (start + src_len) * size, p + stop * size, tail);
        }
        self->len -= shrink;
        array_set_free(self, self->free + shrink);
    }
    return ko_const_none;
}

// Serves loads and stores: a sentinel value means load, and null means delete, which is not
// supported and is answered with null.
static ko_obj_t array_subscr(ko_obj_t self_in, ko_obj_t index_in, ko_obj_t value) {
    if (value == KO_OBJ_NULL) {
        return KO_OBJ_NULL;
    }
    ko_obj_array_t *self = native_array(self_in);
    // The index and the value are converted before the length and the storage are read: either
    // conversion may resize self.
    if (ko_obj_is_exact_type(index_in, &ko_type_slice)) {
        index_in = ko_obj_slice_plain(index_in);
        ko_bound_slice_t sl;
        if (!ko_seq_get_fast_slice_indexes(self->len, index_in, &sl)) {
            ko_raise_NotImplementedError(KO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (value != KO_OBJ_SENTINEL) {
            return array_slice_store(self, sl, value);
        }
        size_t start = static_cast<size_t>(sl.start);
        size_t n = static_cast<size_t>(sl.stop - sl.start);
        if (is_memoryview(self)) {
            // Offsets add up, since each slice is kept relative to the block and not to its parent
            // view: slicing [3:5] from a view at offset 2 gives offset 5 and length 2.
            size_t offset = self->free + start;
            if (offset > KO_OBJ_ARRAY_FREE_MAX) {
                ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("memoryview offset too large"));
            }
            ko_obj_array_t *view = ko_obj_malloc(ko_obj_array_t, &ko_type_memoryview);
            *view = *self;
            // The record copied from self already carries the block, the typecode and the writable
            // flag, so only the window has to be changed.
            view->free = offset;
            view->len = n;
            return KO_OBJ_FROM_PTR(view);
        }
        size_t size = array_item_size(self);
        ko_obj_array_t *res = array_new(array_typecode(self), n);
        if (n > 0) {
            std::memcpy(res->items, array_data(self) + start * size, n * size);
        }
        return KO_OBJ_FROM_PTR(res);
    }
    index_in = ko_obj_plain_int(index_in);
    if (value != KO_OBJ_SENTINEL) {
        value = ko_binary_plain_val(array_typecode(self), value);
    }
    size_t pos = ko_get_index(self->base.type, self->len, index_in, false);
    if (is_memoryview(self)) {
        // The position is resolved against the window's own length first and only then shifted
        // into the block. For an array free is a count of spare slots, so nothing is added.
        pos += self->free;
        if (value != KO_OBJ_SENTINEL && (self->typecode & KO_OBJ_ARRAY_TYPECODE_FLAG) == 0) {
            return KO_OBJ_NULL;
        }
    }
    if (value == KO_OBJ_SENTINEL) {
        return ko_binary_get_val_array(array_typecode(self), self->items, pos);
    }
    ko_binary_set_val_array(array_typecode(self), self->items, pos, value);
    return ko_const_none;
}

// ---- Iteration --------------------------------------------------------------------------------

static ko_obj_t array_it_iternext(ko_obj_t self_in) {
    ko_obj_array_it_t *it = static_cast<ko_obj_array_it_t *>(KO_OBJ_TO_PTR(self_in));
    if (it->cur >= it->array->len) {
        return KO_OBJ_NULL;
    }
    return ko_binary_get_val_array(array_typecode(it->array), it->array->items, it->offset + it->cur++);
}

static KO_DEFINE_CONST_OBJ_TYPE(ko_type_array_it, KO_QSTR_iterator, KO_TYPEFLAG_ITER_NEXT, iter,
                                static_cast<ko_iternext_fun_t>(array_it_iternext));

// Builds the iterator in the caller's buffer, so no heap object is made. The buffer must stay in
// place for as long as the iterator is used.
static ko_obj_t array_iterator_new(ko_obj_t array_in, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_array_t *array = native_array(array_in);
    ko_obj_array_it_t *it = reinterpret_cast<ko_obj_array_it_t *>(iter_buf);
    it->base.type = &ko_type_array_it;
    it->array = array;
    it->offset = is_memoryview(array) ? array->free : 0;
    it->cur = 0;
    return KO_OBJ_FROM_PTR(it);
}

// ---- Type records and the module ----------------------------------------------------------------

KO_DEFINE_CONST_OBJ_TYPE(ko_type_array, KO_QSTR_array, KO_TYPEFLAG_NONE, make_new, array_make_new, print, array_print,
                         unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr, iter,
                         static_cast<ko_getiter_fun_t>(array_iterator_new), buffer, array_get_buffer, locals_dict,
                         &ko_obj_array_locals_dict);

// Shares its slots with array apart from the constructor and the method table; array_print tells
// the two apart by typecode.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_bytearray, KO_QSTR_bytearray, KO_TYPEFLAG_EQ_ACROSS_TYPES | KO_TYPEFLAG_STACK_SLICE_OK,
                         make_new, bytearray_make_new, print, array_print, unary_op, array_unary_op, binary_op,
                         array_binary_op, subscr, array_subscr, iter, static_cast<ko_getiter_fun_t>(array_iterator_new),
                         buffer, array_get_buffer, locals_dict, &ko_obj_bytearray_locals_dict);

// Neither append nor extend is listed, since a view does not own storage it could grow.
static const ko_rom_map_elem_t memoryview_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_cast), KO_ROM_PTR(&memoryview_cast_obj)},
    {KO_ROM_QSTR(KO_QSTR_hex), KO_ROM_PTR(&ko_obj_bytes_hex_as_str_obj)},
};
static KO_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

// Uses the shared slots, which tell a view by its type pointer and then read free as an offset.
// There is no print slot, so array_print is not reached through this record.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_memoryview, KO_QSTR_memoryview,
                         KO_TYPEFLAG_EQ_ACROSS_TYPES | KO_TYPEFLAG_STACK_SLICE_OK, make_new, memoryview_make_new,
                         unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr, iter,
                         static_cast<ko_getiter_fun_t>(array_iterator_new), buffer, array_get_buffer, locals_dict,
                         &memoryview_locals_dict);
