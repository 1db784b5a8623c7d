// Files: open, read, write, seek (with the fast-seek table), truncate, sync, close.
#include "lib/fatfs/ff_impl.h"

using namespace ff;

namespace {

// The cluster the fast-seek table gives for offset ofs; 0 past what the table holds (the
// file grew since it was made), where the chain is walked instead.
DWORD clmt_clust(const FIL *fp, FSIZE_t ofs) {
    const DWORD *tbl = fp->cltbl + 1;
    // The offset becomes a cluster index within the file, which the loop lowers by each run it
    // passes. With pairs 3,100 and 2,200, index 4 passes the first run, leaving 1, and the second
    // gives 200 + 1 = 201.
    DWORD cl = (DWORD)(ofs / SS / fp->obj.fs->csize);
    for (;;) {
        DWORD ncl = *tbl++;
        if (!ncl) {
            return 0;
        }
        if (cl < ncl) {
            return cl + *tbl;
        }
        cl -= ncl;
        tbl++;
    }
}

// After a truncation the table keeps only the clusters the file still owns.
void clmt_cut(FIL *fp, DWORD keep) {
    DWORD *tbl = fp->cltbl + 1;
    while (*tbl && keep) {
        // The run that holds the last kept cluster is shortened and the end mark goes after it.
        // With runs of 3 and 2 and keep 4, the first leaves keep at 1 and the second becomes a run
        // of 1. With keep 0 the loop does not run and the end mark replaces the first length.
        if (*tbl >= keep) {
            *tbl = keep;
            tbl += 2;
            break;
        }
        keep -= *tbl;
        tbl += 2;
    }
    *tbl = 0;
}

// The fast-seek table of the clusters the file's size covers: pairs of run length and first
// cluster, ended by 0; word 0 holds the table's size, and on return the words it needs.
FRESULT make_linkmap(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    DWORD *tbl = fp->cltbl;
    // ulen starts at 2 for the size word and the end mark; each run adds 2, so clusters 100, 101,
    // 102, 200, 201 need 6 words.
    DWORD tlen = *tbl++, ulen = 2;
    DWORD left = size_clusters(fs, fp->obj.objsize);
    DWORD cl = fp->obj.sclust;
    // A size that claims more clusters than the volume has, or a size without a usable first
    // cluster, is refused before the walk. An empty file passes and gets a table with no pairs.
    if (left > fs->n_fatent - 2 || (left && !valid_cluster(fs, cl))) {
        return FR_INT_ERR;
    }
    FF_WALK w;
    walk_reset(&w, cl);
    while (left) {
        DWORD tcl = cl, ncl = 0, pcl;
        // One pass gathers one run: it goes on while the next cluster is the number after the
        // last. The cluster that breaks the run starts the next one.
        do {
            pcl = cl;
            ncl++;
            // Stopping here means the link of the last cluster is not read, so its end mark is not
            // taken for a broken chain.
            if (!--left) {
                break;
            }
            cl = walk_next(&fp->obj, &w, cl);
            if (cl == CL_ERR) {
                return FR_DISK_ERR;
            }
            if (!valid_cluster(fs, cl)) {
                return FR_INT_ERR;  // the chain ends before the size does, or loops
            }
        } while (cl == pcl + 1);
        ulen += 2;
        // Once the table is full the walk still counts, so word 0 can tell the caller how large a
        // table to bring.
        if (ulen <= tlen) {
            *tbl++ = ncl;
            *tbl++ = tcl;
        }
    }
    *fp->cltbl = ulen;
    if (ulen > tlen) {
        return FR_NOT_ENOUGH_CORE;
    }
    *tbl = 0;
    return FR_OK;
}

// Marks the file as failed: f_read, f_write, f_lseek and f_truncate return the stored error at
// once, until f_open clears it. f_sync does not look at it.
FRESULT abort_file(FIL *fp, FRESULT res) {
    fp->err = (BYTE)res;
    return res;
}

BYTE entry_attr_fat(const BYTE *e) {
    return e[DIR_Attr] & AM_MASK;
}

// Writes btw bytes from buff (zeros when buff is null) at the file position.
FRESULT write_data(FIL *fp, const BYTE *buff, UINT btw, UINT *bw) {
    FATFS *fs = fp->obj.fs;
    *bw = 0;
    // Outside exFAT a size has 32 bits, so the write is cut short instead of wrapping: at
    // 0xFFFFFFF0, a request for 32 bytes becomes 15. The caller sees this in bw, not in the
    // result.
    if (fs->fs_type != FS_EXFAT && fp->fptr + btw > 0xFFFFFFFFULL) {
        btw = (UINT)(0xFFFFFFFFULL - fp->fptr);
    }
    // Each pass writes either a run of whole sectors straight from the caller's buffer or at most
    // one sector through the volume's window. A cluster is picked only when the position stands at
    // the start of one.
    while (btw) {
        UINT wcnt;
        if (fp->fptr % SS == 0) {
            // The sector's index inside its cluster; the mask works because csize is a power of
            // two. Sector 13 of the file with 8 sectors per cluster gives 5.
            UINT csect = (UINT)(fp->fptr / SS) & (fs->csize - 1);
            if (csect == 0) {
                // Past the clusters the size covers, a link found there is no part of the
                // file (a cut left it, or the chain is corrupt): the file grows afresh.
                bool past = fp->fptr / cluster_bytes(fs) >= size_clusters(fs, fp->obj.objsize);
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = past ? create_chain(&fp->obj, 0) : fp->obj.sclust;
                    walk_reset(&fp->walk, clst);
                    // Only a real cluster may become the file's start; 0 (no space) and CL_ERR
                    // fall through to the checks below.
                    if (past && valid_cluster(fs, clst)) {
                        fp->obj.sclust = clst;
                    }
                } else if (past) {
                    // The position is at the end of the last cluster here, so fp->clust is the one
                    // the new cluster is linked after.
                    clst = create_chain(&fp->obj, fp->clust, true);
                } else {
                    clst = fp->cltbl ? clmt_clust(fp, fp->fptr) : 0;
                    if (!clst) {
                        clst = walk_next(&fp->obj, &fp->walk, fp->clust);
                    }
                }
                if (clst == 0) {
                    // Leaves with FR_OK; a full volume shows only as bw being less than was asked.
                    break;  // the volume is full
                }
                if (clst == CL_ERR) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                if (!valid_cluster(fs, clst)) {
                    return abort_file(fp, FR_INT_ERR);
                }
                fp->clust = clst;
                fp->flag |= FA_MODIFIED;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (!sect) {
                return abort_file(fp, FR_INT_ERR);
            }
            sect += csect;
            UINT cc = btw / SS;
            // Zero filling has no buffer to hand to the disk, so it goes through the window one
            // sector at a time.
            if (cc && buff) {
                // A transfer stops at the end of the cluster, since the next one may lie
                // elsewhere: from sector 5 of 8, a request for 6 sectors is cut to 3.
                if (csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                if (disk_write(fs->drv, buff, sect, cc) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                // The window may hold one of the sectors just written. It takes the new bytes and
                // loses its dirty mark, or its older copy could later overwrite them. The unsigned
                // difference tests both ends at once: for sect 100 and cc 4, window 102 gives 2,
                // while 99 wraps to a huge value.
                if (fs->winsect - sect < cc) {
                    std::memcpy(fs->win, buff + (fs->winsect - sect) * SS, SS);
                    fs->wflag = 0;
                }
                wcnt = SS * cc;
                goto advance;
            }
            if (fs->winsect != sect) {
                // Inside the file the sector is read first, because a partial write must keep its
                // other bytes. At the end there is nothing to keep, so the old window is flushed
                // and a zeroed one takes the new sector's number without a read.
                if (fp->fptr < fp->obj.objsize) {
                    if (move_window(fs, sect) != FR_OK) {
                        return abort_file(fp, FR_DISK_ERR);
                    }
                } else {
                    if (sync_window(fs) != FR_OK) {
                        return abort_file(fp, FR_DISK_ERR);
                    }
                    std::memset(fs->win, 0, SS);
                    fs->winsect = sect;
                }
            }
            // Kept for later calls that start in the middle of this sector and so skip the block
            // above.
            fp->sect = sect;
        }
        wcnt = SS - (UINT)(fp->fptr % SS);
        if (wcnt > btw) {
            wcnt = btw;
        }
        // The window is shared by the whole volume, so other calls may have moved it since this
        // file last used it.
        if (move_window(fs, fp->sect) != FR_OK) {
            return abort_file(fp, FR_DISK_ERR);
        }
        if (buff) {
            std::memcpy(fs->win + fp->fptr % SS, buff, wcnt);
        } else {
            std::memset(fs->win + fp->fptr % SS, 0, wcnt);
        }
        fs->wflag = 1;
    advance:
        if (buff) {
            buff += wcnt;
        }
        fp->fptr += wcnt;
        *bw += wcnt;
        btw -= wcnt;
        // Overwriting inside the file leaves the size alone; only a position beyond it makes the
        // file grow.
        if (fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
        }
        // Set even when the size did not change, so that f_sync also records the new modification
        // time.
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

}  // namespace

// Looks the path up, creates or empties the entry if the mode asks for it, then fills the file
// record from the entry and puts the position at 0, or at the end for append.
FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    if (!fp) {
        return FR_INVALID_OBJECT;
    }
    if (fs) {
        dec_lock(fs, fp);  // the caller reuses a record: its old open is over
    }
    // Cleared first, so a failure while mounting or looking up the path leaves no volume in the
    // record.
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    // Any bit besides FA_READ counts as writing, even FA_OPEN_ALWAYS with FA_READ, as that may
    // create an entry.
    FRESULT res = mount_volume(fs, (mode & ~FA_READ) != 0);
    if (res != FR_OK) {
        return res;
    }
    if (!path) {
        return FR_INVALID_NAME;
    }
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) {
        res = FR_INVALID_NAME;
    }
    bool created = false;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                // The lock table is asked for room before the entry is made, so a full table does
                // not leave a new empty file behind.
                res = ((mode & FA_WRITE) && enq_lock(fs) < 0) ? FR_TOO_MANY_OPEN_FILES : dir_register(&dj);
                created = true;
            }
            // A missing file takes the same path as one to be emptied: its entry is filled in
            // below and the file starts out modified. An existing file opened with FA_OPEN_ALWAYS
            // skips that and keeps its content.
            mode |= FA_CREATE_ALWAYS;
        } else if (dj.obj.attr & (AM_RDO | AM_DIR)) {
            res = FR_DENIED;
        } else if (mode & FA_CREATE_NEW) {
            res = FR_EXIST;
        } else if (mode & FA_WRITE) {
            res = chk_lock(&dj, true);
        }
        if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
            DWORD tm = get_fattime();
            if (fs->fs_type == FS_EXFAT) {
                FFOBJID old;
                // The old start and size are saved before the entry set is overwritten, because
                // freeing the old chain needs them.
                if (!created) {
                    old.fs = fs;
                    init_xdir_obj(&old, &dj);
                }
                BYTE *d = fs->dirbuf;
                st16(d + XDIR_Attr, AM_ARC);
                st32(d + XDIR_CrtTime, tm);
                st32(d + XDIR_ModTime, tm);
                st32(d + XDIR_AccTime, tm);
                d[XDIR_CrtTime10] = d[XDIR_ModTime10] = 0;
                d[XDIR_GenFlags] = 0x01;
                st32(d + XDIR_FstClus, 0);
                st64(d + XDIR_FileSize, 0);
                st64(d + XDIR_ValidFileSize, 0);
                res = store_xdir(&dj);
                // The emptied entry is stored before its clusters are freed, so an interruption
                // leaves unowned clusters and not an entry pointing at freed ones.
                if (res == FR_OK && !created && old.sclust) {
                    res = remove_chain(&old, old.sclust, 0, size_clusters(fs, old.objsize));
                    fs->last_clst = old.sclust - 1;
                }
            } else {
                res = move_window(fs, dj.sect);
                if (res == FR_OK) {
                    BYTE *e = dir_entry(&dj);
                    // Read before the entry is cleared just below; afterwards the chain could no
                    // longer be found.
                    DWORD cl = ld_clust(fs, e), ncl = size_clusters(fs, ld32(e + DIR_FileSize));
                    st32(e + DIR_CrtTime, tm);
                    st32(e + DIR_ModTime, tm);
                    e[DIR_Attr] = AM_ARC;
                    st_clust(fs, e, 0);
                    st32(e + DIR_FileSize, 0);
                    fs->wflag = 1;
                    if (!created && cl) {
                        FFOBJID old{};
                        old.fs = fs;
                        res = remove_chain(&old, cl, 0, ncl);
                        // Set to the cluster before the freed start (500 gives 499), so a search
                        // that goes on from there meets the freed clusters first.
                        fs->last_clst = cl - 1;
                    }
                }
            }
        }
    } else if (res == FR_OK) {
        if (dj.obj.attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (dj.obj.attr & AM_RDO)) {
            res = FR_DENIED;
        } else if (mode & FA_WRITE) {
            res = chk_lock(&dj, true);
        }
    }
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_EXFAT) {
        fp->obj.fs = fs;
        init_xdir_obj(&fp->obj, &dj);
    } else {
        // Creating the entry or freeing a chain may have moved the window away, so the entry's
        // sector is brought back.
        res = move_window(fs, dj.sect);
        if (res != FR_OK) {
            return res;
        }
        const BYTE *e = dir_entry(&dj);
        fp->obj.sclust = ld_clust(fs, e);
        fp->obj.objsize = ld32(e + DIR_FileSize);
        fp->obj.attr = entry_attr_fat(e);
        fp->obj.stat = 0;
        // put_entry goes back to this sector and offset to write the size and start cluster.
        fp->dir_sect = dj.sect;
        fp->dir_ofs = dj.dofs;
    }
    // Start cluster 0 is allowed, as an empty file has none.
    if (fp->obj.sclust && !valid_cluster(fs, fp->obj.sclust)) {
        return FR_INT_ERR;
    }
    fp->obj.id = fs->id;
    fp->flag = (BYTE)(mode & (FA_READ | FA_WRITE));
    // A file just created or emptied is written back at the next sync or close even if no data
    // follows.
    if (mode & FA_CREATE_ALWAYS) {
        fp->flag |= FA_MODIFIED;
    }
    fp->err = 0;
    fp->fptr = 0;
    // 0 means no cluster has been reached yet; seek_to then starts from the head of the chain.
    fp->clust = 0;
    fp->sect = 0;
    // Seeks walk the chain until the caller supplies a table and asks for it to be built with
    // CREATE_LINKMAP.
    fp->cltbl = nullptr;
    walk_reset(&fp->walk, fp->obj.sclust);
    // Recorded last, after every disk access: a failing hook leaves no table entry behind.
    if (mode & FA_WRITE) {
        inc_lock(fs, &dj, fp);
        fp->flag |= FA_LOCKED;
    }
    fp->obj.fs = fs;
    // FA_OPEN_APPEND is more than one bit, so the whole value is compared; FA_OPEN_ALWAYS alone
    // must not move to the end.
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND) {
        res = f_lseek(fp, fp->obj.objsize);
    }
    return res;
}

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    *br = 0;
    FRESULT res = validate(&fp->obj, false);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    FATFS *fs = fp->obj.fs;
    BYTE *rbuff = (BYTE *)buff;
    // The request is cut to what is left: size 1000, position 900 and btr 200 give 100. At the end
    // nothing is read and the result is FR_OK. The test below catches a position beyond the size,
    // where the subtraction would wrap.
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (fp->fptr > fp->obj.objsize) {
        remain = 0;
    }
    if (btr > remain) {
        btr = (UINT)remain;
    }
    while (btr) {
        UINT rcnt;
        if (fp->fptr % SS == 0) {
            UINT csect = (UINT)(fp->fptr / SS) & (fs->csize - 1);
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    walk_reset(&fp->walk, clst);
                } else {
                    clst = fp->cltbl ? clmt_clust(fp, fp->fptr) : 0;
                    if (!clst) {
                        clst = walk_next(&fp->obj, &fp->walk, fp->clust);
                    }
                }
                if (clst == CL_ERR) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                // The size promises more data here, so a chain that has ended is an error and not
                // the end of the file.
                if (!valid_cluster(fs, clst)) {
                    return abort_file(fp, FR_INT_ERR);
                }
                fp->clust = clst;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (!sect) {
                return abort_file(fp, FR_INT_ERR);
            }
            sect += csect;
            UINT cc = btr / SS;
            if (cc) {
                if (csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                if (disk_read(fs->drv, rbuff, sect, cc) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                // This read went around the window, so when the window holds a newer, unwritten
                // copy of one of these sectors, it is laid over the disk's bytes.
                if (fs->wflag && fs->winsect - sect < cc) {
                    std::memcpy(rbuff + (fs->winsect - sect) * SS, fs->win, SS);
                }
                rcnt = SS * cc;
                goto advance;
            }
            // Remembered so that the next call can go on in the middle of this sector.
            fp->sect = sect;
        }
        rcnt = SS - (UINT)(fp->fptr % SS);
        if (rcnt > btr) {
            rcnt = btr;
        }
        if (move_window(fs, fp->sect) != FR_OK) {
            return abort_file(fp, FR_DISK_ERR);
        }
        std::memcpy(rbuff, fs->win + fp->fptr % SS, rcnt);
    advance:
        rbuff += rcnt;
        fp->fptr += rcnt;
        *br += rcnt;
        btr -= rcnt;
    }
    return FR_OK;
}

FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    *bw = 0;
    FRESULT res = validate(&fp->obj, true);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    // write_data takes a null buffer as a request for zeros, which is meant for seek_to alone, so
    // it is refused here.
    if (!buff) {
        return FR_INVALID_PARAMETER;
    }
    return write_data(fp, (const BYTE *)buff, btw, bw);
}

namespace {

// Writes the file's start cluster, size and time into its directory entry (in the window or
// the entry set); the disk sees it at the next window move or sync.
FRESULT put_entry(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    DWORD tm = get_fattime();
    if (fs->fs_type == FS_EXFAT) {
        FF_DIR dj;
        FRESULT res = load_obj_xdir(&dj, &fp->obj);
        if (res != FR_OK) {
            return res;
        }
        BYTE *d = fs->dirbuf;
        st16(d + XDIR_Attr, (WORD)(ld16(d + XDIR_Attr) | AM_ARC));
        // Bit 2 of stat, the contiguous mark, is carried over to the entry so that it keeps
        // matching how the clusters are chained.
        d[XDIR_GenFlags] = (BYTE)(0x01 | (fp->obj.stat & 2));
        st32(d + XDIR_FstClus, fp->obj.sclust);
        st64(d + XDIR_FileSize, fp->obj.objsize);
        // Both sizes are equal because growing by a seek writes real zeros, leaving no part of the
        // file without valid data.
        st64(d + XDIR_ValidFileSize, fp->obj.objsize);
        st32(d + XDIR_ModTime, tm);
        d[XDIR_ModTime10] = 0;
        st32(d + XDIR_AccTime, tm);
        return store_xdir(&dj);
    }
    FRESULT res = move_window(fs, fp->dir_sect);
    if (res == FR_OK) {
        BYTE *e = fs->win + fp->dir_ofs;
        e[DIR_Attr] |= AM_ARC;
        st_clust(fs, e, fp->obj.sclust);
        st32(e + DIR_FileSize, (DWORD)fp->obj.objsize);
        st32(e + DIR_ModTime, tm);
        // The upper half of the timestamp is the date, the only part this field has room for.
        st16(e + DIR_LstAccDate, (WORD)(tm >> 16));
        fs->wflag = 1;
    }
    return res;
}

}  // namespace

