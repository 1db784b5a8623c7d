// The flash model and the flash map over it.
#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>
#include <zephyr/sys/printk.h>

#include <tw/flash_model.h>
#include <tw/sim.h>

#include <cmdline.h>
#include <posix_native_task.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board_internal.h"

namespace {

struct Fault {
  unsigned ops;
  uint32_t offset;
  uint32_t remaining;
  int err;
};

struct FlashModel {
  device_state state;
  uint8_t *bytes;
  int fd;
  uint32_t erases[TW_FLASH_PAGE_COUNT];
  Fault faults[8];
};

// The flash contents, in memory; a flash file gets every write and erase at once too. Another
// program may write the file while the board runs (mtools takes no lock): the board's own view
// stays here, and once it writes again, or leaves, with the file changed under it, the file is
// left as that program made it and the board's drive goes to a file of its own beside it.
uint8_t memory_[TW_FLASH_SIZE]; // across runs: the process
char path_[4096];               // across runs: the flash file's path while one is open
struct stat known_;             // across runs: the file as the board's last operation left it
FlashModel flash_ = {{false}, nullptr, -1, {}, {}}; // across runs; tw_flash_model_reset clears its faults
constexpr flash_parameters params_ = {TW_FLASH_WRITE_BLOCK, TW_FLASH_ERASE_VALUE};

FlashModel *model(const device *dev) {
  return dev == &tw_dev_DT_N_NODELABEL_flash_controller ? static_cast<FlashModel *>(dev->data) : nullptr;
}

bool in_range(off_t offset, size_t len) {
  return offset >= 0 && size_t(offset) <= TW_FLASH_SIZE && len <= TW_FLASH_SIZE - size_t(offset);
}

int injected(FlashModel *f, unsigned op, off_t offset, size_t len) {
  for (Fault &x : f->faults) {
    if (!x.remaining || !(x.ops & op)) continue;
    if (x.offset < uint32_t(offset) || x.offset >= uint32_t(offset) + len) continue;
    if (x.remaining != UINT32_MAX) x.remaining--;
    return x.err;
  }
  return 0;
}

void ensure_backing() {
  if (!flash_.bytes) tw_flash_use_memory();
}

// Writes bytes to the file a page at a time. A SIGKILL from outside stops the process between any
// two of its instructions; one pwrite within one page of the file is done by the kernel whole or
// not at all: the file holds whole operations only, as a power cut between two of them leaves the
// flash.
int write_pages(int fd, off_t offset, const uint8_t *data, size_t len) {
  for (size_t done = 0; done < len;) {
    size_t chunk = TW_FLASH_PAGE_SIZE - size_t(offset + off_t(done)) % TW_FLASH_PAGE_SIZE;
    chunk = chunk < len - done ? chunk : len - done;
    ssize_t n = pwrite(fd, data + done, chunk, offset + off_t(done));
    if (n != ssize_t(chunk)) {
      printk("flash: cannot write the flash file: %s\n", n < 0 ? strerror(errno) : "short write");
      return -EIO;
    }
    done += chunk;
  }
  return 0;
}

// Whether the file at the path is not the one the board's last operation left: another file put
// in its place, or another program's write (or a truncation, or a touch).
bool changed_elsewhere(int fd) {
  struct stat now, named;
  if (fstat(fd, &now) != 0 || stat(path_, &named) != 0) return true;
  return named.st_dev != known_.st_dev || named.st_ino != known_.st_ino || now.st_size != known_.st_size ||
         now.st_mtim.tv_sec != known_.st_mtim.tv_sec || now.st_mtim.tv_nsec != known_.st_mtim.tv_nsec;
}

// The board's drive goes on in PATH.board, made from its own view; the changed file stays as the
// other program left it.
int divert(FlashModel *f) {
  char board[sizeof path_];
  size_t len = strlen(path_);
  memcpy(board, path_, len);
  memcpy(board + len, ".board", sizeof ".board");
  int fd = open(board, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    fd = -1;
    errno = EBUSY;
  }
  if (fd < 0 || write_pages(fd, 0, f->bytes, TW_FLASH_SIZE) != 0) {
    printk("flash: %s was changed by another program while the board ran, and the board's drive cannot go to %s: "
           "%s\n",
           path_, board, strerror(errno));
    if (fd >= 0) close(fd);
    return -EIO;
  }
  printk("flash: %s was changed by another program while the board ran: it is left as that program made it, and "
         "the board's drive is in %s\n",
         path_, board);
  close(f->fd);
  f->fd = fd;
  memcpy(path_, board, sizeof board);
  fstat(fd, &known_);
  return 0;
}

// Stores bytes of a write or an erase: in memory, and in the file, once sure the file is still
// the board's own.
int store(FlashModel *f, off_t offset, const uint8_t *data, size_t len) {
  memcpy(f->bytes + offset, data, len);
  if (f->fd < 0) return 0;
  if (changed_elsewhere(f->fd))
    if (int err = divert(f)) return err;
  int err = write_pages(f->fd, offset, data, len);
  fstat(f->fd, &known_);
  return err;
}

// Gives a new file the flash's size, all erased. The space is reserved first, so that a full file
// system or a file size limit is an error here rather than a signal when the bytes are written.
int size_file(int fd) {
  struct sigaction ignore = {}, old;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  int err = posix_fallocate(fd, 0, TW_FLASH_SIZE);
  uint8_t erased[TW_FLASH_PAGE_SIZE];
  memset(erased, TW_FLASH_ERASE_VALUE, sizeof erased);
  for (off_t at = 0; !err && at < off_t(TW_FLASH_SIZE); at += TW_FLASH_PAGE_SIZE)
    if (pwrite(fd, erased, sizeof erased, at) != ssize_t(sizeof erased)) err = errno ? errno : EIO;
  sigaction(SIGXFSZ, &old, nullptr);
  return err;
}

int give_up(int fd, int err) {
  close(fd);
  return -err;
}

// The kill switch: the process dies by SIGKILL just before its kill_at-th write or erase.
uint32_t kill_at_;          // across runs: set once from the command line
uint32_t mutations_;        // across runs: the process
int64_t rewrite_page_ = -1; // the page erased last, while only writes into it have followed; across runs: the process
// The cut of a test within one process: writes and erases left before the flash stops taking any.
uint32_t cut_left_ = UINT32_MAX; // across runs; tw_flash_clear_faults restores it
uint32_t writes_, erases_;       // across runs: the process
bool timed_;                     // across runs; tw_flash_model_reset restores it
constexpr tw_time_t kWordWriteTime = 41 * TW_TIME_PER_US;
constexpr tw_time_t kPageEraseTime = 85 * TW_TIME_PER_MS;

// -EIO once the power is cut, else 0.
int before_mutation(bool erase, off_t offset) {
  int64_t page = int64_t(offset) / TW_FLASH_PAGE_SIZE;
  bool in_rewrite = !erase && page == rewrite_page_;
  if (kill_at_ != 0 && ++mutations_ == kill_at_) {
    printk("flash: killed before operation %u%s\n", unsigned(kill_at_),
           in_rewrite ? ", inside the rewrite of a page" : "");
    fflush(nullptr);
    kill(getpid(), SIGKILL);
  }
  rewrite_page_ = erase ? page : (in_rewrite ? rewrite_page_ : -1);
  if (cut_left_ == 0) return -EIO;
  if (cut_left_ != UINT32_MAX) cut_left_--;
  return 0;
}

// The CPU waits for the flash controller: no interrupt is taken meanwhile.
void take_time(tw_time_t span) {
  if (!timed_) return;
  unsigned key = tw_irq_lock();
  tw_sim_busy_wait(span);
  tw_irq_unlock(key);
}

// Across runs: registered once with the command line.
args_struct_t flash_args_[] = {
    {false, false, false, "flash-kill-at", "n", 'u', &kill_at_, nullptr,
     "Kill the process (SIGKILL) just before the n-th flash write or erase; a kill inside the rewrite of "
     "a page (between its erase and its last row write) says so"},
    ARG_TABLE_ENDMARKER,
};

void register_flash_args() {
  native_add_command_line_opts(flash_args_);
}
NATIVE_TASK(register_flash_args, PRE_BOOT_1, 2);

} // namespace

