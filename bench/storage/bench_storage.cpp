// File throughput through the whole storage stack: a 512 KiB file written (and synced) and read
// back in 4 KiB chunks by Python code, on the internal drive (flash model in memory, page cache)
// and on an SD card (card model on the SPI bus at 8 MHz, FAT on it). Figures: MB/s of host time,
// the ratio to a memcpy of the same bytes and to CPython doing the same in a RAM-backed folder;
// also MB/s of simulated time (what the bus and the flash's write and erase times allow). Then
// the cost of one flush of the page cache: flash writes, erases and simulated time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <tw/flash_model.h>
#include <tw/sdcard_model.h>
#include <tw/sim.h>
#include <tw/spi_model.h>

#include "bench/bench_support.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/print.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/sdcardio/SDCard.h"
#include "supervisor/filesystem.h"
#include "supervisor/flash.h"
#include "supervisor/port_heap.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kFileBytes = 512 * 1024;
constexpr int kRounds = 5;

const char *const kProgram = R"py(
import os
chunk = bytes(range(256)) * 16
buf = bytearray(4096)
def w(path):
    with open(path, 'wb') as f:
        for i in range(128):
            f.write(chunk)
    os.sync()
def r(path):
    n = 0
    with open(path, 'rb') as f:
        while True:
            k = f.readinto(buf)
            if not k:
                break
            n += k
    assert n == 524288, n
def sync_loop(path):
    for i in range(100):
        with open(path, 'wb') as f:
            f.write(chunk[:2048])
        with open('/log.txt', 'ab') as f:
            f.write(b'%d\n' % i)
        os.sync()
)py";

alignas(16) uint8_t heap[256 * 1024];
alignas(8) uint8_t pystack[4096];
ko_obj_t globals;

ko_obj_t global(const char *name) {
    return ko_obj_dict_get(globals, ko_obj_new_qstr(qstr_from_str(name)));
}

// Best of kRounds: host seconds, and simulated seconds of the same round.
struct Timing {
    double host = 1e9;
    double sim = 0;
};

Timing time_call(const char *fun, const char *path) {
    Timing t;
    for (int i = 0; i < kRounds; ++i) {
        tw_time_t sim0 = tw_sim_now();
        Clock::time_point t0 = Clock::now();
        ko_call_function_1(global(fun), ko_obj_new_str_from_cstr(path));
        double host = seconds_since(t0);
        if (host < t.host) {
            t.host = host;
            t.sim = double(tw_sim_now() - sim0) / double(TW_TIME_PER_S);
        }
    }
    return t;
}

double memcpy_seconds() {
    static uint8_t src[512 * 1024], dst[512 * 1024];
    std::memset(src, 0x5A, sizeof src);
    double best = 1e9;
    for (int i = 0; i < 50; ++i) {
        Clock::time_point t0 = Clock::now();
        std::memcpy(dst, src, sizeof src);
        __asm__ __volatile__("" : : "r"(dst) : "memory");
        double s = seconds_since(t0);
        best = s < best ? s : best;
    }
    return best;
}

// CPython writing (with fsync) and reading the same file in /dev/shm: seconds of each, or
// negative when it cannot be asked.
void cpython_seconds(double *write_s, double *read_s) {
    *write_s = *read_s = -1;
    std::string path = "/dev/shm/tw_bench_storage_" + std::to_string(getpid());
    std::string cmd =
        "python3 -c \"import os,time\n"
        "p='" +
        path +
        "'\nc=bytes(range(256))*16\nb=bytearray(4096)\nbw=br=9\n"
        "for _ in range(5):\n"
        " t=time.perf_counter()\n f=open(p,'wb',buffering=0)\n"
        " for i in range(128): f.write(c)\n os.fsync(f.fileno()); f.close()\n bw=min(bw,time.perf_counter()-t)\n"
        " t=time.perf_counter()\n f=open(p,'rb',buffering=0)\n"
        " while f.readinto(b): pass\n f.close()\n br=min(br,time.perf_counter()-t)\n"
        "os.remove(p)\nprint(bw,br)\" 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return;
    }
    if (std::fscanf(p, "%lf %lf", write_s, read_s) != 2) {
        *write_s = *read_s = -1;
    }
    pclose(p);
}

void report(const char *what, const Timing &t, double memcpy_s, double cpython_s, bool show_sim) {
    std::printf("%-12s %8.1f MB/s  %7.1fx memcpy  %6.2fx CPython", what, kFileBytes / kMiB / t.host, t.host / memcpy_s,
                cpython_s > 0 ? t.host / cpython_s : 0.0);
    if (show_sim) {
        std::printf("  %6.2f MB/s simulated", kFileBytes / kMiB / t.sim);
    }
    std::printf("\n");
}

