/*
 * Drives the byte reader over memory and over files, and then a lexer fed from a file. A test sets
 * up a ko_reader_t, pulls bytes through its readbyte pointer and finishes with close, passing
 * r.data each time. Release of resources is judged from outside, by heap use before and after
 * close and by the number of open descriptors.
 */
#include "frontend_fixture.h"
#include "ports/hosted/hosted.h"

#include <cstdio>
#include <dirent.h>
#include <unistd.h>

using Reader = FrontendTest;

// Does not stop at the end marker, so asking for more bytes than the text holds shows that the
// marker repeats.
static std::vector<ko_uint_t> read_n(ko_reader_t &r, size_t n) {
    std::vector<ko_uint_t> out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(r.readbyte(r.data));
    }
    return out;
}

TEST_F(Reader, MemoryReaderDeliversBytesThenEndForever) {
    ko_reader_t r;
    ko_reader_new_mem(&r, reinterpret_cast<const uint8_t *>(""), 0, 0);
    EXPECT_EQ(read_n(r, 3), (std::vector<ko_uint_t>{KO_READER_EOF, KO_READER_EOF, KO_READER_EOF}));
    r.close(r.data);

    // 0x00 and 0xff are the values most easily confused with an end marker; they must arrive as 0
    // and 255, distinct from KO_READER_EOF.
    const uint8_t bytes[] = {0x00, 0xff, 'a'};
    ko_reader_new_mem(&r, bytes, sizeof bytes, SIZE_MAX);
    EXPECT_EQ(read_n(r, 5), (std::vector<ko_uint_t>{0, 255, 'a', KO_READER_EOF, KO_READER_EOF}));
    r.close(r.data);
    EXPECT_EQ(bytes[1], 0xff);  // a text that is not the reader's stays untouched
}

TEST_F(Reader, MemoryReaderFreesOnlyTextItOwns) {
    gc_info_t before, after;
    uint8_t *owned = static_cast<uint8_t *>(m_malloc(64));
    std::memcpy(owned, "pass", 4);
    ko_reader_t r;
    // Text length and allocation size are separate arguments: 4 bytes can be read, but close gives
    // back all 64.
    ko_reader_new_mem(&r, owned, 4, 64);
    gc_info(&before);
    r.close(r.data);
    gc_info(&after);
    EXPECT_EQ(before.used - after.used, 64u + 16u);  // the text and the state record

    // Same allocation, but with 0 as the owned size: only the 16-byte record goes, and the text
    // stays allocated.
    uint8_t *kept = static_cast<uint8_t *>(m_malloc(64));
    ko_reader_new_mem(&r, kept, 4, 0);
    gc_info(&before);
    r.close(r.data);
    gc_info(&after);
    EXPECT_EQ(before.used - after.used, 16u);
}

class TempFile {
public:
    explicit TempFile(const std::string &content) {
        // mkstemp writes the chosen name over the X's, so this must be a writable array, copied to
        // path_ only afterwards.
        char name[] = "/tmp/tw_reader_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
        path_ = name;
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

TEST_F(Reader, FileReaderReadsAcrossChunks) {
    host_vfs_mount();
    // Sizes around the 25-byte chunk: empty, exact, one over, several chunks.
    for (size_t size : {0u, 1u, 25u, 26u, 50u, 77u}) {
        std::string content;
        for (size_t i = 0; i < size; ++i) {
            // 37 is odd, so the values do not repeat within 256 positions, and a byte delivered
            // from the wrong chunk or offset shows up as a mismatch.
            content.push_back(static_cast<char>((i * 37) & 0xff));
        }
        TempFile f(content);
        ko_reader_t r;
        ko_obj_t exc = catch_raise([&] { ko_reader_new_file(&r, qstr_from_str(f.path().c_str())); });
        ASSERT_EQ(exc, KO_OBJ_NULL);
        std::vector<ko_uint_t> got = read_n(r, size + 3);
        for (size_t i = 0; i < size; ++i) {
            // The cast matters where char is signed: byte 6 is 6 * 37 = 222, which would otherwise
            // compare as a negative number.
            ASSERT_EQ(got[i], static_cast<uint8_t>(content[i])) << size << " at " << i;
        }
        for (size_t i = size; i < size + 3; ++i) {
            EXPECT_EQ(got[i], KO_READER_EOF) << size;
        }
        r.close(r.data);
    }
}

TEST_F(Reader, FileLexerAndMissingFile) {
    host_vfs_mount();
    // \r\n must count as one newline, and the last line has no line ending, yet a NEWLINE token is
    // still expected after y.
    TempFile f("x = 1\r\ny");
    std::vector<int> kinds;
    ko_obj_t exc = catch_raise([&] {
        ko_lexer_t *lex = ko_lexer_new_from_file(qstr_from_str(f.path().c_str()));
        EXPECT_STREQ(qstr_str(lex->source_name), f.path().c_str());
        while (lex->tok_kind != KO_TOKEN_END) {
            kinds.push_back(lex->tok_kind);
            ko_lexer_to_next(lex);
        }
        ko_lexer_free(lex);
    });
    EXPECT_EQ(exc, KO_OBJ_NULL);
    EXPECT_EQ(kinds, (std::vector<int>{KO_TOKEN_NAME, KO_TOKEN_DEL_EQUAL, KO_TOKEN_INTEGER, KO_TOKEN_NEWLINE,
                                       KO_TOKEN_NAME, KO_TOKEN_NEWLINE}));

    exc = catch_raise([] { ko_lexer_new_from_file(qstr_from_str("/nonexistent/dir/code.py")); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_OSError);
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so only the
// difference between two calls has a meaning.
static int open_fds(void) {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) {
        ++n;
    }
    closedir(d);
    return n;
}

// A lexer that cannot be made from a file (its first token raises) still closes the file.
TEST_F(Reader, FileIsClosedWhenTheLexerCannotBeMade) {
    host_vfs_mount();
    TempFile f("'\\N{DASH}'\n");
    // Counted after TempFile has closed its own descriptor, so a higher count later can only come
    // from the lexer's attempt.
    int before = open_fds();
    ko_obj_t exc = catch_raise([&] { ko_lexer_new_from_file(qstr_from_str(f.path().c_str())); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_NotImplementedError);
    EXPECT_EQ(open_fds(), before);
}
