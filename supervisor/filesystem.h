// The internal drive as the supervisor sees it: mounted at "/", created on first boot, flushed on
// a timer and on demand. The supervisor declares what it asks of the drive here; the drive
// (tw_drive) answers, and the supervisor's unit tests answer with a drive of their own.
#pragma once

#include "extmod/vfs_fat.h"
// The os layer's directory change and existence test, which the supervisor uses with these.
#include "shared-bindings/os/__init__.h"

// Mounts the internal drive at "/", creating it first when no file system is found and creation
// is allowed, or when forced; false on failure.
bool filesystem_init(bool create_allowed, bool force_create);
// Writes the drive's cached flash page back and frees the page cache.
void filesystem_flush(void);
// Writes back, as closing them would, the files the run holds open for writing on every mounted
// volume of a native device (the internal drive, SD cards): the way out when the board is left
// while a program runs. False, writing nothing, while a disk operation of such a device is under
// way (the board leaves once it is over).
bool filesystem_sync_open_files(void);
// The end of a run, while its heap and its devices still stand: every file the run left open is
// closed with its data written (dropped files whose close waits, then every other), and every
// volume the run mounted is unmounted. A close or unmount that fails is printed with its errno.
void filesystem_end_run(void);
// One step of the flush countdown (interrupt context).
void filesystem_tick(void);
// Performs a flush the countdown requested (main thread).
void filesystem_background(void);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
bool filesystem_present(void);
// The internal drive's FAT object while it is mounted, else null.
fs_user_mount_t *filesystem_tarnwick(void);
// The FAT object holding path and the path below its mount, or null when no mount holds it.
fs_user_mount_t *filesystem_for_path(const char *path_in, const char **path_under_mount);

extern volatile bool filesystem_flush_requested;

// The SD-card start-up hook; it does nothing in this build.
void sdcardio_init(void);