TW_DEVICE_DT_DEFINE(DT_NODELABEL(flash_controller), &flash_, &flash_.state);

namespace {
const flash_area area0_ = {0, 0, 0, 0, TW_FLASH_SIZE, &tw_dev_DT_N_NODELABEL_flash_controller};
}

static void tw_flash_model_reset() {
  tw_flash_clear_faults();
  timed_ = false;
  flash_.state.not_ready = false;
  if (flash_.fd < 0) tw_flash_use_memory();
}
TW_MODEL_RESET(tw_flash_model_reset);

extern "C" {

int flash_read(const device *dev, off_t offset, void *data, size_t len) {
  FlashModel *f = model(dev);
  if (!f) return -ENODEV;
  if (!in_range(offset, len)) return -EINVAL;
  ensure_backing();
  if (int err = injected(f, TW_FLASH_OP_READ, offset, len)) return err;
  memcpy(data, f->bytes + offset, len);
  return 0;
}

int flash_write(const device *dev, off_t offset, const void *data, size_t len) {
  FlashModel *f = model(dev);
  if (!f) return -ENODEV;
  if (!in_range(offset, len) || offset % TW_FLASH_WRITE_BLOCK || len % TW_FLASH_WRITE_BLOCK) return -EINVAL;
  ensure_backing();
  if (int err = before_mutation(false, offset)) return err;
  if (int err = injected(f, TW_FLASH_OP_WRITE, offset, len)) return err;
  for (size_t i = 0; i < len; i++) {
    if (f->bytes[offset + i] != TW_FLASH_ERASE_VALUE) {
      printk("flash: write of %zu bytes at 0x%lx goes over a byte that is not erased (0x%lx)\n", len, long(offset),
             long(offset + i));
      return -EIO;
    }
  }
  if (int err = store(f, offset, static_cast<const uint8_t *>(data), len)) return err;
  writes_++;
  take_time(len / TW_FLASH_WRITE_BLOCK * kWordWriteTime);
  return 0;
}

int flash_erase(const device *dev, off_t offset, size_t size) {
  FlashModel *f = model(dev);
  if (!f) return -ENODEV;
  if (!in_range(offset, size) || offset % TW_FLASH_PAGE_SIZE || size % TW_FLASH_PAGE_SIZE) return -EINVAL;
  ensure_backing();
  if (int err = before_mutation(true, offset)) return err;
  if (int err = injected(f, TW_FLASH_OP_ERASE, offset, size)) return err;
  static uint8_t erased[TW_FLASH_PAGE_SIZE]; // across runs: filled with the erased value on first use
  if (erased[0] != TW_FLASH_ERASE_VALUE) memset(erased, TW_FLASH_ERASE_VALUE, sizeof erased);
  for (size_t at = 0; at < size; at += TW_FLASH_PAGE_SIZE)
    if (int err = store(f, offset + off_t(at), erased, TW_FLASH_PAGE_SIZE)) return err;
  for (size_t p = size_t(offset) / TW_FLASH_PAGE_SIZE; p < (size_t(offset) + size) / TW_FLASH_PAGE_SIZE; p++)
    f->erases[p]++;
  erases_ += uint32_t(size / TW_FLASH_PAGE_SIZE);
  take_time(size / TW_FLASH_PAGE_SIZE * kPageEraseTime);
  return 0;
}

const flash_parameters *flash_get_parameters(const device *dev) {
  return model(dev) ? &params_ : nullptr;
}

int flash_get_page_info_by_offs(const device *dev, off_t offset, flash_pages_info *info) {
  if (!model(dev) || offset < 0 || offset >= off_t(TW_FLASH_SIZE)) return -EINVAL;
  info->index = uint32_t(offset) / TW_FLASH_PAGE_SIZE;
  info->start_offset = off_t(info->index * TW_FLASH_PAGE_SIZE);
  info->size = TW_FLASH_PAGE_SIZE;
  return 0;
}

size_t flash_get_page_count(const device *dev) {
  return model(dev) ? TW_FLASH_PAGE_COUNT : 0;
}

int flash_area_open(uint8_t id, const flash_area **fa) {
  if (!fa) return -EINVAL;
  if (id != 0) return -ENOENT;
  *fa = &area0_;
  return 0;
}

static bool area_range(const flash_area *fa, off_t off, size_t len) {
  return fa && off >= 0 && size_t(off) <= fa->fa_size && len <= fa->fa_size - size_t(off);
}

int flash_area_read(const flash_area *fa, off_t off, void *dst, size_t len) {
  if (!area_range(fa, off, len)) return -EINVAL;
  return flash_read(fa->fa_dev, fa->fa_off + off, dst, len);
}

int flash_area_write(const flash_area *fa, off_t off, const void *src, size_t len) {
  if (!area_range(fa, off, len)) return -EINVAL;
  return flash_write(fa->fa_dev, fa->fa_off + off, src, len);
}

int flash_area_erase(const flash_area *fa, off_t off, size_t len) {
  if (!area_range(fa, off, len)) return -EINVAL;
  return flash_erase(fa->fa_dev, fa->fa_off + off, len);
}

const device *flash_area_get_device(const flash_area *fa) {
  return fa ? fa->fa_dev : nullptr;
}

int tw_flash_open_file(const char *path) {
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 && fd <= STDERR_FILENO) { // never one of the standard streams
    int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    fd = high;
  }
  if (fd < 0) {
    int err = errno;
    printk("flash: cannot open %s: %s\n", path, strerror(err));
    return -err;
  }
  // One process at a time: two sharing the mapping would see each other's writes.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    printk("flash: %s is in use by another process\n", path);
    return give_up(fd, EBUSY);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    printk("flash: %s is not a regular file\n", path);
    return give_up(fd, EINVAL);
  }
  if (st.st_size != 0 && st.st_size != off_t(TW_FLASH_SIZE)) {
    printk("flash: %s holds %lld bytes; a flash file is empty or exactly %d bytes\n", path, (long long)st.st_size,
           TW_FLASH_SIZE);
    return give_up(fd, EINVAL);
  }
  if (st.st_size == 0) {
    if (int err = size_file(fd)) {
      printk("flash: cannot make %s the flash's size: %s\n", path, strerror(err));
      // Back to empty: a file sized half way would pass as a drive at the next start.
      if (ftruncate(fd, 0) != 0) printk("flash: cannot empty %s again: %s\n", path, strerror(errno));
      return give_up(fd, err);
    }
  }
  tw_flash_close();
  for (size_t done = 0; done < TW_FLASH_SIZE;) {
    ssize_t n = pread(fd, memory_ + done, TW_FLASH_SIZE - done, off_t(done));
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      printk("flash: cannot read %s: %s\n", path, strerror(err));
      return give_up(fd, err);
    }
    done += size_t(n);
  }
  // Room for the name of the board's own file too (divert).
  if (strlen(path) + sizeof ".board" > sizeof path_) {
    printk("flash: the path %s is too long\n", path);
    return give_up(fd, ENAMETOOLONG);
  }
  memcpy(path_, path, strlen(path) + 1);
  fstat(fd, &known_);
  flash_.bytes = memory_;
  flash_.fd = fd;
  memset(flash_.erases, 0, sizeof flash_.erases);
  return 0;
}

