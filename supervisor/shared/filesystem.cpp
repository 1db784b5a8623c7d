// The drive manager: the internal drive mounted at "/", its first-boot contents, its flushes and
// the FAT object that holds a path.
#include "supervisor/filesystem.h"

#include <cstring>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/flash.h"

static fs_user_mount_t _tarnwick_usermount;  // across runs: set up once by filesystem_init
static ko_vfs_mount_t _tarnwick_vfs;         // across runs: the mount table's static first entry, which stop_ko keeps

static constexpr uint32_t FLUSH_INTERVAL_TICKS = 1000;
// Across runs: ticks to the next timed flush, restarted by every flush.
static volatile uint32_t filesystem_flush_interval_ms = FLUSH_INTERVAL_TICKS;
volatile bool filesystem_flush_requested = false;  // across runs: set by the tick, cleared by the background flush

void sdcardio_init(void) {}

static void make_file_with_contents(FATFS *fatfs, const char *filename, const uint8_t *content, UINT size) {
    FIL fs;
    if (f_open(fatfs, &fs, filename, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return;
    }
    UINT written;
    f_write(&fs, content, size, &written);
    f_close(&fs);
}

static void make_empty_file(FATFS *fatfs, const char *path) {
    make_file_with_contents(fatfs, path, nullptr, 0);
}

static const char placeholder_text[] = "SD cards mounted at /sd will hide this file from Python.\n";
static const char code_text[] = "print(\"Hello World!\")\n";

bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_tarnwick_usermount;
    vfs->blockdev.flags = 0;
    supervisor_flash_init_vfs(vfs);
    _tarnwick_vfs.len = 0;
    FRESULT res = f_mount(&vfs->fatfs);
    if ((res == FR_NO_FILESYSTEM && create_allowed) || force_create) {
        uint8_t working_buf[FF_SECTOR_SIZE];
        if (f_mkfs(&vfs->fatfs, FM_ANY, 0, working_buf, sizeof working_buf) != FR_OK) {
            return false;
        }
        supervisor_flash_flush();
        if (f_setlabel(&vfs->fatfs, "TARNWICK") != FR_OK) {
            return false;
        }
        f_mkdir(&vfs->fatfs, "/sd");
        make_file_with_contents(&vfs->fatfs, "/sd/placeholder.txt", reinterpret_cast<const uint8_t *>(placeholder_text),
                                sizeof placeholder_text - 1);
        make_empty_file(&vfs->fatfs, "/settings.toml");
        make_file_with_contents(&vfs->fatfs, "/code.py", reinterpret_cast<const uint8_t *>(code_text),
                                sizeof code_text - 1);
        if (f_mkdir(&vfs->fatfs, "/lib") != FR_OK) {
            return false;
        }
        supervisor_flash_flush();
    } else if (res != FR_OK) {
        return false;
    }
    _tarnwick_vfs.str = "/";
    _tarnwick_vfs.len = 1;
    _tarnwick_vfs.obj = KO_OBJ_FROM_PTR(vfs);
    _tarnwick_vfs.next = nullptr;
    KO_STATE_VM(vfs_mount_table) = &_tarnwick_vfs;
    KO_STATE_VM(vfs_cur) = &_tarnwick_vfs;
    sdcardio_init();
    return true;
}

void filesystem_flush(void) {
    filesystem_flush_interval_ms = FLUSH_INTERVAL_TICKS;
    supervisor_flash_flush();
    supervisor_flash_release_cache();
}

bool filesystem_sync_open_files(void) {
    // Files live on the run's heap; its end closes every one of them.
    if (!gc_alloc_possible()) {
        return true;
    }
    if (vfs_fat_native_disk_busy()) {
        return false;
    }
    for (ko_vfs_mount_t *m = KO_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (ko_obj_is_exact_type(m->obj, &ko_fat_vfs_type)) {
            fs_user_mount_t *vfs = static_cast<fs_user_mount_t *>(KO_OBJ_TO_PTR(m->obj));
            if ((vfs->blockdev.flags & KO_BLOCKDEV_FLAG_NATIVE) != 0) {
                f_sync_open(&vfs->fatfs);
            }
        }
    }
    return true;
}