FRESULT f_sync(FIL *fp) {
    FRESULT res = validate(&fp->obj, false);
    if (res != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_MODIFIED)) {
        return FR_OK;
    }
    FATFS *fs = fp->obj.fs;
    // An error here or below leaves FA_MODIFIED set, so a later sync tries again.
    if (drive_status(fs) & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    // The entry has to be changed first; sync_fs then carries it to the disk with whatever else is
    // pending.
    res = put_entry(fp);
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    if (res == FR_OK) {
        fp->flag &= (BYTE)~FA_MODIFIED;
    }
    return res;
}

FRESULT f_sync_open(FATFS *fs) {
    FRESULT first = FR_OK;
    // f_open records only files opened for writing, so those are the ones found here. A failure
    // does not stop the loop: the rest are still synced and the first error is returned. Stale
    // files do not count as a failure.
    for (const FF_LOCK &l : fs->locks) {
        FIL *fp = const_cast<FIL *>(static_cast<const FIL *>(l.owner));
        if (fp && fp->obj.fs == fs) {
            FRESULT res = f_sync(fp);
            if (first == FR_OK && res != FR_INVALID_OBJECT) {
                first = res;
            }
        }
    }
    return first;
}

FRESULT f_close(FIL *fp) {
    if (!fp) {
        return FR_INVALID_OBJECT;
    }
    FRESULT res = f_sync(fp);
    if (res == FR_INVALID_OBJECT && fp->obj.fs) {
        // Stale (the volume was mounted again since): nothing of it can be written back.
        fp->obj.fs = nullptr;
        return res;
    }
    // After any other error the file stays open and keeps its lock, so the caller can try to close
    // it again. The lock is released first because that needs obj.fs.
    if (res == FR_OK) {
        dec_lock(fp->obj.fs, fp);
        fp->obj.fs = nullptr;
    }
    return res;
}

