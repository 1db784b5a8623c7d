// Volume and name-space operations: mount, directories, stat, unlink, rename, mkdir, the
// current directory, attributes, time stamps, free space and labels.
#include "lib/fatfs/ff_impl.h"

using namespace ff;

namespace {

// Clearing the structure also sets the start cluster to 0, which callers here rely on to mean the
// root directory.
void dir_init(FF_DIR *dp, FATFS *fs) {
    std::memset(dp, 0, sizeof *dp);
    dp->obj.fs = fs;
}

// The start cluster and entry set of what dp found, as an object of its own.
FRESULT found_obj(FF_DIR *dp, FFOBJID *obj) {
    FATFS *fs = dp->obj.fs;
    std::memset(obj, 0, sizeof *obj);
    obj->fs = fs;
    if (fs->fs_type == FS_EXFAT) {
        init_xdir_obj(obj, dp);
    } else {
        // The window may have moved on since the lookup, so the entry's sector is brought back
        // before it is read.
        FRESULT res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            return res;
        }
        obj->sclust = ld_clust(fs, dir_entry(dp));
        obj->objsize = ld32(dir_entry(dp) + DIR_FileSize);
        obj->attr = dp->obj.attr;
    }
    // Start cluster 0 is accepted, as a file without contents has none. Other values must lie
    // inside the volume before a caller uses them to free or read clusters.
    if (obj->sclust && !valid_cluster(fs, obj->sclust)) {
        return FR_INT_ERR;
    }
    return FR_OK;
}

// Root is cluster 0 in directory records, whatever cluster holds it on FAT32.
DWORD dir_cluster(const FATFS *fs, DWORD cl) {
    return (fs->fs_type == FS_FAT32 && cl == fs->dirbase) ? 0 : cl;
}

// FAT: whether directory cl lies inside directory anc (or is it), walking up by "..".
FRESULT fat_inside(FATFS *fs, DWORD cl, DWORD anc, bool *inside) {
    FF_DIR dj;
    dir_init(&dj, fs);
    *inside = false;
    for (UINT depth = 0; cl; depth++) {
        // The test comes before the step up, so a directory counts as inside itself. Reaching 0,
        // the root, ends the loop with *inside still false.
        if (cl == anc) {
            *inside = true;
            return FR_OK;
        }
        // On a damaged volume the ".." entries can form a circle; the depth limit turns that into
        // an error instead of an endless loop.
        if (depth > 4096) {
            return FR_INT_ERR;
        }
        dj.obj.sclust = cl;
        // The second 32-byte entry of a subdirectory is "..", and its start cluster is the parent.
        // A different name there means the cluster holds no proper directory.
        FRESULT res = dir_sdi(&dj, 32);
        if (res != FR_OK) {
            return res;
        }
        const BYTE *e = dir_entry(&dj);
        if (std::memcmp(e, "..         ", 11) != 0) {
            return FR_INT_ERR;
        }
        cl = dir_cluster(fs, ld_clust(fs, e));
        if (cl && !valid_cluster(fs, cl)) {
            return FR_INT_ERR;
        }
    }
    return FR_OK;
}

// Name of the volume label from FAT's 11 bytes or exFAT's entry into label (34 bytes).
void read_label(FATFS *fs, const BYTE *e, TCHAR *label) {
    UINT di = 0;
    if (fs->fs_type == FS_EXFAT) {
        UINT n = e[1] > 11 ? 11 : e[1];
        for (UINT i = 0; i < n; i++) {
            DWORD wc = ld16(e + 2 + i * 2);
            if (wc >= 0xD800 && wc <= 0xDBFF && i + 1 < n) {
                DWORD lo = ld16(e + 4 + i * 2);
                wc = 0x10000 + ((wc - 0xD800) << 10) + (lo - 0xDC00);
                i++;
            }
            // Room is 33 bytes because 11 units need at most 3 UTF-8 bytes apiece; the 34th byte
            // of label is for the terminator.
            di += put_utf8(wc, label + di, 33 - di);
        }
    } else {
        for (UINT i = 0; i < 11; i++) {
            BYTE c = e[i];
            // 0xE5 as a first byte marks a deleted entry, so a name that really begins with it is
            // stored with 0x05 and turned back here.
            if (i == 0 && c == RDDEM) {
                c = DDEM;
            }
            di += put_utf8(oem2uni(c), label + di, 33 - di);
        }
        while (di && label[di - 1] == ' ') {
            di--;
        }
    }
    label[di] = 0;
}

}  // namespace

