// Reads BMP files with OnDiskBitmap from a FAT volume in memory and prints what it decodes, for
// bmp_oracle.py to hold against Pillow's reading of the same files.
//   bmp_dump FILE...
// Per file one line: "ok WIDTH HEIGHT palette|converter [COLOURS...] / VALUES..." (palette colours,
// then the value of every pixel, row by row) or "refused TYPE: MESSAGE".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_support.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "ramdisk.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-module/displayio/vfs_file.h"

namespace {

alignas(16) uint8_t heap[256 * 1024];
alignas(8) uint8_t pystack[2048];

void dump(const std::string &content) {
    static Volume volume(4096);
    volume.attach();
    if (volume.mkfs(FM_FAT | FM_SFD) != FR_OK || f_mount(&volume.fs) != FR_OK ||
        write_file(&volume.fs, "/a.bmp", content) != FR_OK) {
        std::printf("volume failed\n");
        return;
    }
    vyl_file_obj_t *file = static_cast<vyl_file_obj_t *>(m_malloc(sizeof(vyl_file_obj_t)));
    f_open(&volume.fs, &file->fp, "/a.bmp", FA_READ);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        displayio_ondiskbitmap_t *b = ko_obj_malloc(displayio_ondiskbitmap_t, &displayio_ondiskbitmap_type);
        common_hal_displayio_ondiskbitmap_construct(b, file);
        nlr_pop();
        bool indexed = b->pixel_shader_base->type == &displayio_palette_type;
        std::printf("ok %u %u %s", b->width, b->height, indexed ? "palette" : "converter");
        if (indexed) {
            for (uint32_t i = 0; i < common_hal_displayio_palette_get_len(b->palette); i++) {
                std::printf(" %u", common_hal_displayio_palette_get_color(b->palette, i));
            }
        }
        std::printf(" /");
        for (int16_t y = 0; y < b->height; y++) {
            for (int16_t x = 0; x < b->width; x++) {
                std::printf(" %u", common_hal_displayio_ondiskbitmap_get_pixel(b, x, y));
            }
        }
        std::printf("\n");
    } else {
        ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
        ko_obj_exception_t *e = ko_obj_exception_get_native(exc);
        std::string message;
        if (e->args->len > 0) {
            size_t len;
            const char *s = ko_obj_str_get_data_no_check(e->args->items[0], &len);
            message.assign(s, len);
        }
        std::printf("refused %s: %s\n", qstr_str(ko_obj_get_type(exc)->name), message.c_str());
    }
    f_close(&file->fp);
    f_umount(&volume.fs);
}

}  // namespace

int main(int argc, char **argv) {
    bench_start_interp(heap, sizeof heap, pystack, sizeof pystack, true);
    ko_stack_set_limit(256 * 1024);
    for (int i = 1; i < argc; i++) {
        std::ifstream f(argv[i], std::ios::binary);
        dump(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
    }
    bench_stop_interp();
    return 0;
}
