/*
 * Tests settings::TextFile and settings::IoError against real files in a fresh temporary folder:
 * how text is split into lines and integers, how Ctrl-Z ends text, how lines are written and
 * appended, and which IoError code each refused open raises. A TextFile is built in one of three
 * modes (Read, Append, Rewrite), and the open happens in the constructor, so an open error is
 * thrown there. Messages are compared as Japanese texts, the language the test environment sets
 * for every test.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "settings/errors.h"
#include "settings/text_file.h"
#include "support/temp_dir.h"

namespace {

using settings::IoError;
using settings::TextFile;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Returns the code of the IoError that `operation` throws, or 0 when it throws none; any other
// exception passes through and fails the test.
int io_code_of(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const IoError& e) {
        return e.code();
    }
    return 0;
}

// A CR ends a line and one LF right after it is skipped, while a lone LF stays inside the line.
// For "three\r\r\n", the first CR ends "three", and the second CR with its LF ends an empty line.
TEST(TextFile, LinesEndAtCrAndSkipOneLf) {
    TempDir dir;
    write_file(dir / "f", std::string("one\r\ntwo\nstill two\rthree\r\r\nfour"));
    TextFile file(dir / "f", TextFile::Mode::Read);
    EXPECT_EQ(file.read_line(), "one");
    file.read_line_end();
    EXPECT_EQ(file.read_line(), "two\nstill two");
    file.read_line_end();
    EXPECT_EQ(file.read_line(), "three");
    file.read_line_end();
    EXPECT_EQ(file.read_line(), "");  // the lone CR was a line end of its own
    file.read_line_end();
    EXPECT_EQ(file.read_line(), "four");
    file.read_line_end();
    EXPECT_EQ(file.read_line(), "");  // end of text is no error
    file.read_line_end();
    // Past the end of the text, an integer reads as 0.
    EXPECT_EQ(file.read_integer(), 0);
    file.close();
}

// Reading stops at the Ctrl-Z, so "tw" is the last line and nothing after it is seen.
TEST(TextFile, CtrlZEndsReadableText) {
    TempDir dir;
    write_file(dir / "f", std::string("one\r\ntw\x1Ao\r\n3\r\n"));
    TextFile file(dir / "f", TextFile::Mode::Read);
    file.read_line();
    file.read_line_end();
    EXPECT_EQ(file.read_line(), "tw");
    file.read_line_end();
    EXPECT_EQ(file.read_integer(), 0);
}

// read_integer skips the empty first line, the space and the tab, then stops at the space after 7.
// read_line_end then drops " days" with its line end. "$1F" is read as hex, so it is 31. Of the
// 33-byte number, only 32 bytes are taken (31 zeros and "1").
TEST(TextFile, IntegersSkipBlanksAndTakeAtMost32Bytes) {
    TempDir dir;
    const std::string long_number = std::string(31, '0') + "12";  // 33 bytes: "1" is read, "2" is left
    write_file(dir / "f", "\r\n \t7 days\r\n$1F\r\n" + long_number + "\r\n");
    TextFile file(dir / "f", TextFile::Mode::Read);
    EXPECT_EQ(file.read_integer(), 7);
    file.read_line_end();
    EXPECT_EQ(file.read_integer(), 31);
    EXPECT_EQ(file.read_integer(), 1);
    EXPECT_EQ(file.read_integer(), 2);
}

// The 7 is taken, but the "x" right after it makes the whole read fail with code 106.
TEST(TextFile, NonNumberIsIoError106) {
    TempDir dir;
    write_file(dir / "f", "7x\r\n");
    TextFile file(dir / "f", TextFile::Mode::Read);
    try {
        file.read_integer();
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), 106);
        EXPECT_STREQ(e.what(), "入力値が数値ではありません");
    }
}

#ifndef _WIN32
// Linux keeps the bytes as they are; Windows stores its code page's bytes.
TEST(TextFile, WritesBytesUnchangedWithCrLf) {
    // Rewrite empties the old content first. Each write_line adds CR LF, and an LF inside the text
    // is written as it is.
    TempDir dir;
    write_file(dir / "f", "old content that goes");
    TextFile file(dir / "f", TextFile::Mode::Rewrite);
    const std::string long_line(300, 'x');  // crosses the 128-byte buffer
    file.write_line("ﾌｧｲﾙ\nA");
    file.write_line(long_line);
    file.close();
    EXPECT_EQ(read_file(dir / "f"), "ﾌｧｲﾙ\nA\r\n" + long_line + "\r\n");
}
#endif

// Append cuts the file at the first Ctrl-Z among its last 128 bytes and writes from there. The
// second case's Ctrl-Z is 201 bytes from the end, beyond that window. A file with no line end at
// its end gets the new line directly after its last byte.
TEST(TextFile, AppendCutsAtFirstCtrlZAmongLast128Bytes) {
    TempDir dir;
    const std::string head(200, 'a');
    struct Case {
        std::string before, after;
    } cases[] = {
        {"line\r\n\x1A\x1Atail", "line\r\nnew\r\n"},
        {"\x1A" + head, "\x1A" + head + "new\r\n"},  // a Ctrl-Z further back stays
        {"", "new\r\n"},
        {"no end", "no endnew\r\n"},
    };
    for (const Case& c : cases) {
        write_file(dir / "log", c.before);
        TextFile file(dir / "log", TextFile::Mode::Append);
        file.write_line("new");
        file.close();
        EXPECT_EQ(read_file(dir / "log"), c.after);
    }
}

// A missing file gives 2, a missing folder on the path gives 3, and a folder or a read-only file
// gives 5. A refused Rewrite does not empty the file.
TEST(TextFile, OpenErrorsCarryTheirCodeAndMessage) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(io_code_of([&] { TextFile(dir / "missing", TextFile::Mode::Read); }), 2);
    EXPECT_EQ(io_code_of([&] { TextFile(dir / "missing", TextFile::Mode::Append); }), 2);
    EXPECT_EQ(io_code_of([&] { TextFile(dir / "no/such/folder", TextFile::Mode::Rewrite); }), 3);
    EXPECT_EQ(io_code_of([&] { TextFile(dir / "folder", TextFile::Mode::Rewrite); }), 5);
    EXPECT_EQ(io_code_of([&] { TextFile(dir / "folder", TextFile::Mode::Read); }), 5);
    write_file(dir / "read-only", "kept");
    std::filesystem::permissions(dir / "read-only", std::filesystem::perms::owner_read);
    EXPECT_EQ(io_code_of([&] { TextFile(dir / "read-only", TextFile::Mode::Append); }), 5);
    EXPECT_EQ(io_code_of([&] { TextFile(dir / "read-only", TextFile::Mode::Rewrite); }), 5);
    EXPECT_EQ(read_file(dir / "read-only"), "kept");
}

#ifndef _WIN32
// A file written anew is the program's own: another user's link swapped in
// at its name (a temporary's, between its making and its writing) is
// refused, and what it leads to stays as it was.
TEST(TextFile, RewriteNeverWritesThroughALink) {
    // The link is refused at open, so its target keeps its bytes.
    TempDir dir;
    write_file(dir / "victim", "someone else's");
    std::filesystem::create_symlink(dir / "victim", dir / "temporary");
    EXPECT_ANY_THROW(TextFile(dir / "temporary", TextFile::Mode::Rewrite));
    EXPECT_EQ(read_file(dir / "victim"), "someone else's");
}

// A FIFO would block the open until a writer came; a device could act.
TEST(TextFile, NonRegularFilesAreRefusedAtOnce) {
    // Every mode fails on the FIFO with 5 without waiting for a writer, and /dev/null is refused
    // the same way for Append.
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (const auto mode : {TextFile::Mode::Read, TextFile::Mode::Append, TextFile::Mode::Rewrite})
        EXPECT_EQ(io_code_of([&] { TextFile(dir / "fifo", mode); }), 5);
    EXPECT_EQ(io_code_of([&] { TextFile("/dev/null", TextFile::Mode::Append); }), 5);
}

#endif  // _WIN32

// While another platform::File holds the log for appending, Append and Rewrite fail with 32, but
// Read still opens.
TEST(TextFile, FileWrittenByAnotherInstanceIsCode32) {
    TempDir dir;
    write_file(dir / "log", "kept\r\n");
    platform::File other;
    ASSERT_EQ(other.open(dir / "log", platform::File::Mode::Append), 0);
    EXPECT_EQ(io_code_of([&] { TextFile(dir / "log", TextFile::Mode::Append); }), 32);
    EXPECT_EQ(io_code_of([&] { TextFile(dir / "log", TextFile::Mode::Rewrite); }), 32);
    other.close();
    EXPECT_EQ(read_file(dir / "log"), "kept\r\n");  // not emptied while held
    EXPECT_EQ(io_code_of([&] { TextFile(dir / "log", TextFile::Mode::Read); }), 0);
}

#ifndef _WIN32
// Each OS error maps to a code and a message. Several errors share 5. An error not in the table
// keeps its own number and gets the numbered I/O message.
TEST(IoError, CodesAndMessages) {
    const struct {
        int os_error;
        int code;
        const char* message;
    } rows[] = {
        {ENOENT, 2, "ﾌｧｲﾙが見つかりません"},
        {ENOTDIR, 3, "不正なﾌｧｲﾙ名です"},
        {EMFILE, 4, "ｵｰﾌﾟﾝしたﾌｧｲﾙが多すぎます"},
        {EACCES, 5, "ﾌｧｲﾙへのｱｸｾｽが拒否されました"},
        {EROFS, 5, "ﾌｧｲﾙへのｱｸｾｽが拒否されました"},
        {EISDIR, 5, "ﾌｧｲﾙへのｱｸｾｽが拒否されました"},
        {EWOULDBLOCK, 32, "I/O ｴﾗｰ (32)"},
        {ENOSPC, 112, "I/O ｴﾗｰ (112)"},
        {EIO, EIO, "I/O ｴﾗｰ (5)"},  // an unmapped error keeps its number, not the table's text
        {ENETUNREACH, ENETUNREACH, "I/O ｴﾗｰ (101)"},
    };
    for (const auto& row : rows) {
        const IoError e = IoError::from_os(row.os_error);
        EXPECT_EQ(e.code(), row.code) << row.os_error;
        EXPECT_STREQ(e.what(), row.message) << row.os_error;
    }
    // Codes 100 and 101 have fixed messages of their own, tested directly rather than through
    // from_os.
    EXPECT_STREQ(IoError(100).what(), "ﾌｧｲﾙの末尾以降を読み込みました");
    EXPECT_STREQ(IoError(101).what(), "ﾃﾞｨｽｸがいっぱいです");
}
#else
// The system's error numbers are the codes, one to one.
TEST(IoError, CodesAndMessages) {
    // On Windows, from_os keeps the system's error number as the code, and the message comes from
    // the same table.
    const struct {
        int os_error;
        const char* message;
    } rows[] = {
        {2, "ﾌｧｲﾙが見つかりません"},         // ERROR_FILE_NOT_FOUND
        {3, "不正なﾌｧｲﾙ名です"},             // ERROR_PATH_NOT_FOUND
        {4, "ｵｰﾌﾟﾝしたﾌｧｲﾙが多すぎます"},   // ERROR_TOO_MANY_OPEN_FILES
        {5, "ﾌｧｲﾙへのｱｸｾｽが拒否されました"},  // ERROR_ACCESS_DENIED
        {32, "I/O ｴﾗｰ (32)"},                // ERROR_SHARING_VIOLATION
        {112, "I/O ｴﾗｰ (112)"},              // ERROR_DISK_FULL
        {1392, "I/O ｴﾗｰ (1392)"},            // ERROR_FILE_CORRUPT
    };
    for (const auto& row : rows) {
        const IoError e = IoError::from_os(row.os_error);
        EXPECT_EQ(e.code(), row.os_error);
        EXPECT_STREQ(e.what(), row.message) << row.os_error;
    }
}
#endif

}  // namespace
