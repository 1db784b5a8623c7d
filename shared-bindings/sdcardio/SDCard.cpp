// sdcardio.SDCard: an SD card on an SPI bus as a block device of 512-byte sectors.
#include "shared-bindings/sdcardio/SDCard.h"

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/util.h"

// The card of an SDCard or of an object of a class made from it.
static sdcardio_sdcard_obj_t *native_card(ko_obj_t self_in) {
    return static_cast<sdcardio_sdcard_obj_t *>(tw_native_obj(self_in, &sdcardio_SDCard_type));
}

// The guard for count, sync and the block transfers; it raises when the card has been released.
// deinit does not call it.
static void check_for_deinit(sdcardio_sdcard_obj_t *self) {
    common_hal_sdcardio_check_for_deinit(self);
}

// Neither spi nor cs is marked as required, so an omitted one arrives as None. The bus is checked
// here, while cs is handed to the driver as the object it is. The baud rate is 8000000 unless
// given.
static ko_obj_t sdcardio_sdcard_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                         const ko_obj_t *all_args) {
    (void)type;
    // These index args and must keep the order of the rows in allowed_args.
    enum { ARG_spi, ARG_cs, ARG_baudrate };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_spi, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_cs, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_baudrate, KO_ARG_INT, {.u_int = 8000000}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 3, allowed_args, args);
    // The bus is checked before the allocation, so a wrong object raises without creating a card.
    busio_spi_obj_t *spi = validate_obj_is_spi_bus(args[ARG_spi].u_obj, KO_QSTR_spi);
    // Allocated with a finaliser so that the collector calls __del__, which is deinit, on a card
    // nobody refers to any more.
    sdcardio_sdcard_obj_t *self = ko_obj_malloc_with_finaliser(sdcardio_sdcard_obj_t, &sdcardio_SDCard_type);
    common_hal_sdcardio_sdcard_construct(self, spi, args[ARG_cs].u_obj,
                                         tw_validate_baudrate(args[ARG_baudrate].u_int));
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t sdcardio_sdcard_count(ko_obj_t self_in) {
    sdcardio_sdcard_obj_t *self = native_card(self_in);
    check_for_deinit(self);
    // The 32-bit count goes through an unsigned 64-bit constructor, so a count such as 3000000000
    // stays positive.
    return ko_obj_new_int_from_ull(common_hal_sdcardio_sdcard_get_blockcount(self));
}
static KO_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_count_obj, sdcardio_sdcard_count);

// Also serves as __del__, which may run after an explicit deinit, so it leaves out the check that
// would raise for a released card.
static ko_obj_t sdcardio_sdcard_deinit(ko_obj_t self_in) {
    common_hal_sdcardio_sdcard_deinit(native_card(self_in));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_deinit_obj, sdcardio_sdcard_deinit);

// Turns the driver's convention into Python's: a negative result is a negated error number, so -5
// raises OSError(5), and 0 or more returns None.
static ko_obj_t transfer_result(int result) {
    if (result < 0) {
        ko_raise_OSError(-result);
    }
    return ko_const_none;
}

// The checks of readblocks and writeblocks, in their order: the card, the start block, the
// buffer (writable for a read), then its length and the transfer.
static ko_obj_t transfer_blocks(ko_obj_t self_in, ko_obj_t start_block_in, ko_obj_t buf_in, ko_uint_t access,
                                int (*transfer)(sdcardio_sdcard_obj_t *, uint32_t, ko_buffer_info_t *)) {
    sdcardio_sdcard_obj_t *self = native_card(self_in);
    check_for_deinit(self);
    uint32_t start_block = static_cast<uint32_t>(ko_obj_get_int(start_block_in));
    // Again: the conversion may have run Python code that released the card.
    check_for_deinit(self);
    ko_buffer_info_t bufinfo;
    // Raises when the object offers no buffer with the wanted access, so the driver is not called
    // for it.
    ko_get_buffer_raise(buf_in, &bufinfo, access);
    // The driver receives the whole buffer record, and works out from its length how much to
    // transfer.
    return transfer_result(transfer(self, start_block, &bufinfo));
}

// The buffer must be writable because the card's data is stored into it. The leading underscore
// keeps this function apart from sdcardio_sdcard_readblocks, the block operation declared in the
// header.
static ko_obj_t _sdcardio_sdcard_readblocks(ko_obj_t self_in, ko_obj_t start_block_in, ko_obj_t buf_in) {
    return transfer_blocks(self_in, start_block_in, buf_in, KO_BUFFER_WRITE, common_hal_sdcardio_sdcard_readblocks);
}
static KO_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_readblocks_obj, _sdcardio_sdcard_readblocks);

// The mirror of the read: the buffer is only a source here, so read access is enough and an
// immutable bytes object will do.
static ko_obj_t _sdcardio_sdcard_writeblocks(ko_obj_t self_in, ko_obj_t start_block_in, ko_obj_t buf_in) {
    return transfer_blocks(self_in, start_block_in, buf_in, KO_BUFFER_READ, common_hal_sdcardio_sdcard_writeblocks);
}
static KO_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_writeblocks_obj, _sdcardio_sdcard_writeblocks);

// Passes the driver's result through transfer_result, so a failed sync reaches Python as an
// OSError and not as a return value.
static ko_obj_t sdcardio_sdcard_sync(ko_obj_t self_in) {
    sdcardio_sdcard_obj_t *self = native_card(self_in);
    check_for_deinit(self);
    return transfer_result(common_hal_sdcardio_sdcard_sync(self));
}
static KO_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_sync_obj, sdcardio_sdcard_sync);

// The read and write entries are the Python-facing wrappers with their checks; the table has no
// __enter__ or __exit__.
static const ko_rom_map_elem_t sdcardio_sdcard_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_count), KO_ROM_PTR(&sdcardio_sdcard_count_obj)},
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&sdcardio_sdcard_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&sdcardio_sdcard_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR_readblocks), KO_ROM_PTR(&sdcardio_sdcard_readblocks_obj)},
    {KO_ROM_QSTR(KO_QSTR_sync), KO_ROM_PTR(&sdcardio_sdcard_sync_obj)},
    {KO_ROM_QSTR(KO_QSTR_writeblocks), KO_ROM_PTR(&sdcardio_sdcard_writeblocks_obj)},
};
static KO_DEFINE_CONST_DICT(sdcardio_sdcard_locals_dict, sdcardio_sdcard_locals_dict_table);

// storage.VfsFat reaches a card through these, without the interpreter's calls.
static const ko_vfs_blockdev_ops_t sdcardio_sdcard_blockdev_ops = {
    KO_QSTR_protocol_blockdev,
    sdcardio_sdcard_readblocks,
    sdcardio_sdcard_writeblocks,
    sdcardio_sdcard_ioctl,
};

// One card is reachable in two ways: Python code calls the methods in locals_dict, and native code
// uses the operations in the protocol slot.
KO_DEFINE_CONST_OBJ_TYPE(sdcardio_SDCard_type, KO_QSTR_SDCard, KO_TYPEFLAG_NONE, make_new, sdcardio_sdcard_make_new,
                         locals_dict, &sdcardio_sdcard_locals_dict, protocol, &sdcardio_sdcard_blockdev_ops);
