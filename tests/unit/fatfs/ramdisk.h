// A RAM-backed drive for the FAT kit's tests, with the disk hooks bound to it.
#pragma once
#include <array>
#include <csetjmp>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/fatfs/ff.h"

struct RamDisk {
    std::vector<uint8_t> data;
    uint8_t status = 0;     // what the status and initialise requests answer
    bool fail_io = false;   // every transfer fails
    long raise_after = -1;  // leave the hook by longjmp after this many more transfers
    std::jmp_buf *raise_to = nullptr;
    unsigned long reads = 0, writes = 0;
    // Sector writes in order, one record a sector, while recording (for power-cut replays).
    bool recording = false;
    std::vector<std::pair<uint32_t, std::array<uint8_t, 512>>> log;

    explicit RamDisk(size_t sectors = 0) : data(sectors * 512, 0) {}
    uint32_t sectors() const { return (uint32_t)(data.size() / 512); }
    bool load(const std::string &path);
    bool save(const std::string &path) const;
    uint8_t *sector(uint32_t n) { return data.data() + (size_t)n * 512; }
};

// A volume over a RamDisk: the record the kit works on.
struct Volume {
    RamDisk disk;
    FATFS fs{};
    explicit Volume(size_t sectors = 0) : disk(sectors) { attach(); }
    void attach(uint8_t part = 0) {
        fs = FATFS{};
        fs.drv = &disk;
        fs.part = part;
    }
    FRESULT mkfs(BYTE opt, DWORD au = 0) {
        uint8_t work[512];
        return f_mkfs(&fs, opt, au, work, sizeof work);
    }
};

// The image as it stood after the first n recorded writes over base (a power cut there).
std::vector<uint8_t> image_after(const std::vector<uint8_t> &base, const RamDisk &rec, size_t n);

// exFAT volumes come from mkfs.exfat (the kit reads and writes exFAT but does not make it).
bool have_exfat_tools();
bool make_exfat(Volume &v, uint32_t kib, uint32_t cluster_bytes);

// Outside judges over a whole image. fsck: 0 clean, else the tool's status with its words in
// *out. mtools_tree copies every file out through mtools into dir (FAT only).
int run_fsck(const std::string &path, bool exfat, std::string *out);
int fsck_image(const std::vector<uint8_t> &img, bool exfat, std::string *out, const char *name = "fsck.img");
bool mtools_tree(const std::vector<uint8_t> &img, const std::string &dir, std::string *out);

// Raw FAT12 work on a mounted volume's image: set the link of cluster cl in every FAT copy;
// find a short name in the 16 entries of a directory sector.
void fat12_set(Volume &v, uint32_t cl, uint32_t val);
uint8_t *find_entry(Volume &v, uint32_t sect, const char *sfn);

// Scratch folder under the build tree for images and host-tool output.
std::string scratch_dir();
std::string scratch_path(const std::string &name);
// Runs a shell command; its exit status. Output goes to *out when given.
int run(const std::string &cmd, std::string *out = nullptr);
bool have_tool(const char *name);

// Helpers over the kit.
FRESULT write_file(FATFS *fs, const char *path, const std::string &content, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS);
FRESULT read_file(FATFS *fs, const char *path, std::string *content);
std::vector<std::string> list_dir(FATFS *fs, const char *path);
std::string pattern(size_t n, unsigned seed);
// Compares file contents without printing them whole.
namespace testing {
class AssertionResult;
}
::testing::AssertionResult same_bytes(const std::string &got, const std::string &want);