void tw_flash_use_memory(void) {
  tw_flash_close();
  memset(memory_, TW_FLASH_ERASE_VALUE, sizeof memory_);
  memset(flash_.erases, 0, sizeof flash_.erases);
  flash_.bytes = memory_;
}

// Every operation is in the file already.
void tw_flash_sync(void) {}

void tw_flash_close(void) {
  if (flash_.fd >= 0) {
    // Changed since the board's last operation: the board's own version is kept beside it.
    if (changed_elsewhere(flash_.fd)) divert(&flash_);
    close(flash_.fd);
    flash_.fd = -1;
  }
  flash_.bytes = nullptr;
}

uint8_t *tw_flash_bytes(void) {
  ensure_backing();
  return flash_.bytes;
}

uint32_t tw_flash_erase_count(uint32_t page) {
  return page < TW_FLASH_PAGE_COUNT ? flash_.erases[page] : 0;
}
uint32_t tw_flash_writes(void) {
  return writes_;
}
uint32_t tw_flash_erases(void) {
  return erases_;
}
void tw_flash_set_timing(bool on) {
  timed_ = on;
}
void tw_flash_cut_after(uint32_t n) {
  cut_left_ = n;
}

int tw_flash_inject_fault(unsigned ops, uint32_t offset, uint32_t count, int err) {
  for (Fault &x : flash_.faults) {
    if (x.remaining) continue;
    x = Fault{ops, offset, count, err ? err : -EIO};
    return 0;
  }
  return -ENOMEM;
}

void tw_flash_clear_faults(void) {
  for (Fault &x : flash_.faults) x = Fault{0, 0, 0, 0};
  cut_left_ = UINT32_MAX;
}

} // extern "C"
