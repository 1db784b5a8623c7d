// sdcardio.SDCard from Python over the card model, with VfsFat on it: files written from Python
// are read back by mtools from the card's image file, which fsck.fat finds clean, also after a
// write the card refused.
#include "sdcard_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/vstr.h"

namespace {

// The exit status decides the form of the answer: on status 0 it is the bare output, otherwise the
// output behind "failed: ", so a comparison with the expected text fails even if the command
// printed the right thing first. Only standard output is captured.
std::string sh(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[512];
    size_t n;
    // The count from fread goes to append, so zero bytes survive; /dir/big.bin begins with a
    // thousand of them.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    int status = pclose(p);
    return WEXITSTATUS(status) == 0 ? out : "failed: " + out;
}

// err gives 'ok' or the type name directly followed by the repr of the args tuple, so an OSError
// with args (5,) reads 'OSError(5,)'. The text ends in a newline, which lets the script appended
// to it start at column zero.
const char *const kPrelude = R"py(
import os, storage, sdcardio
def err(f, *args):
    try:
        f(*args)
        return 'ok'
    except Exception as e:
        return '%s%r' % (type(e).__name__, e.args)
)py";

}  // namespace

// Puts an image file behind the card so that two sides can look at the same bytes: scripts write
// through the driver and the file system, then mtools and fsck.fat read the file at path_. The
// tests close the card before they start a tool on its file.
class SdCardPython : public SdCardTest {
public:
    void SetUp() override {
        SdCardTest::SetUp();
        // mkstemp replaces the X's in place, so the name has to be a writable array. Only the
        // unique name is wanted, hence the descriptor is closed at once.
        char name[] = "/tmp/tw_sd_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    void TearDown() override {
        // The base closes the card first; the file behind it is removed after that.
        SdCardTest::TearDown();
        unlink(path_.c_str());
    }
    // A card of the kind over an image made by mkfs.fat, on the bus.
    void insert_image(tw_sdcard_kind kind, int kib) {
        // mkfs.fat -C creates the file itself and refuses one that exists, such as the empty file
        // from SetUp or the image of an earlier round.
        unlink(path_.c_str());
        // The size is in units of 1024 bytes: 8192 gives 16384 blocks of 512, the count the
        // subclass test asserts.
        ASSERT_EQ(sh("mkfs.fat -C " + path_ + " " + std::to_string(kib) + " >/dev/null && echo ok"), "ok\n");
        ASSERT_EQ(tw_sdcard_open_file(&card, kind, path_.c_str(), gpio0(), kCs), 0);
        ASSERT_EQ(tw_spi_attach(spi(), &card.base), 0);
    }
    // Runs the prelude and src with spi bound to the bus; answers what it raised, as printed.
    std::string run(const std::string &src) {
        std::string text = std::string(kPrelude) + src;
        ko_obj_t exc = catch_raise([&] {
            // Each run gets new globals, so a name such as sd does not carry over to the next
            // script. A mounted file system does: a later run can open files on it.
            ko_obj_t globals = ko_obj_new_dict(0);
            ko_obj_dict_store(globals, ko_obj_new_qstr(qstr_from_str("spi")), KO_OBJ_FROM_PTR(&bus));
            ko_lexer_t *lex = ko_lexer_new_from_str_len(qstr_from_str("sd.py"), text.data(), text.size(), 0);
            ko_obj_dict_t *d = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(globals));
            // One dict serves as globals and locals, as for a module, so the functions a script
            // defines find its top-level names.
            ko_parse_compile_execute(lex, KO_PARSE_FILE_INPUT, d, d);
        });
        if (exc == KO_OBJ_NULL) {
            return "";
        }
        vstr_t vstr;
        ko_print_t print;
        vstr_init_print(&vstr, 16, &print);
        // This prints the type and message, as in "OSError: no SD card", without calling the
        // exception's args as err does.
        ko_obj_print_helper(&print, exc, PRINT_EXC);
        return std::string(vstr.buf, vstr.len);
    }
    std::string mtype(const std::string &file) { return sh("MTOOLS_SKIP_CHECK=1 mtype -i " + path_ + " ::" + file); }
    // With -n the check changes nothing in the image. Errors give a nonzero status, so the echo
    // does not run and the comparison is false.
    bool fsck_clean() { return sh("fsck.fat -n " + path_ + " >/dev/null 2>&1 && echo clean") == "clean\n"; }

    std::string path_;
};

