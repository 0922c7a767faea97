#include "orbisel/RuntimeDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using orbisel::RuntimeDirectory;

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
    std::string fallback() const { return root + "/orbiselapp-" + std::to_string(::getuid()); }

    std::string root;
    std::optional<std::string> saved;
};

TEST_F(RuntimeDirectoryTest, UsesXdgRuntimeDirWhenUsable) {
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    const auto dir = RuntimeDirectory::resolve(RuntimeDirectory::Mode::CreateIfMissing, root);
    ASSERT_TRUE(dir.ok()) << dir.error;
    EXPECT_EQ(dir.path, root);
}

TEST_F(RuntimeDirectoryTest, FallsBackAndCreatesPrivateDirectory) {
    for (const char* xdg : {"", "relative/dir", "/nonexistent/dir/for/test"}) {
        SCOPED_TRACE(xdg);
        ::setenv("XDG_RUNTIME_DIR", xdg, 1);
        const auto dir = RuntimeDirectory::resolve(RuntimeDirectory::Mode::CreateIfMissing, root);
        ASSERT_TRUE(dir.ok()) << dir.error;
        EXPECT_EQ(dir.path, fallback());
        struct stat st {};
        ASSERT_EQ(::stat(dir.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(RuntimeDirectoryTest, MustExistDoesNotCreate) {
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto dir = RuntimeDirectory::resolve(RuntimeDirectory::Mode::MustExist, root);
    EXPECT_FALSE(dir.ok());
    EXPECT_FALSE(fs::exists(fallback()));
}

TEST_F(RuntimeDirectoryTest, RefusesUnsafeFallback) {
    ::unsetenv("XDG_RUNTIME_DIR");
    // Open to others.
    ASSERT_EQ(::mkdir(fallback().c_str(), 0777), 0);
    ::chmod(fallback().c_str(), 0777);
    auto dir = RuntimeDirectory::resolve(RuntimeDirectory::Mode::CreateIfMissing, root);
    EXPECT_FALSE(dir.ok());
    EXPECT_NE(dir.error.find("open to other users"), std::string::npos) << dir.error;

    // A symlink to a private directory is still refused.
    fs::remove(fallback());
    const std::string target = root + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    fs::create_directory_symlink(target, fallback());
    dir = RuntimeDirectory::resolve(RuntimeDirectory::Mode::CreateIfMissing, root);
    EXPECT_FALSE(dir.ok());
    EXPECT_NE(dir.error.find("symbolic link"), std::string::npos) << dir.error;
}

}  // namespace
