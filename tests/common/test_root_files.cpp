/*
 * Checks how board paths are placed under QV_ROOT, how bounded copies cut and terminate text, and
 * how files are replaced and moved. The string and path tests are tables of cases run in a loop
 * with no file touched. The SandboxTest cases give board paths such as "/etc/value" to the code
 * and then look at the outcome below the sandbox root, through root.real() or root.readFile().
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "qv_file.h"
#include "qv_root.h"
#include "qv_string.h"
#include "sandbox.h"
#include "small_file_system.h"

namespace {

// Changes QV_ROOT for one scope and puts the former state back at its end. The environment belongs
// to the whole process, so a value left behind would reach later tests.
class EnvRoot {
public:
    explicit EnvRoot(const char* value) {
        // The old value is copied before setenv() or unsetenv() runs, since either may invalidate
        // the pointer from getenv().
        if (const char* old = std::getenv("QV_ROOT")) saved_ = old, had_ = true;
        if (value) {
            ::setenv("QV_ROOT", value, 1);
        } else {
            ::unsetenv("QV_ROOT");
        }
    }
    ~EnvRoot() {
        if (had_) {
            ::setenv("QV_ROOT", saved_.c_str(), 1);
        } else {
            ::unsetenv("QV_ROOT");
        }
    }

private:
    std::string saved_;
    // Tells an unset variable from one set to "": saved_ is empty in both cases, but only the
    // first is unset again.
    bool had_ = false;
};

TEST(QvRoot, PlacesBoardPathsUnderTheRoot) {
    struct Case {
        const char* root;
        const char* board;
        const char* real;
    } cases[] = {
        {nullptr, "/var/run/corvexd.pid", "/var/run/corvexd.pid"},
        {"", "/var/run/corvexd.pid", "/var/run/corvexd.pid"},
        {"/tmp/r", "/var/run/corvexd.pid", "/tmp/r/var/run/corvexd.pid"},
        {"/tmp/r/", "/dev/shm/key", "/tmp/r/dev/shm/key"},
        {"/tmp/r", "/dev/null", "/dev/null"},
        {"/tmp/r", "relative/file", "relative/file"},
        {"/", "/etc/x", "/etc/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root ? c.root : "(unset)") + " " + c.board);
        // Lives for one turn of the loop. Since the expected path changes from case to case in one
        // process, qv_path() must follow the variable's current value.
        EnvRoot env(c.root);
        EXPECT_EQ(qv_path(c.board), c.real);
        // Unset, empty and "/" all mean no sandbox. The null test must come first because strlen()
        // cannot take null.
        EXPECT_EQ(qv_sandboxed(), c.root && std::strlen(c.root) > 0 && std::strcmp(c.root, "/") != 0);
    }
}

TEST(QvString, BoundedCopyAlwaysTerminates) {
    // The result is the full source length, not the copied one: "hello" with size 5 leaves "hell"
    // and returns 5, so a result not below size means the text was cut.
    struct Case {
        const char* src;
        size_t size;
        const char* expect;
        size_t result;
    } cases[] = {
        {"hello", 16, "hello", 5}, {"hello", 6, "hello", 5}, {"hello", 5, "hell", 5},
        {"hello", 1, "", 5},       {"", 4, "", 0},           {nullptr, 4, "", 0},
        {"\xc3\xa9t\xc3\xa9", 8, "\xc3\xa9t\xc3\xa9", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src ? c.src : "(null)");
        char buffer[32];
        // The filler makes a missing terminator or a stray byte visible. The buffer is larger than
        // the biggest size, so buffer[c.size] stays inside it.
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(qv_strlcpy(buffer, c.src, c.size), c.result);
        EXPECT_STREQ(buffer, c.expect);
        EXPECT_EQ(buffer[c.size], 'X') << "wrote past the buffer";
    }
    char small[4];
    EXPECT_TRUE(qv_copy_field(small, "abc"));
    // Four characters and a terminator need five bytes, one more than the array has.
    EXPECT_FALSE(qv_copy_field(small, "abcd"));
    EXPECT_STREQ(small, "abc");
}

TEST(QvString, Utf8CopyNeverSplitsACharacter) {
    // "é" is 2 bytes, "€" 3, "😀" 4.
    struct Case {
        const char* src;
        // Counts the terminator: size 4 leaves three bytes for text, which would be 'a', 'b' and
        // half of é, so only "ab" is kept.
        size_t size;
        const char* expect;
    } cases[] = {
        {"ab\xc3\xa9", 4, "ab"},                 // é would need bytes 3 and 4
        {"ab\xc3\xa9", 5, "ab\xc3\xa9"},         // fits whole
        {"a\xe2\x82\xac", 3, "a"},               // € cut after its second byte
        {"a\xe2\x82\xac", 4, "a"},               // € cut after its first byte
        {"a\xe2\x82\xac!", 5, "a\xe2\x82\xac"},  // cut after a whole €
        {"\xf0\x9f\x98\x80x", 4, ""},            // only part of the emoji fits
        {"abcdef", 4, "abc"},                    // plain text as qv_strlcpy
        {nullptr, 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        // Even a cut copy returns the source length in bytes, here 4 for the first case though 2
        // were copied.
        EXPECT_EQ(qv_strlcpy_utf8(buffer, c.src, c.size), c.src ? std::strlen(c.src) : 0u);
        EXPECT_STREQ(buffer, c.expect);
        EXPECT_EQ(buffer[c.size], 'X') << "wrote past the buffer";
    }
    // A text already ending in a cut character loses it.
    EXPECT_EQ(qv_utf8_whole("ab\xe2\x82", 4), 2u);
    EXPECT_EQ(qv_utf8_whole("ab\xe2\x82\xac", 5), 5u);
}

TEST(QvString, FieldTextStopsAtWidthOrTerminator) {
    // Eight letters fill the array and leave no terminator, so the reader must stop at the width.
    const char unterminated[8] = {'S', 'i', 'm', 'u', 'l', 'a', 't', 'e'};
    EXPECT_EQ(qv_field_text(unterminated), "Simulate");
    const char terminated[8] = "s.41";
    EXPECT_EQ(qv_field_text(terminated), "s.41");
    EXPECT_EQ(qv_field_text(nullptr, 8), "");
}

TEST_F(SandboxTest, ReplaceFileWritesWholeContentAndMode) {
    ASSERT_EQ(qv_replace_file("/etc/value", "first"), 0);
    EXPECT_EQ(root.readFile("/etc/value"), "first");
    ASSERT_EQ(qv_replace_file("/etc/value", "second, longer", 0600), 0);
    EXPECT_EQ(root.readFile("/etc/value"), "second, longer");
    struct stat st;
    ASSERT_EQ(::stat(root.real("/etc/value").c_str(), &st), 0);
    // The file already exists from the first call, so this mode has to come from the second call's
    // argument.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside the target.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(root.real("/etc"))) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// Across file systems the move copies: a link standing at the target's name is replaced,
// never written through, and the file it names keeps its content.
TEST_F(SandboxTest, MoveAcrossFileSystemsReplacesALinkAtTheTarget) {
    std::filesystem::create_directories(root.real("/tmp"));
    // Mounted over the sandbox's /tmp so that source and target lie on different file systems,
    // where rename() cannot do the move. The link is made after this, as a mount hides what the
    // folder held before.
    SmallFileSystem tmp(root.real("/tmp"), 1 << 20);
    ASSERT_TRUE(tmp.mounted()) << tmp.error();
    root.writeFile("/etc/victim", "precious\n");
    root.writeFile("/mnt/upload", "moved\n");
    ASSERT_EQ(::symlink(root.real("/etc/victim").c_str(), root.real("/tmp/target").c_str()), 0);
    EXPECT_TRUE(qv_move_real_file(root.real("/mnt/upload"), root.real("/tmp/target")));
    EXPECT_EQ(root.readFile("/etc/victim"), "precious\n");
    EXPECT_FALSE(std::filesystem::is_symlink(root.real("/tmp/target")));
    EXPECT_EQ(root.readFile("/tmp/target"), "moved\n");
    EXPECT_FALSE(root.exists("/mnt/upload"));
}

TEST_F(SandboxTest, ReplaceFileFailureLeavesNoTrace) {
    EXPECT_NE(qv_replace_file("/etc/missing/value", "new"), 0);
    // A folder in the target's place cannot be replaced: the temporary file goes too.
    std::filesystem::create_directories(root.real("/etc/folder"));
    EXPECT_NE(qv_replace_file("/etc/folder", "new"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(root.real("/etc/folder")));
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(root.real("/etc"))) {
        (void)e;
        ++entries;
    }
    // The one entry is "folder" itself; a "missing" folder made by the first call would count too.
    EXPECT_EQ(entries, 1);
}

// A test writing a stand-in over a program linked from the host must not reach the host.
TEST_F(SandboxTest, WritingOverALinkedProgramLeavesItsTargetAlone) {
    // Lies beside the root, not in it, so the test removes it itself at the end.
    const std::string outside = root.path() + "-host-program";
    {
        std::ofstream(outside) << "host\n";
    }
    root.linkProgram("/bin/tool", outside);
    root.writeFile("/bin/tool", "stand-in\n");
    EXPECT_FALSE(std::filesystem::is_symlink(root.real("/bin/tool")));
    EXPECT_EQ(root.readFile("/bin/tool"), "stand-in\n");
    std::ifstream in(outside);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "host");
    std::filesystem::remove(outside);
}

}  // namespace