namespace {

FRESULT seek_to(FIL *fp, FSIZE_t ofs) {
    FRESULT res = validate(&fp->obj, false);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    FATFS *fs = fp->obj.fs;
    if (fp->cltbl) {
        if (ofs == CREATE_LINKMAP) {
            res = make_linkmap(fp);
            // A table that is too small is the caller's to fix and leaves the file usable; a
            // broken chain or a disk error marks it failed.
            return res == FR_INT_ERR || res == FR_DISK_ERR ? abort_file(fp, res) : res;
        }
        // With a table a seek does not grow the file, even one open for writing.
        if (ofs > fp->obj.objsize) {
            ofs = fp->obj.objsize;
        }
        // A position on a cluster boundary belongs to the cluster before it: with 4096-byte
        // clusters, offset 4096 looks up cluster 0 of the file. The next read or write then steps
        // on from there.
        DWORD cl = ofs ? clmt_clust(fp, ofs - 1) : 0;
        if (!ofs || cl) {
            fp->fptr = ofs;
            if (ofs) {
                LBA_t dsc = clst2sect(fs, cl);
                if (!dsc) {
                    return abort_file(fp, FR_INT_ERR);
                }
                fp->clust = cl;
                fp->sect = dsc + (UINT)((ofs - 1) / SS & (fs->csize - 1));
                walk_reset(&fp->walk, cl);
            }
            return FR_OK;
        }
        // Past what the table holds: the chain is walked below.
    }
    if (fs->fs_type != FS_EXFAT && ofs > 0xFFFFFFFFULL) {
        ofs = 0xFFFFFFFFULL;
    }
    if (ofs > fp->obj.objsize) {
        if (!(fp->flag & FA_WRITE)) {
            ofs = fp->obj.objsize;
        } else {
            // Growing by a seek fills the gap with zeros, never with what the sectors held.
            if (drive_status(fs) & STA_PROTECT) {
                return FR_WRITE_PROTECTED;
            }
            FSIZE_t gap = ofs - fp->obj.objsize;
            // The size itself is the target, so this nested seek cannot come back to this branch.
            res = f_lseek(fp, fp->obj.objsize);
            while (res == FR_OK && gap) {
                // The gap is filled in pieces that fit a UINT: 0x90000000 takes two of 0x40000000
                // and one of 0x10000000.
                UINT n = gap > 0x40000000 ? 0x40000000 : (UINT)gap, bw;
                res = write_data(fp, nullptr, n, &bw);
                if (bw < n) {
                    break;  // the volume is full: the file grew as far as it could
                }
                gap -= n;
            }
            return res;
        }
    }
    DWORD bcs = cluster_bytes(fs);
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        DWORD clst;
        // A target in the current cluster or a later one is reached from here; an earlier one
        // needs a walk from the start, as links only lead forward. The subtractions count a
        // position at a cluster's end as still inside it.
        if (ifptr > 0 && fp->clust && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            // From here ofs is relative to the cluster's start. With 4096-byte clusters, going
            // from 5000 to 13000 sets fptr to 4096 and ofs to 8904; two steps leave 12288 and 712,
            // which add up to 13000.
            fp->fptr = (ifptr - 1) & ~(FSIZE_t)(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            if (!clst) {
                return abort_file(fp, FR_INT_ERR);  // a size but no cluster
            }
            walk_reset(&fp->walk, clst);
            fp->clust = clst;
        }
        // When exactly one cluster's length remains the walk stays put, so a seek to the end of
        // the file does not need a cluster beyond the last.
        while (ofs > bcs) {
            ofs -= bcs;
            fp->fptr += bcs;
            clst = walk_next(&fp->obj, &fp->walk, clst);
            if (clst == CL_ERR) {
                return abort_file(fp, FR_DISK_ERR);
            }
            if (!valid_cluster(fs, clst)) {
                return abort_file(fp, FR_INT_ERR);
            }
            fp->clust = clst;
        }
        fp->fptr += ofs;
        if (ofs % SS) {
            nsect = clst2sect(fs, clst);
            if (!nsect) {
                return abort_file(fp, FR_INT_ERR);
            }
            nsect += (UINT)(ofs / SS);
        }
    }
    // On a sector boundary fp->sect is left as it was, since the next read or write works it out
    // anew.
    if (fp->fptr % SS) {
        fp->sect = nsect;
    }
    return FR_OK;
}

}  // namespace

