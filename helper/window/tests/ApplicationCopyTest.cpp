/*
 * Tests copyApplicationFolder against a scratch tree laid out like an unpacked helper: an
 * executable, a library reached through a relative symlink, and a read-only translations folder.
 * The fixture builds that tree under a temporary directory next to an empty install folder. Each
 * test then checks the install folder's entries, modes and file contents. The step that moves an
 * existing copy to the trash is either a callback the test supplies or, when the argument is left
 * out, the freedesktop trash under an XDG_DATA_HOME the test redirects.
 */
#include "ApplicationCopy.h"

#include "orbisel/testing/Files.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orbisel;
namespace fs = std::filesystem;
using orbisel::testing::readFile;

namespace {

class ApplicationCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        root = scratch.path().toStdString();
        source = root / "Downloads" / "OrbiselHelper";
        install = root / "opt";
        target = install / "OrbiselHelper";
        fs::create_directories(source / "lib");
        fs::create_directories(source / "translations");
        fs::create_directories(install);
        writeFile(source / "OrbiselHelper", "#!/bin/sh\n");
        // Distinct modes on the executable, the .qm file, the translations folder and the root let
        // the first test check that each one is kept.
        fs::permissions(source / "OrbiselHelper", fs::perms(0755));
        writeFile(source / "lib" / "libOrbiselHelperWindow.so.1", "module");
        fs::create_symlink("libOrbiselHelperWindow.so.1", source / "lib" / "libOrbiselHelperWindow.so");
        writeFile(source / "translations" / "orbisel_helper_de.qm", "texts");
        fs::permissions(source / "translations" / "orbisel_helper_de.qm", fs::perms(0444));
        // Set only after its file is written, because nothing can be created inside a 0555 folder.
        fs::permissions(source / "translations", fs::perms(0555));
        fs::permissions(source, fs::perms(0750));
    }
    void TearDown() override {
        // Read-only folders would stop QTemporaryDir from cleaning up.
        for (const auto& dir : {source / "translations", target / "translations"})
            if (fs::exists(dir)) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    }
    static void writeFile(const fs::path& path, const std::string& text) { orbisel::testing::writeFile(path.string(), text); }
    // Sorted so comparisons do not depend on directory iteration order.
    std::vector<std::string> installEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(install)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // symlink_status reads an entry's own mode without following a symlink.
    static fs::perms mode(const fs::path& p) { return fs::symlink_status(p).permissions(); }

    QTemporaryDir scratch;
    fs::path root, source, install, target;
};

TEST_F(ApplicationCopyTest, CopiesTheWholeFolderWithLinksAndPermissions) {
    // The target does not exist yet, so any call to the trash callback fails the test.
    const auto failure = copyApplicationFolder(source, target, [](const fs::path&, std::string&) {
        ADD_FAILURE() << "nothing to trash";
        return false;
    });
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(installEntries(), std::vector<std::string>{"OrbiselHelper"}) << "no temporary copy left";
    EXPECT_EQ(mode(target), fs::perms(0750));
    EXPECT_EQ(mode(target / "OrbiselHelper"), fs::perms(0755));
    EXPECT_EQ(mode(target / "translations"), fs::perms(0555));
    EXPECT_EQ(mode(target / "translations" / "orbisel_helper_de.qm"), fs::perms(0444));
    EXPECT_EQ(readFile((target / "translations" / "orbisel_helper_de.qm").string()), "texts");
    ASSERT_TRUE(fs::is_symlink(target / "lib" / "libOrbiselHelperWindow.so"));
    // The link stays relative as in the source, so it resolves inside the copy and not back into
    // Downloads.
    EXPECT_EQ(fs::read_symlink(target / "lib" / "libOrbiselHelperWindow.so"), "libOrbiselHelperWindow.so.1");
    EXPECT_TRUE(fs::exists(source / "OrbiselHelper")) << "copied, not moved";
}

TEST_F(ApplicationCopyTest, AnExistingCopyGoesToTheTrashFirst) {
    fs::create_directories(target);
    writeFile(target / "old", "previous version");
    // The real freedesktop trash, in a data folder of the test's own.
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    const fs::path dataHome = root / "data";
    fs::create_directories(dataHome);
    // The trash then lands under root/data. The previous value is restored straight after the call
    // so later tests see the original environment, and a null saved value means the variable was
    // unset.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome.string()));
    const auto failure = copyApplicationFolder(source, target);
    if (savedDataHome.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", savedDataHome);

    ASSERT_FALSE(failure) << *failure;
    EXPECT_FALSE(fs::exists(target / "old"));
    EXPECT_TRUE(fs::exists(target / "OrbiselHelper"));
    // The old folder keeps its name inside Trash/files, and Trash/info gets the matching
    // .trashinfo entry.
    EXPECT_EQ(readFile((dataHome / "Trash" / "files" / "OrbiselHelper" / "old").string()), "previous version");
    EXPECT_TRUE(fs::exists(dataHome / "Trash" / "info" / "OrbiselHelper.trashinfo"));
}

TEST_F(ApplicationCopyTest, FailuresLeaveNothingBehindAndSayWhy) {
    const auto refuse = [](const fs::path& path, std::string& error) {
        error = path.string() + ": no trash on this volume";
        return false;
    };
    // Trash refused: nothing is copied, the old copy stays.
    fs::create_directories(target);
    writeFile(target / "old", "previous version");
    auto failure = copyApplicationFolder(source, target, refuse);
    ASSERT_TRUE(failure);
    // The callback's error text comes back unchanged as the failure.
    EXPECT_EQ(*failure, target.string() + ": no trash on this volume");
    EXPECT_EQ(readFile((target / "old").string()), "previous version");
    EXPECT_EQ(installEntries(), std::vector<std::string>{"OrbiselHelper"});
    fs::remove_all(target);

    // Something that cannot be copied part way through: the partial copy goes.
    ASSERT_EQ(::mkfifo((source / "lib" / "pipe").c_str(), 0600), 0);
    failure = copyApplicationFolder(source, target, refuse);
    ASSERT_TRUE(failure);
    // The failure names the path that could not be copied, followed by ": ".
    EXPECT_NE(failure->find((source / "lib" / "pipe").string() + ": "), std::string::npos) << *failure;
    EXPECT_TRUE(installEntries().empty()) << "no partial copy left";
    fs::remove(source / "lib" / "pipe");

    // No folder to copy into.
    failure = copyApplicationFolder(source, root / "missing" / "OrbiselHelper", refuse);
    ASSERT_TRUE(failure);
    // rfind at position 0 checks that the message begins with the missing parent folder.
    EXPECT_EQ(failure->rfind((root / "missing").string() + ": ", 0), 0u) << *failure;
    // The missing parent folder is not created.
    EXPECT_FALSE(fs::exists(root / "missing"));

    // The target is the source under another name: never trashed.
    fs::create_directory_symlink(source, target);
    failure = copyApplicationFolder(source, target, [](const fs::path&, std::string&) {
        ADD_FAILURE() << "the running copy must not be trashed";
        return false;
    });
    ASSERT_TRUE(failure);
    // The call fails and the source is still there.
    EXPECT_TRUE(fs::exists(source / "OrbiselHelper"));
}

}  // namespace
