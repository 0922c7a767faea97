/*
 * Tests RuntimeDirectory::resolve with a fresh temporary root as the fallback parent, so the
 * fallback lands at <root>/orbiselapp-<uid> rather than under /tmp. Each test sets XDG_RUNTIME_DIR
 * itself; SetUp saves the caller's value, and TearDown restores it and removes the root.
 */
#include "orbisel/RuntimeDirectory.h"
#include "orbisel/testing/HostileDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using orbisel::RuntimeDirectory;
using namespace orbisel::testing;

namespace {

class RuntimeDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rundir-test-XXXXXX";
        root = ::mkdtemp(pattern);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved = old;
    }
    void TearDown() override {
        if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(root);
    }
    // Mirrors the naming that resolve uses for its fallback.
    std::string fallback() const { return root + "/orbiselapp-" + std::to_string(::getuid()); }
    RuntimeDirectory resolve(RuntimeDirectory::Mode mode = RuntimeDirectory::Mode::CreateIfMissing) const {
        return RuntimeDirectory::resolve(mode, root);
    }

    std::string root;
    std::optional<std::string> saved;
};

TEST_F(RuntimeDirectoryTest, UsesXdgRuntimeDirWhenOnlyTheUserCanWriteIt) {
    // Only group and other write bits disqualify XDG_RUNTIME_DIR, so 0755 passes just as 0700
    // does.
    for (const mode_t mode : {mode_t{0700}, mode_t{0755}}) {  // readable by others is no risk: they are refused at connect
        SCOPED_TRACE(mode);
        ::chmod(root.c_str(), mode);
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        const auto dir = resolve();
        ASSERT_TRUE(dir.ok()) << dir.error;
        EXPECT_EQ(dir.path, root);
        EXPECT_EQ(dir.notice, "");
    }
}

TEST_F(RuntimeDirectoryTest, FallsBackAndCreatesPrivateDirectory) {
    const std::string file = root + "/a-file";
    ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
    const std::string groupWritable = root + "/group-writable";
    // mkdir's mode is reduced by the umask, so the chmod after it sets the group write bit.
    ASSERT_EQ(::mkdir(groupWritable.c_str(), 0700), 0);
    ::chmod(groupWritable.c_str(), 0770);
    struct Case {
        std::string xdg;
        std::string notice;  // empty: unset or empty is no cause for a notice
    };
    // An empty value counts as unset and gives no notice; a missing path fails lstat, whose notice
    // begins "cannot be used".
    const Case cases[] = {
        {"", ""},
        {"relative/dir", "is not an absolute path"},
        {"/nonexistent/dir/for/test", "cannot be used"},
        {file, "is not a directory"},
        {groupWritable, "is writable by other users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg);
        ::setenv("XDG_RUNTIME_DIR", c.xdg.c_str(), 1);
        // The first case creates the fallback; later cases find it already there, which mkdir's
        // EEXIST allows.
        const auto dir = resolve();
        ASSERT_TRUE(dir.ok()) << dir.error;
        EXPECT_EQ(dir.path, fallback());
        struct stat st {};
        ASSERT_EQ(::stat(dir.path.c_str(), &st), 0);
        // The created fallback must be closed to group and others entirely.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        if (c.notice.empty()) {
            EXPECT_EQ(dir.notice, "");
        } else {
            EXPECT_NE(dir.notice.find(c.notice), std::string::npos) << dir.notice;
            EXPECT_NE(dir.notice.find("using " + fallback() + " instead"), std::string::npos) << dir.notice;
        }
    }
}

TEST_F(RuntimeDirectoryTest, MustExistDoesNotCreate) {
    ::unsetenv("XDG_RUNTIME_DIR");
    // MustExist skips mkdir, so lstat fails with "does not exist" and nothing is created.
    const auto dir = resolve(RuntimeDirectory::Mode::MustExist);
    EXPECT_FALSE(dir.ok());
    EXPECT_FALSE(fs::exists(fallback()));
}

// The fallback is checked against all 077 bits, and since these include read bits, the message
// says open rather than writable.
TEST_F(RuntimeDirectoryTest, RefusesUnsafeFallback) {
    ::unsetenv("XDG_RUNTIME_DIR");
    // Open to others.
    ASSERT_EQ(::mkdir(fallback().c_str(), 0777), 0);
    ::chmod(fallback().c_str(), 0777);
    auto dir = resolve();
    EXPECT_FALSE(dir.ok());
    EXPECT_NE(dir.error.find("open to other users"), std::string::npos) << dir.error;

    // A symlink to a private directory is still refused.
    fs::remove(fallback());
    const std::string target = root + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    // lstat sees the link itself, so even a private target is refused.
    fs::create_directory_symlink(target, fallback());
    dir = resolve();
    EXPECT_FALSE(dir.ok());
    EXPECT_NE(dir.error.find("symbolic link"), std::string::npos) << dir.error;
}

// An XDG_RUNTIME_DIR that another user could write to, or that is not the user's own, is
// passed over for the private fallback, with a notice saying why.
class UnsafeXdgRuntimeDirTest : public RuntimeDirectoryTest, public ::testing::WithParamInterface<HostileCase> {};

// The first resolve creates the fallback; the MustExist resolve that follows must find the same
// directory, since XDG_RUNTIME_DIR is still passed over.
TEST_P(UnsafeXdgRuntimeDirTest, IsPassedOverForThePrivateFallback) {
    const std::string xdg = root + "/xdg";
    std::string why;
    if (!makeHostileDirectory(xdg, GetParam().kind, why)) GTEST_SKIP() << why;
    ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    const auto dir = resolve();
    ASSERT_TRUE(dir.ok()) << dir.error;
    EXPECT_EQ(dir.path, fallback());
    EXPECT_NE(dir.notice.find("XDG_RUNTIME_DIR (" + xdg + ")"), std::string::npos) << dir.notice;

    // Clients look in the same place.
    const auto client = resolve(RuntimeDirectory::Mode::MustExist);
    EXPECT_EQ(client.path, fallback()) << client.error;
}

// Each test instance takes its name from the case's name field.
INSTANTIATE_TEST_SUITE_P(Hostile, UnsafeXdgRuntimeDirTest, ::testing::ValuesIn(hostileDirectoryCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