// A seek that fails (a chain that ends early or loops, a failed read of the FAT) leaves the
// position where it was.
FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FSIZE_t fptr = fp->fptr;
    DWORD clust = fp->clust;
    LBA_t sect = fp->sect;
    FF_WALK walk = fp->walk;
    FRESULT res = seek_to(fp, ofs);
    // Only the position goes back; an error stored by abort_file stays, and so does any growth of
    // the file.
    if (res != FR_OK) {
        fp->fptr = fptr;
        fp->clust = clust;
        fp->sect = sect;
        fp->walk = walk;
    }
    return res;
}

FRESULT f_truncate(FIL *fp) {
    FRESULT res = validate(&fp->obj, true);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    if (fp->fptr >= fp->obj.objsize) {
        return FR_OK;
    }
    FATFS *fs = fp->obj.fs;
    // The position is the new size. With 4096-byte clusters, cutting 10000 bytes at 4096 keeps 1
    // of 3 clusters and frees 2.
    DWORD keep = size_clusters(fs, fp->fptr);
    DWORD n = size_clusters(fs, fp->obj.objsize) - keep;
    // The copy keeps the old size and contiguous mark, which remove_chain needs after the file's
    // own are changed.
    FFOBJID old = fp->obj;
    DWORD first = keep ? CL_END : fp->obj.sclust;
    if (keep && n) {
        // The position lies in or at the end of the last kept cluster, so the link after fp->clust
        // is the first to free.
        first = chain_next(&fp->obj, fp->clust);
        if (first == CL_ERR) {
            return abort_file(fp, FR_DISK_ERR);
        }
        if (!valid_cluster(fs, first)) {
            return abort_file(fp, FR_INT_ERR);
        }
    }
    // The entry takes the new size before any cluster is freed: a cut in between leaves
    // clusters that nobody owns, never a size that claims freed clusters.
    fp->obj.objsize = fp->fptr;
    if (!keep) {
        fp->obj.sclust = 0;
        fp->obj.stat &= (BYTE)~2;  // an empty exFAT file has no clusters to be contiguous
    }
    fp->flag |= FA_MODIFIED;
    res = put_entry(fp);
    if (res == FR_OK && n) {
        // The last kept cluster is passed along so the chain can be ended there; 0 says that the
        // whole chain goes. A cut inside the last cluster frees nothing and skips this.
        res = remove_chain(&old, first, keep ? fp->clust : 0, n);
    }
    // The table is cut even if freeing failed, because the size has already shrunk.
    if (fp->cltbl) {
        clmt_cut(fp, keep);
    }
    return res == FR_OK ? FR_OK : abort_file(fp, res);
}
