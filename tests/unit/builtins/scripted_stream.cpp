/*
 * Defines three stream types that share one method table and differ in the protocol that carries
 * out their reads, writes and ioctls. A method such as read is found by name in the table as a
 * general stream function, and the protocol leads from there to the scripted callbacks.
 */
#include "scripted_stream.h"

#include "py/map.h"

static const ko_rom_map_elem_t scripted_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR_read), KO_ROM_PTR(&ko_stream_read_obj)},
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&ko_stream_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_readline), KO_ROM_PTR(&ko_stream_unbuffered_readline_obj)},
    {KO_ROM_QSTR(KO_QSTR_readlines), KO_ROM_PTR(&ko_stream_unbuffered_readlines_obj)},
    {KO_ROM_QSTR(KO_QSTR_write), KO_ROM_PTR(&ko_stream_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_seek), KO_ROM_PTR(&ko_stream_seek_obj)},
    {KO_ROM_QSTR(KO_QSTR_tell), KO_ROM_PTR(&ko_stream_tell_obj)},
    {KO_ROM_QSTR(KO_QSTR_flush), KO_ROM_PTR(&ko_stream_flush_obj)},
    {KO_ROM_QSTR(KO_QSTR_close), KO_ROM_PTR(&ko_stream_close_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&ko_stream___exit___obj)},
};
static KO_DEFINE_CONST_DICT(scripted_locals, scripted_locals_table);

KO_DEFINE_CONST_OBJ_TYPE(scripted_binary_type, KO_QSTR_BytesIO, KO_TYPEFLAG_ITER_STREAM, protocol, &scripted_binary_p,
                         locals_dict, &scripted_locals);
KO_DEFINE_CONST_OBJ_TYPE(scripted_text_type, KO_QSTR_TextIOWrapper, KO_TYPEFLAG_ITER_STREAM, protocol, &scripted_text_p,
                         locals_dict, &scripted_locals);
// The shared table is used here too, although write_only_p has null read and ioctl entries, so
// read is still found by name on this type.
KO_DEFINE_CONST_OBJ_TYPE(write_only_type, KO_QSTR_TextIOWrapper, KO_TYPEFLAG_ITER_STREAM, protocol, &write_only_p,
                         locals_dict, &scripted_locals);