TEST_F(SdCardPython, TheSdCardClass) {
    insert(TW_SDCARD_SDHC, 2048);
    EXPECT_EQ(run(R"py(
sd = sdcardio.SDCard(spi, 28)
assert sd.count() == 2048 and type(sd.count()) is int, sd.count()
assert str(sd) == '<SDCard>', str(sd)
assert sd.readblocks(0, bytearray(0)) is None
b = bytearray(1024)
sd.readblocks(2, b)
sd.writeblocks(100, bytes(range(256)) * 2)
c = bytearray(512)
sd.readblocks(100, c)
assert c == bytes(range(256)) * 2
assert sd.sync() is None
assert err(sd.readblocks, 0, bytes(512)) == "TypeError('object with buffer protocol required',)", err(sd.readblocks, 0, bytes(512))
assert err(sd.readblocks, 0, bytearray(1000)) == "ValueError('Buffer must be a multiple of 512 bytes',)"
assert err(sd.writeblocks, 0, bytearray(513)) == "ValueError('Buffer must be a multiple of 512 bytes',)"
assert err(sd.readblocks, 'x', bytearray(512)).startswith('TypeError')
assert err(sd.readblocks, 5000, bytearray(512)) == 'OSError(5,)', err(sd.readblocks, 5000, bytearray(512))
assert err(sdcardio.SDCard) == "TypeError('spi must be of type SPI, not NoneType',)", err(sdcardio.SDCard)
assert err(sdcardio.SDCard, 5, 28) == "TypeError('spi must be of type SPI, not int',)"
assert sd.deinit() is None and sd.deinit() is None
dead = "ValueError('Object has been deinitialized and can no longer be used. Create a new object.',)"
for f, args in ((sd.count, ()), (sd.sync, ()), (sd.readblocks, (0, bytearray(512))), (sd.writeblocks, (0, bytes(512)))):
    assert err(f, *args) == dead, err(f, *args)
)py"),
              "");
    // Block 100 starts at byte 51200, where insert() had put 102, 103, 104, 105 (100 plus the
    // offset modulo 7). Finding 0 to 3 shows that the write reached the card's memory.
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 100 * 512, image.begin() + 100 * 512 + 4),
              (std::vector<uint8_t>{0, 1, 2, 3}));
}

// The collector's finaliser closes a card's open write stream; its waits allocate nothing, so
// the locked heap of a collection does not stop them.
TEST_F(SdCardPython, TheFinaliserClosesAnOpenStream) {
    insert(TW_SDCARD_SDHC, 2048);
    EXPECT_EQ(run(R"py(
import gc
sd = sdcardio.SDCard(spi, 28)
sd.writeblocks(10, bytes(1024))
sd = None
for i in range(3):
    gc.collect()
)py"),
              "");
    EXPECT_EQ(card.state, 0);  // back to taking commands: the stop token came
    // insert() filled blocks 10 and 11 with values from 10 to 17, so zeros can only come from the
    // script's write.
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 10 * 512, image.begin() + 12 * 512), std::vector<uint8_t>(1024, 0));
}

TEST_F(SdCardPython, EachKnobGivesItsError) {
    insert(TW_SDCARD_SDHC, 2048);
    card.knobs.no_card = true;
    EXPECT_EQ(run("sdcardio.SDCard(spi, 28)"), "OSError: no SD card");
    card.knobs.no_card = false;
    card.knobs.acmd41_busy = true;
    EXPECT_EQ(run("sdcardio.SDCard(spi, 28)"), "OSError: timeout waiting for v2 card");
    card.knobs.acmd41_busy = false;
    tw_sdcard_power_cycle(&card);
    EXPECT_EQ(run(R"py(
sd = sdcardio.SDCard(spi, 28, baudrate=4000000)
)py"),
              "");
    card.knobs.error_token = true;
    EXPECT_EQ(run("sd = sdcardio.SDCard(spi, 28); sd.readblocks(1, bytearray(512))"),
              "OSError: [Errno 5] Input/output error");
    card.knobs.error_token = false;
    card.knobs.reject_block = true;
    EXPECT_EQ(run("sd = sdcardio.SDCard(spi, 28); sd.writeblocks(1, bytearray(512))"),
              "OSError: [Errno 5] Input/output error");
    card.knobs.reject_block = false;
    // At 8 MHz a byte takes a microsecond, so this busy time would last about two seconds, beyond
    // the driver's wait.
    card.knobs.write_busy_bytes = 2000000;
    EXPECT_EQ(run("sd = sdcardio.SDCard(spi, 28); sd.writeblocks(1, bytearray(512))"),
              "OSError: [Errno 5] Input/output error");
    card.knobs.write_busy_bytes = 0;
    tw_sdcard_power_cycle(&card);
    card.knobs.stuck_cmd12 = true;
    // Two blocks are needed here: a multiple-block read ends with CMD12, while a single block is
    // read with CMD17 and would not meet the stuck stop.
    EXPECT_EQ(run("sd = sdcardio.SDCard(spi, 28); sd.readblocks(1, bytearray(1024))"),
              "OSError: [Errno 110] ETIMEDOUT");
}