// Flushes of pages whose eight blocks all hold data (pages of the benchmark file), one block of
// each written again: the mean writes, erases and simulated milliseconds of one flush.
void report_flush_cost() {
    constexpr uint32_t kFlushes = 16;
    uint8_t block[512];
    uint32_t writes = tw_flash_writes(), erases = tw_flash_erases();
    tw_time_t sim = 0;
    for (uint32_t i = 0; i < kFlushes; ++i) {
        uint32_t first = 8 * (20 + i);
        supervisor_flash_read_blocks(block, first + 3, 1);
        supervisor_flash_write_blocks(block, first + 3, 1);
        tw_time_t t0 = tw_sim_now();
        port_internal_flash_flush();
        sim += tw_sim_now() - t0;
    }
    std::printf("flush of a page of 8 data blocks: %.1f writes, %.1f erases, %.1f ms simulated\n",
                double(tw_flash_writes() - writes) / kFlushes, double(tw_flash_erases() - erases) / kFlushes,
                double(sim) / kFlushes / double(TW_TIME_PER_MS));
}

// Wear: erases per round of a loop that rewrites a file, appends to a log and syncs, of the drive
// page erased most and of the scratch page (erases counted from the start of the loop).
void report_wear(ko_obj_t loop) {
    uint32_t before[TW_FLASH_PAGE_COUNT];
    for (uint32_t p = 0; p < TW_FLASH_PAGE_COUNT; ++p) {
        before[p] = tw_flash_erase_count(p);
    }
    ko_call_function_1(loop, ko_obj_new_str_from_cstr("/loop.bin"));
    uint32_t most = 0, total = 0;
    for (uint32_t p = 0; p + 1 < TW_FLASH_PAGE_COUNT; ++p) {
        uint32_t n = tw_flash_erase_count(p) - before[p];
        most = n > most ? n : most;
        total += n;
    }
    uint32_t scratch = tw_flash_erase_count(TW_FLASH_PAGE_COUNT - 1) - before[TW_FLASH_PAGE_COUNT - 1];
    std::printf("rewrite, append and sync, per round: %.2f drive pages erased, %.2f of the page erased most, "
                "%.2f of the scratch page\n",
                total / 100.0, most / 100.0, scratch / 100.0);
}

}  // namespace

int main() {
    port_heap_init();
    tw_sim_reset();
    tw_sim_set_realtime(false);
    tw_flash_use_memory();
    tw_flash_set_timing(true);
    bench_start_interp(heap, sizeof heap, pystack, sizeof pystack, true);
    ko_init();
    if (!filesystem_init(true, false)) {
        std::fprintf(stderr, "bench_storage: the drive cannot be made\n");
        return 1;
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(false);

    // The card: SDHC, 16 MiB in memory, chip select on line 28 of port 0.
    static uint8_t image[16 * 1024 * 1024];
    static tw_sdcard card;
    static busio_spi_obj_t bus;
    const device *spi = DEVICE_DT_GET(DT_NODELABEL(spi1));
    tw_sdcard_init_memory(&card, TW_SDCARD_SDHC, image, sizeof image, 0, DEVICE_DT_GET(DT_NODELABEL(gpio0)), 28);
    tw_spi_attach(spi, &card.base);
    common_hal_busio_spi_construct_from_device(&bus, spi);

    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        ko_obj_print_exception(&ko_plat_print, KO_OBJ_FROM_PTR(nlr.ret_val));
        return 1;
    }
    common_hal_os_chdir("/");
    auto *sd = ko_obj_malloc_with_finaliser(sdcardio_sdcard_obj_t, &sdcardio_SDCard_type);
    common_hal_sdcardio_sdcard_construct(sd, &bus, ko_obj_new_small_int(28), 8000000);
    globals = ko_obj_new_dict(0);
    ko_obj_dict_store(globals, ko_obj_new_qstr(qstr_from_str("sd")), KO_OBJ_FROM_PTR(sd));
    std::string src =
        std::string(kProgram) + "import storage\nstorage.VfsFat.mkfs(sd)\nstorage.mount(storage.VfsFat(sd), '/sd')\n";
    ko_lexer_t *lex = ko_lexer_new_from_str_len(qstr_from_str("bench.py"), src.data(), src.size(), 0);
    ko_obj_dict_t *d = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(globals));
    ko_parse_compile_execute(lex, KO_PARSE_FILE_INPUT, d, d);

    Timing drive_w = time_call("w", "/big.bin");
    Timing drive_r = time_call("r", "/big.bin");
    Timing sd_w = time_call("w", "/sd/big.bin");
    Timing sd_r = time_call("r", "/sd/big.bin");

    double memcpy_s = memcpy_seconds();
    double cp_w, cp_r;
    cpython_seconds(&cp_w, &cp_r);
    std::printf("512 KiB in 4 KiB chunks, best of %d; memcpy %.3f ms, CPython write %.3f ms, read %.3f ms\n", kRounds,
                memcpy_s * 1e3, cp_w * 1e3, cp_r * 1e3);
    report("drive write", drive_w, memcpy_s, cp_w, true);
    report("drive read", drive_r, memcpy_s, cp_r, false);
    report("SD write", sd_w, memcpy_s, cp_w, true);
    report("SD read", sd_r, memcpy_s, cp_r, true);
    report_flush_cost();
    report_wear(global("sync_loop"));
    nlr_pop();
    return 0;
}
