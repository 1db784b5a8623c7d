// A RAM-backed drive for the FAT kit's tests, with the disk hooks bound to it.
#pragma once
#include <csetjmp>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/fatfs/ff.h"

struct RamDisk {
    std::vector<uint8_t> data;
    uint8_t status = 0;           // what the status and initialise requests answer
    bool fail_io = false;         // every transfer fails
    long raise_after = -1;        // leave the hook by longjmp after this many more transfers
    std::jmp_buf *raise_to = nullptr;
    unsigned long reads = 0, writes = 0;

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