static bool is_fat_file(const void *obj) {
    const ko_obj_type_t *type = static_cast<const ko_obj_base_t *>(obj)->type;
    return type == &ko_type_vfs_fat_fileio || type == &ko_type_vfs_fat_textio;
}

static FATFS *closing_volume;  // one call of filesystem_end_run: the volume whose files it closes

static bool is_file_of_closing_volume(const void *obj) {
    return is_fat_file(obj) && static_cast<const vyl_file_obj_t *>(obj)->fp.obj.fs == closing_volume;
}

void filesystem_end_run(void) {
    // The open files, volume by volume, the volume mounted last first: a volume's device written
    // in Python may keep its blocks in a file of a volume mounted before it, which must still be
    // open while the files of the later volume are written out.
    for (ko_vfs_mount_t *m = KO_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (!ko_obj_is_exact_type(m->obj, &ko_fat_vfs_type)) {
            continue;
        }
        closing_volume = &static_cast<fs_user_mount_t *>(KO_OBJ_TO_PTR(m->obj))->fatfs;
        gc_run_finalisers_later_of(is_file_of_closing_volume);
        gc_run_finalisers_of(is_file_of_closing_volume);
    }
    closing_volume = nullptr;
    // Then whatever is left: files of volumes already unmounted, and every other finaliser put off.
    gc_run_finalisers_later();
    gc_run_finalisers_of(is_fat_file);
    // The volumes this run mounted (their records are on its heap), while their devices still
    // answer: an SD card is left between commands, ready for the next run.
    for (ko_vfs_mount_t *m = KO_STATE_VM(vfs_mount_table); m != nullptr;) {
        if (!gc_ptr_on_heap(m)) {
            m = m->next;
            continue;
        }
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ko_vfs_umount(m->obj);
            nlr_pop();
        } else {
            ko_obj_print_exception(&ko_plat_print, KO_OBJ_FROM_PTR(nlr.ret_val));
            // Out of the table all the same: the run's heap goes with it.
            for (ko_vfs_mount_t **link = &KO_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
                if (*link == m) {
                    *link = m->next;
                    break;
                }
            }
        }
        m = KO_STATE_VM(vfs_mount_table);
    }
}

void filesystem_tick(void) {
    if (filesystem_flush_interval_ms == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = FLUSH_INTERVAL_TICKS;
    } else if (filesystem_flush_interval_ms > 1) {
        filesystem_flush_interval_ms = filesystem_flush_interval_ms - 1;
    }
}

void filesystem_background(void) {
    if (filesystem_flush_requested) {
        filesystem_flush_interval_ms = FLUSH_INTERVAL_TICKS;
        supervisor_flash_flush();
        filesystem_flush_requested = false;
    }
}

void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    filesystem_set_writable_by_usb(&_tarnwick_usermount, usb_writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_tarnwick_usermount, concurrent_write_protection);
}

bool filesystem_present(void) {
    return _tarnwick_vfs.len > 0;
}

fs_user_mount_t *filesystem_tarnwick(void) {
    return filesystem_present() ? &_tarnwick_usermount : nullptr;
}

fs_user_mount_t *filesystem_for_path(const char *path_in, const char **path_under_mount) {
    // A relative path goes to the current mount unchanged; against the mount's path it would
    // make no sense, so it is made absolute first.
    if (path_in[0] != '/') {
        path_in = common_hal_os_path_abspath(path_in);
    }
    ko_vfs_mount_t *vfs = ko_vfs_lookup_path(path_in, path_under_mount);
    if (vfs == KO_VFS_NO_MOUNT) {
        return nullptr;
    }
    *path_under_mount = path_in;
    if (vfs == KO_VFS_VIRTUAL_ROOT) {
        return filesystem_tarnwick();
    }
    if (vfs->len > 1) {
        *path_under_mount += vfs->len;
    }
    return static_cast<fs_user_mount_t *>(KO_OBJ_TO_PTR(vfs->obj));
}
