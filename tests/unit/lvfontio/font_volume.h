// A FAT volume in memory that holds the test fonts; the mount lookup of the font reader resolves
// every path to it, except paths under /unmounted, which no mount holds.
#pragma once

#include <string>

#include "ramdisk.h"

namespace font_volume {

// Makes a fresh volume with every font file of dir copied to its root.
bool mount(const std::string &dir);
void unmount();
bool put(const std::string &path, const std::string &content);
std::string read_host_file(const std::string &path);
RamDisk &disk();

}  // namespace font_volume