// VfsFat on a card of each kind: files written from Python read back with mtools.
TEST_F(SdCardPython, FilesOnEachKindReadBackWithMtools) {
    for (tw_sdcard_kind kind : {TW_SDCARD_V1, TW_SDCARD_V2, TW_SDCARD_SDHC}) {
        // The old card leaves the bus before its file is closed and remade for the next kind.
        reset_driver();
        tw_sdcard_close(&card);
        insert_image(kind, 8192);
        EXPECT_EQ(run(R"py(
sd = sdcardio.SDCard(spi, 28)
vfs = storage.VfsFat(sd)
storage.mount(vfs, '/')
with open('/hello.txt', 'w') as f:
    f.write('hello from the card\n')
os.mkdir('/dir')
with open('/dir/big.bin', 'wb') as f:
    for i in range(40):
        f.write(bytes([i]) * 1000)
assert sorted(os.listdir('/')) == ['dir', 'hello.txt'], os.listdir('/')
assert os.stat('/dir/big.bin')[6] == 40000
storage.umount('/')
sd.deinit()
)py"),
                  "")
            << kind;
        tw_sdcard_close(&card);
        EXPECT_EQ(mtype("/hello.txt"), "hello from the card\n") << kind;
        std::string big;
        // Forty runs of 1000 equal bytes make the 40000 that os.stat reports. The values include 0
        // and the newline, so the comparison covers raw bytes.
        for (int i = 0; i < 40; ++i) {
            big += std::string(1000, static_cast<char>(i));
        }
        EXPECT_EQ(mtype("/dir/big.bin"), big) << kind;
        EXPECT_TRUE(fsck_clean()) << kind;
    }
}

// Only the card type itself is reached natively: a class made from it in Python is a device
// written in Python, whose own methods the file system calls, and the methods it inherits find
// the card inside its objects.
TEST_F(SdCardPython, ASubclassIsReachedThroughItsMethods) {
    insert_image(TW_SDCARD_SDHC, 8192);
    // The pair (0, 512) in reads is block 0 fetched through the Python override, which shows that
    // the file system did not go round it to the native driver.
    EXPECT_EQ(run(R"py(
class Logged(sdcardio.SDCard):
    reads = []
    def readblocks(self, n, buf):
        Logged.reads.append((n, len(buf)))
        return super().readblocks(n, buf)
sd = Logged(spi, 28)
assert sd.count() == 16384, sd.count()
storage.mount(storage.VfsFat(sd), '/')
with open('/sub.txt', 'w') as f:
    f.write('through Python')
storage.umount('/')
assert (0, 512) in Logged.reads, Logged.reads
)py"),
              "");
    tw_sdcard_close(&card);
    EXPECT_EQ(mtype("/sub.txt"), "through Python");
    EXPECT_TRUE(fsck_clean());
}

TEST_F(SdCardPython, AFailedWriteLeavesTheImageClean) {
    insert_image(TW_SDCARD_SDHC, 8192);
    EXPECT_EQ(run(R"py(
sd = sdcardio.SDCard(spi, 28)
storage.mount(storage.VfsFat(sd), '/')
with open('/first.txt', 'w') as f:
    f.write('kept')
os.sync()
)py"),
              "");
    // The first file was synced before this point; from here the card refuses data blocks, so the
    // second file's write fails.
    card.knobs.reject_block = true;
    EXPECT_EQ(run(R"py(
with open('/second.txt', 'w') as f:
    f.write('x' * 5000)
)py"),
              "OSError: [Errno 5] Input/output error");
    card.knobs.reject_block = false;
    // The volume is still mounted, so the check sees just what had reached the card when the write
    // failed.
    tw_sdcard_close(&card);
    EXPECT_TRUE(fsck_clean());
    EXPECT_EQ(mtype("/first.txt"), "kept");
}