FRESULT f_mount(FATFS *fs) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    fs->fs_type = 0;
    return mount_volume(fs, false);
}

FRESULT f_umount(FATFS *fs) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    // A changed sector still in the window is written before the volume is let go. The volume ends
    // up unmounted even if that write fails, and the caller gets the error.
    FRESULT res = fs->fs_type ? sync_window(fs) : FR_OK;
    fs->fs_type = 0;
    return res;
}

FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path) {
    if (!dp) {
        return FR_INVALID_OBJECT;
    }
    FRESULT res = mount_volume(fs, false);
    // Until the open succeeds dp belongs to no volume, so that a caller who ignores the error does
    // not go on with a half-filled object.
    dp->obj.fs = nullptr;
    if (res != FR_OK) {
        return res;
    }
    dir_init(dp, fs);
    res = follow_path(dp, path ? path : "");
    // follow_path leaves dp on the entry inside the parent directory. Unless the path named a
    // directory itself, dp->obj is now switched from the parent to the directory found.
    if (res == FR_OK && !(dp->fn[NSFLAG] & NS_NONAME)) {
        if (!(dp->obj.attr & AM_DIR)) {
            res = FR_NO_PATH;
        } else if (fs->fs_type == FS_EXFAT) {
            init_xdir_obj(&dp->obj, dp);
        } else {
            dp->obj.sclust = dir_cluster(fs, ld_clust(fs, dir_entry(dp)));
        }
        // Cluster 0 is good for FAT, where it means the root, but exFAT needs a real cluster
        // number.
        if (res == FR_OK && (fs->fs_type == FS_EXFAT || dp->obj.sclust) && !valid_cluster(fs, dp->obj.sclust)) {
            res = FR_INT_ERR;
        }
    }
    if (res == FR_OK) {
        // Ties dp to this mount of the volume; f_readdir and f_closedir hand the object to
        // validate before using it.
        dp->obj.id = fs->id;
        res = dir_sdi(dp, 0);
    }
    if (res == FR_NO_FILE) {
        res = FR_NO_PATH;
    }
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_closedir(FF_DIR *dp) {
    FRESULT res = validate(&dp->obj, false);
    // An object that is already invalid is cleared as well; after other errors dp keeps its
    // volume.
    if (res == FR_OK || res == FR_INVALID_OBJECT) {
        dp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_readdir(FF_DIR *dp, FILINFO *fno) {
    FRESULT res = validate(&dp->obj, false);
    if (res != FR_OK) {
        return res;
    }
    // A null fno asks for a rewind to the first entry.
    if (!fno) {
        return dir_sdi(dp, 0);
    }
    // Hands out the error that an earlier call met while stepping past an entry it had already
    // delivered.
    if (dp->err) {
        return (FRESULT)dp->err;
    }
    res = dir_read(dp, false);
    // The end of the directory is no error here: the call still fills fno and returns FR_OK, so
    // callers must recognise the end from fno.
    if (res == FR_NO_FILE) {
        res = FR_OK;
    }
    if (res == FR_OK) {
        get_fileinfo(dp, fno);
        // The entry is whole; a damaged chain past it is the next call's answer.
        FRESULT next = dir_next(dp, false);
        if (next != FR_OK && next != FR_NO_FILE) {
            dp->err = (BYTE)next;
        }
    }
    return res;
}

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dir_init(&dj, fs);
    res = follow_path(&dj, path ? path : "");
    if (res == FR_OK) {
        if (dj.fn[NSFLAG] & NS_NONAME) {
            // A null fno is allowed and makes the call a plain test for existence.
            res = FR_INVALID_NAME;  // the root (or another directory named by dots) has no entry
        } else if (fno) {
            get_fileinfo(&dj, fno);
        }
    }
    return res;
}

// Removes the directory entry before freeing the clusters. Stopped between the two, the volume has
// lost clusters but no entry pointing at clusters that a new file may take over. The checks come
// first, so a refusal changes nothing.
FRESULT f_unlink(FATFS *fs, const TCHAR *path) {
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dir_init(&dj, fs);
    res = follow_path(&dj, path ? path : "");
    if (res == FR_OK && (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME))) {
        res = FR_INVALID_NAME;
    }
    if (res == FR_OK) {
        res = chk_lock(&dj, false);
    }
    if (res == FR_OK && (dj.obj.attr & AM_RDO)) {
        res = FR_DENIED;
    }
    FFOBJID obj;
    if (res == FR_OK) {
        // Start cluster and size are taken now, since the entry they come from is gone by the time
        // the chain is freed.
        res = found_obj(&dj, &obj);
    }
    if (res == FR_OK && (dj.obj.attr & AM_DIR)) {
        if (!obj.sclust) {
            res = FR_INT_ERR;  // a directory entry without a cluster
        } else if (obj.sclust == fs->cdir) {
            res = FR_DENIED;  // the current directory
        } else {
            FF_DIR sdj;
            dir_init(&sdj, fs);
            sdj.obj = obj;
            res = dir_sdi(&sdj, 0);
            if (res == FR_OK) {
                // Finding one entry is enough to refuse; FR_NO_FILE is the answer hoped for, as it
                // means the directory is empty.
                res = dir_read(&sdj, false);
                if (res == FR_OK) {
                    res = FR_DENIED;  // not empty
                } else if (res == FR_NO_FILE) {
                    res = FR_OK;
                }
            }
        }
    }
    if (res == FR_OK) {
        res = dir_remove(&dj);
    }
    if (res == FR_OK && obj.sclust) {
        // A FAT directory records no size: all of its chain is its own.
        bool fat_dir = fs->fs_type != FS_EXFAT && (obj.attr & AM_DIR);
        // For a recorded size, just the clusters it covers are freed: 5000 bytes in 4096-byte
        // clusters own 2, and links beyond those are not followed.
        res = remove_chain(&obj, obj.sclust, 0, fat_dir ? FREE_ALL : size_clusters(fs, obj.objsize));
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

// Allocates and fills the new directory's cluster before registering its name, so that the name
// does not point at old data. FR_NO_FILE from the lookup is the good case: the parent exists, dj
// stands in it, and the last segment is free.
FRESULT f_mkdir(FATFS *fs, const TCHAR *path) {
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dir_init(&dj, fs);
    res = follow_path(&dj, path ? path : "");
    if (res == FR_OK) {
        res = FR_EXIST;
    }
    if (res == FR_NO_FILE && (dj.fn[NSFLAG] & NS_DOT)) {
        res = FR_INVALID_NAME;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    FFOBJID sobj{};
    sobj.fs = fs;
    // Starts a chain of its own for sobj. A return of 0 means that no cluster was free; the two
    // other special values are told apart below.
    DWORD dcl = create_chain(&sobj, 0);
    if (dcl == 0) {
        return FR_DENIED;
    }
    if (dcl == CL_ERR) {
        return FR_DISK_ERR;
    }
    if (dcl == CL_BAD) {
        return FR_INT_ERR;
    }
    DWORD tm = get_fattime();
    // Zeroed entries mark the end of a directory, so leftover data in the cluster would show up as
    // files.
    res = clear_cluster(fs, dcl);
    if (res == FR_OK && fs->fs_type != FS_EXFAT) {
        res = move_window(fs, clst2sect(fs, dcl));
    }
    if (res == FR_OK && fs->fs_type != FS_EXFAT) {
        BYTE *e = fs->win;
        std::memset(e, ' ', 11);
        e[0] = '.';
        e[DIR_Attr] = AM_DIR;
        st32(e + DIR_ModTime, tm);
        st32(e + DIR_CrtTime, tm);
        st_clust(fs, e, dcl);
        // The "." entry is copied whole to become "..": just the second dot and the cluster
        // differ, the latter being that of the parent directory dj stands in.
        std::memcpy(e + 32, e, 32);
        e[33] = '.';
        st_clust(fs, e + 32, dj.obj.sclust);
        fs->wflag = 1;
    }
    if (res == FR_OK) {
        res = dir_register(&dj);
    }
    if (res == FR_OK) {
        if (fs->fs_type == FS_EXFAT) {
            BYTE *d = fs->dirbuf;
            st16(d + XDIR_Attr, AM_DIR);
            st32(d + XDIR_CrtTime, tm);
            st32(d + XDIR_ModTime, tm);
            st32(d + XDIR_AccTime, tm);
            st32(d + XDIR_FstClus, dcl);
            // Unlike FAT, exFAT records a size for directories, here the one cluster just
            // allocated.
            st64(d + XDIR_FileSize, cluster_bytes(fs));
            st64(d + XDIR_ValidFileSize, cluster_bytes(fs));
            // Bit 0 says that the entry may own clusters; bit 1, taken over from sobj, says that
            // they are contiguous and not linked in the FAT.
            d[XDIR_GenFlags] = (BYTE)(0x01 | (sobj.stat & 2));
            res = store_xdir(&dj);
        } else {
            // dir_register may have left another sector in the window, so the new entry's sector
            // is fetched before the entry is filled in.
            res = move_window(fs, dj.sect);
            if (res == FR_OK) {
                BYTE *e = dir_entry(&dj);
                st32(e + DIR_CrtTime, tm);
                st32(e + DIR_ModTime, tm);
                st_clust(fs, e, dcl);
                e[DIR_Attr] = AM_DIR;
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK) {
        return sync_fs(fs);
    }
    // Gives the cluster back after a failure. The result is ignored so that the caller sees the
    // error that came first.
    remove_chain(&sobj, dcl, 0, 1);
    return res;
}

// Creates the new entry, copies the old one's details into it and then removes the old one; the
// contents are not moved. Since registration comes first, a failure there leaves the file under
// its old name. A mere change of spelling is tried in place before that.
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR djo;
    dir_init(&djo, fs);
    res = follow_path(&djo, path_old ? path_old : "");
    if (res == FR_OK && (djo.fn[NSFLAG] & (NS_DOT | NS_NONAME))) {
        res = FR_INVALID_NAME;
    }
    if (res == FR_OK) {
        res = chk_lock(&djo, false);
    }
    FFOBJID moved;
    if (res == FR_OK) {
        res = found_obj(&djo, &moved);
    }
    if (res != FR_OK) {
        return res;
    }
    bool is_dir = djo.obj.attr & AM_DIR;
    // The lookup of the new path reuses the window and fs->dirbuf, so the old entry's bytes are
    // put aside here.
    BYTE saved[64];  // FAT: the short entry; exFAT: the file and stream entries
    if (fs->fs_type == FS_EXFAT) {
        std::memcpy(saved, fs->dirbuf, 64);
    } else {
        if ((res = move_window(fs, djo.sect)) != FR_OK) {
            return res;
        }
        std::memcpy(saved, dir_entry(&djo), 32);
    }
    // Start cluster of the directory plus offset within it identify an entry; the pair is compared
    // below with what the new path finds.
    DWORD old_dir = djo.obj.sclust, old_ofs = lock_ofs(&djo);
    FF_DIR djn;
    dir_init(&djn, fs);
    // exFAT directories hold no ".." to climb by, so a move into the own subtree is caught on the
    // way down, by watching for the moved directory's cluster. FAT gets the upward check further
    // on.
    res =
        follow_path(&djn, path_new ? path_new : "", nullptr, 0, (is_dir && fs->fs_type == FS_EXFAT) ? moved.sclust : 0);
    bool self = false;
    if (res == FR_OK) {
        if (djn.fn[NSFLAG] & NS_NONAME) {
            res = FR_INVALID_NAME;
        } else {
            // The new name finding the entry itself (the same name, or the same in other
            // case) is no collision: the entry just takes the new spelling.
            self = djn.obj.sclust == old_dir && lock_ofs(&djn) == old_ofs;
            res = self ? FR_NO_FILE : FR_EXIST;
        }
    }
    if (res == FR_NO_FILE && (djn.fn[NSFLAG] & NS_DOT)) {
        res = FR_INVALID_NAME;
    }
    // A directory never moves into its own subtree, whether or not the new name exists there.
    if ((res == FR_NO_FILE || res == FR_EXIST) && is_dir && fs->fs_type != FS_EXFAT) {
        bool inside;
        FRESULT r = fat_inside(fs, djn.obj.sclust, moved.sclust, &inside);
        if (r != FR_OK || inside) {
            res = r != FR_OK ? r : FR_INVALID_NAME;
        }
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    if (self) {
        bool done;
        // If the new spelling needs a different number of entries, done is false and the change
        // goes the long way, with a new entry set and removal of the old.
        res = dir_respell(&djn, &done);
        if (res != FR_OK || done) {
            return res == FR_OK ? sync_fs(fs) : res;
        }
    }
    res = dir_register(&djn);
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_EXFAT) {
        BYTE *d = fs->dirbuf;
        // Bytes 4 to 31 are attributes and times. Bytes 0 to 3 are left alone because type, entry
        // count and checksum belong to the new set, as do the name length and hash in the stream
        // entry.
        std::memcpy(d + 4, saved + 4, 28);
        d[XDIR_GenFlags] = saved[XDIR_GenFlags];
        std::memcpy(d + XDIR_ValidFileSize, saved + XDIR_ValidFileSize, 8);
        // Twelve bytes take in both the start cluster at 52 and the file size at 56.
        std::memcpy(d + XDIR_FstClus, saved + XDIR_FstClus, 12);
        if (!is_dir) {
            st16(d + XDIR_Attr, (WORD)(ld16(d + XDIR_Attr) | AM_ARC));
        }
        res = store_xdir(&djn);
    } else {
        res = move_window(fs, djn.sect);
        if (res == FR_OK) {
            BYTE *e = dir_entry(&djn);
            // Copying starts at 13 so that the new name in bytes 0 to 10 and the case flags in
            // byte 12 survive; the attribute byte, 11, is set separately.
            std::memcpy(e + 13, saved + 13, 32 - 13);
            e[DIR_Attr] = (BYTE)(saved[DIR_Attr] | (is_dir ? 0 : AM_ARC));
            fs->wflag = 1;
            if (is_dir && djn.obj.sclust != old_dir && moved.sclust) {
                // The moved directory's ".." must name its new parent.
                res = move_window(fs, clst2sect(fs, moved.sclust));
                BYTE *dd = fs->win + 32;
                if (res == FR_OK && dd[1] == '.') {
                    st_clust(fs, dd, djn.obj.sclust);
                    fs->wflag = 1;
                }
            }
        }
    }
    if (res == FR_OK) {
        res = dir_remove(&djo);
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

// Changes fs->cdir as the last step, so a failed call leaves the current directory as it was. The
// path text is kept on exFAT alone, where there is no ".." from which f_getcwd could rebuild it.
FRESULT f_chdir(FATFS *fs, const TCHAR *path) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dir_init(&dj, fs);
    char canon[FF_EXFAT_CWD];
    bool ex = fs->fs_type == FS_EXFAT;
    res = follow_path(&dj, path ? path : "", ex ? canon : nullptr, sizeof canon);
    DWORD cl = 0;
    if (res == FR_OK) {
        // A path that names a directory by itself, such as the root, has no entry to read, and dj
        // already carries its cluster.
        if (dj.fn[NSFLAG] & NS_NONAME) {
            cl = dj.obj.sclust;
        } else if (!(dj.obj.attr & AM_DIR)) {
            res = FR_NO_PATH;
        } else if (ex) {
            cl = ld32(fs->dirbuf + XDIR_FstClus);
        } else {
            cl = dir_cluster(fs, ld_clust(fs, dir_entry(&dj)));
        }
        if (res == FR_OK && cl && !valid_cluster(fs, cl)) {
            res = FR_INT_ERR;
        }
    }
    if (res == FR_NO_FILE) {
        res = FR_NO_PATH;
    }
    if (res == FR_OK) {
        fs->cdir = cl;
        if (ex) {
            std::memcpy(fs->cwd, canon, sizeof canon);
        }
    }
    return res;
}

// On FAT the path is built from the back of buff while climbing to the root, then moved to the
// front. For /A/B and len 16 the parts go to 14, 13, 12 and 11 before the terminator at 15, and
// the last 5 bytes are moved down. The buffer is work space, so a failed call can leave it
// changed.
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    if (!buff || len < 2) {
        return FR_NOT_ENOUGH_CORE;
    }
    if (fs->fs_type == FS_EXFAT) {
        const char *s = fs->cwd[0] ? fs->cwd : "/";
        size_t n = std::strlen(s);
        if (n + 1 > len) {
            return FR_NOT_ENOUGH_CORE;
        }
        std::memcpy(buff, s, n + 1);
        return FR_OK;
    }
    UINT i = len;
    buff[--i] = 0;
    FF_DIR dj;
    dir_init(&dj, fs);
    FILINFO fno;
    DWORD ccl = fs->cdir;
    for (UINT depth = 0; ccl; depth++) {
        if (depth > 4096) {
            return FR_INT_ERR;
        }
        dj.obj.sclust = ccl;
        res = dir_sdi(&dj, 32);
        if (res != FR_OK) {
            return res;
        }
        const BYTE *e = dir_entry(&dj);
        if (std::memcmp(e, "..         ", 11) != 0) {
            return FR_INT_ERR;
        }
        DWORD pcl = dir_cluster(fs, ld_clust(fs, e));
        if (pcl && !valid_cluster(fs, pcl)) {
            return FR_INT_ERR;
        }
        dj.obj.sclust = pcl;
        res = dir_sdi(&dj, 0);
        bool found = false;
        while (res == FR_OK) {
            res = dir_read(&dj, false);
            if (res != FR_OK) {
                break;
            }
            // The parent is searched for the entry whose start cluster is the directory just left,
            // because a directory does not store its own name. The attribute test keeps a file
            // with the same cluster number from matching.
            if (ld_clust(fs, dir_entry(&dj)) == ccl && (dj.obj.attr & AM_DIR)) {
                found = true;
                break;
            }
            res = dir_next(&dj, false);
        }
        if (res == FR_NO_FILE || (res == FR_OK && !found)) {
            return FR_INT_ERR;  // a directory its parent does not list
        }
        if (res != FR_OK) {
            return res;
        }
        get_fileinfo(&dj, &fno);
        UINT n = (UINT)std::strlen(fno.fname);
        // The name and the slash before it must both fit into the i bytes still free in front.
        if (i < n + 1) {
            return FR_NOT_ENOUGH_CORE;
        }
        i -= n;
        std::memcpy(buff + i, fno.fname, n);
        buff[--i] = '/';
        ccl = pcl;
    }
    // Nothing was added, so the current directory is the root, shown as a single slash; the
    // minimum len of 2 guarantees the room.
    if (i == len - 1) {
        buff[--i] = '/';
    }
    std::memmove(buff, buff + i, len - i);
    return FR_OK;
}

FRESULT f_chmod(FATFS *fs, const TCHAR *path, BYTE attr, BYTE mask) {
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dir_init(&dj, fs);
    res = follow_path(&dj, path ? path : "");
    if (res == FR_OK && (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME))) {
        res = FR_INVALID_NAME;
    }
    if (res != FR_OK) {
        return res;
    }
    // Limits the change to these four bits, so that a caller cannot turn a file into a directory
    // or the reverse. Bits outside mask keep their value: 0x21 with attr 0x02 and mask 0x03
    // becomes 0x22.
    mask &= AM_RDO | AM_HID | AM_SYS | AM_ARC;
    if (fs->fs_type == FS_EXFAT) {
        BYTE *d = fs->dirbuf;
        st16(d + XDIR_Attr, (WORD)((attr & mask) | (ld16(d + XDIR_Attr) & ~mask)));
        res = store_xdir(&dj);
    } else if ((res = move_window(fs, dj.sect)) == FR_OK) {
        BYTE *e = dir_entry(&dj);
        e[DIR_Attr] = (BYTE)((attr & mask) | (e[DIR_Attr] & ~mask));
        fs->wflag = 1;
    }
    return res == FR_OK ? sync_fs(fs) : res;
}

FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno) {
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    if (!fno) {
        return FR_INVALID_PARAMETER;
    }
    FF_DIR dj;
    dir_init(&dj, fs);
    res = follow_path(&dj, path ? path : "");
    if (res == FR_OK && (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME))) {
        res = FR_INVALID_NAME;
    }
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_EXFAT) {
        BYTE *d = fs->dirbuf;
        // exFAT keeps date and time in one 32-bit value with the date in the upper half. The finer
        // 10 ms part is cleared, as the old one would otherwise be added to the new time.
        st32(d + XDIR_ModTime, (DWORD)fno->fdate << 16 | fno->ftime);
        d[XDIR_ModTime10] = 0;
        res = store_xdir(&dj);
    } else if ((res = move_window(fs, dj.sect)) == FR_OK) {
        BYTE *e = dir_entry(&dj);
        st16(e + DIR_ModTime, fno->ftime);
        st16(e + DIR_ModTime + 2, fno->fdate);
        fs->wflag = 1;
    }
    return res == FR_OK ? sync_fs(fs) : res;
}

FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    // A volume has n_fatent - 2 clusters, as numbering starts at 2, so a larger free count can
    // only mean "not known". The FAT is then counted once and the result kept for later calls.
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD n;
        res = count_free(fs, &n);
        if (res != FR_OK) {
            return res;
        }
        fs->free_clst = n;
        if (!(fs->fsi_flag & 0x80)) {
            fs->fsi_flag = 1;
        }
    }
    if (nclst) {
        *nclst = fs->free_clst;
    }
    return FR_OK;
}

FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    if (label) {
        FF_DIR dj;
        dir_init(&dj, fs);
        // dj still has start cluster 0, so the search runs over the root directory, where the
        // label entry lives.
        res = dir_sdi(&dj, 0);
        if (res == FR_OK) {
            res = dir_read(&dj, true);
        }
        if (res == FR_OK) {
            read_label(fs, dir_entry(&dj), label);
        } else if (res == FR_NO_FILE) {
            // A volume without a label is a normal case and gives an empty string.
            label[0] = 0;
            res = FR_OK;
        }
    }
    if (res == FR_OK && vsn) {
        res = move_window(fs, fs->volbase);
        if (res == FR_OK) {
            // The serial number sits one byte behind the 0x29 mark on FAT, at 67 or 39, the places
            // f_mkfs writes it to.
            UINT ofs = fs->fs_type == FS_EXFAT ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39;
            *vsn = ld32(fs->win + ofs);
        }
    }
    return res;
}

// Converts and checks the whole label before touching the disk, then updates the root directory's
// label entry and, on FAT, the boot sector copies. An empty label removes the entry. n counts
// bytes on FAT and UTF-16 units on exFAT, up to 11 in both cases.
FRESULT f_setlabel(FATFS *fs, const TCHAR *label) {
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    if (!label) {
        return FR_INVALID_NAME;
    }
    bool ex = fs->fs_type == FS_EXFAT;
    BYTE name[22];  // FAT: 11 code-page bytes; exFAT: up to 11 UTF-16 units
    UINT n = 0;
    if (!ex) {
        std::memset(name, ' ', 11);
    }
    for (const TCHAR *p = label; *p;) {
        DWORD uc = utf8_next(&p);
        if (uc == 0xFFFFFFFF || uc < 0x20 || uc == 0x7F ||
            (uc < 0x80 && std::strchr(ex ? "\"*/:<>?\\|" : "\"*+,./:;<=>?[\\]|", (int)uc))) {
            return FR_INVALID_NAME;
        }
        if (ex) {
            UINT need = uc >= 0x10000 ? 2 : 1;
            if (n + need > 11) {
                return FR_INVALID_NAME;
            }
            // Characters above 0xFFFF take two units: U+1F600 less 0x10000 is 0xF600, which splits
            // into D83D and DE00.
            if (need == 2) {
                uc -= 0x10000;
                st16(name + n++ * 2, (WORD)(0xD800 + (uc >> 10)));
                st16(name + n++ * 2, (WORD)(0xDC00 + (uc & 0x3FF)));
            } else {
                st16(name + n++ * 2, (WORD)uc);
            }
        } else {
            // Labels are stored in capitals, so a letter whose capital is not in code page 437 is
            // refused: U+00E0 folds to U+00C0, which the table lacks. Code points above 0xFFFF are
            // passed on as 0 and refused the same way.
            BYTE c = uc < 0x80 ? (BYTE)uc : uni2oem(wtoupper((WCHAR)(uc > 0xFFFF ? 0 : uc)));
            if (!c || n >= 11) {
                return FR_INVALID_NAME;
            }
            if (c >= 'a' && c <= 'z') {
                c -= 0x20;
            }
            name[n++] = c;
        }
    }
    if (!ex) {
        // Blanks at the end are padding, so a label of nothing but blanks counts as empty and
        // removes the present one.
        while (n && name[n - 1] == ' ') {
            n--;
        }
        if (n && name[0] == DDEM) {
            return FR_INVALID_NAME;
        }
    }
    FF_DIR dj;
    dir_init(&dj, fs);
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) {
        res = dir_read(&dj, true);
    }
    if (res == FR_OK) {
        BYTE *e = dir_entry(&dj);
        if (!n) {
            // exFAT marks an entry as unused by clearing the top bit of its type, 0x83 becoming
            // 0x03; FAT puts 0xE5 in the first byte.
            e[0] = ex ? (BYTE)(ET_VLABEL & 0x7F) : DDEM;
        } else if (ex) {
            e[1] = (BYTE)n;
            std::memset(e + 2, 0, 22);
            std::memcpy(e + 2, name, n * 2);
        } else {
            std::memcpy(e, name, 11);
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (n) {
            res = dir_sdi(&dj, 0);
            // Find a free slot in the root (growing it if needed).
            while (res == FR_OK) {
                BYTE c = dir_entry(&dj)[0];
                if (ex ? !(c & 0x80) : (c == 0 || c == DDEM)) {
                    break;
                }
                res = dir_next(&dj, true);
            }
            // No free slot and no way to extend the root, as with the fixed root area of FAT12 and
            // FAT16.
            if (res == FR_NO_FILE) {
                res = FR_DENIED;
            }
            if (res == FR_OK) {
                BYTE *e = dir_entry(&dj);
                std::memset(e, 0, 32);
                if (ex) {
                    e[0] = ET_VLABEL;
                    e[1] = (BYTE)n;
                    std::memcpy(e + 2, name, n * 2);
                } else {
                    std::memcpy(e, name, 11);
                    e[DIR_Attr] = AM_VOL;
                    st32(e + DIR_ModTime, get_fattime());
                }
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK && !ex) {
        // Keep the boot sector's copy of the label in step (and FAT32's backup boot sector).
        BYTE field[11];
        std::memcpy(field, n ? (const char *)name : "NO NAME    ", 11);
        UINT sig = fs->fs_type == FS_FAT32 ? 66 : 38;
        // Both places start out as the main boot sector, so without a usable backup the loop
        // merely writes the same bytes there twice.
        LBA_t copies[2] = {fs->volbase, fs->volbase};
        res = move_window(fs, fs->volbase);
        if (res == FR_OK && fs->fs_type == FS_FAT32) {
            WORD bk = ld16(fs->win + 50);
            // The backup must lie in the reserved area in front of the first FAT, so that a wrong
            // number cannot direct the write into the FAT or file data.
            if (bk && bk < fs->fatbase - fs->volbase) {
                copies[1] = fs->volbase + bk;
            }
        }
        for (LBA_t s : copies) {
            if (res == FR_OK) {
                res = move_window(fs, s);
            }
            // Without the 0x29 mark the boot sector has no label field, and the bytes at sig + 5
            // may be something else.
            if (res == FR_OK && fs->win[sig] == 0x29) {
                std::memcpy(fs->win + sig + 5, field, 11);
                fs->wflag = 1;
            }
        }
    }
    return res == FR_OK ? sync_fs(fs) : res;
}
