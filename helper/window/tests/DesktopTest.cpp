// The main application's lookup and launch, and links, through the desktop's own rules,
// against XDG folders that belong to this test: set in main() before GIO reads them.
#include "Desktop.h"
#include "DesktopLinks.h"
#include "HelperWindowModel.h"

#include "orbisel/testing/Eventually.h"
#include "orbisel/testing/Files.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace orbisel;
using orbisel::testing::eventually;
using orbisel::testing::readFile;
using orbisel::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Root of every XDG folder the tests use; main sets it once before any test runs.
fs::path scratch;
fs::path userApps() { return scratch / "home" / "applications"; }
fs::path systemApps() { return scratch / "system" / "applications"; }
// Each entry's program writes into scratch/<text>.marker, so a test can tell which entry ran and
// what it received.
fs::path marker(const std::string& name) { return scratch / (name + ".marker"); }

// A desktop entry whose program writes `text` (and the arguments it got) to a marker file.
void installEntry(const fs::path& folder, const std::string& id, const std::string& text, const std::string& extra = "") {
    // %u becomes the opened URL, or nothing, and sh receives it as $1, so the marker holds the
    // name followed by any URL. The backslashes are doubled for the entry file's two levels of
    // unescaping, so the shell sees a plain $1.
    writeFile((folder / id).string(),
              "[Desktop Entry]\nType=Application\nName=" + text + "\nExec=/bin/sh -c \"echo " + text + " \\\\$1 > " +
                  marker(text).string() + "\" sh %u\n" + extra);
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Emptied, not removed: GIO watches these folders.
        for (const auto& dir : {userApps(), systemApps()})
            for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        // Drops the handler defaults written by an earlier test.
        fs::remove(scratch / "config" / "mimeapps.list");
        // Old markers are cleared so each eventually() check waits for this test's launch, not an
        // earlier one.
        for (const auto& e : fs::directory_iterator(scratch))
            if (e.path().extension() == ".marker") fs::remove(e.path());
    }
};

TEST_F(DesktopTest, MainApplicationIsFoundUserFirstAndLaunchedByItsEntry) {
    // With no entry, the lookup fails, and the launch fails too and fills `error`.
    EXPECT_FALSE(desktop::applicationInstalled(kMainApplicationDesktopId));
    std::string error;
    EXPECT_FALSE(desktop::launchApplication(kMainApplicationDesktopId, error));
    EXPECT_FALSE(error.empty());

    // Looks the entry up again on every call, so eventually() can see it change.
    const auto entryFile = [] { return fs::path(desktop::applicationEntryFile(kMainApplicationDesktopId)); };
    installEntry(systemApps(), kMainApplicationDesktopId, "system");
    ASSERT_TRUE(eventually([&] { return entryFile() == systemApps() / kMainApplicationDesktopId; }))
        << "a newly installed entry is found on a later lookup";
    installEntry(userApps(), kMainApplicationDesktopId, "user");
    ASSERT_TRUE(eventually([&] { return entryFile() == userApps() / kMainApplicationDesktopId; }))
        << "the user's entry comes before the system's";
    ASSERT_TRUE(desktop::launchApplication(kMainApplicationDesktopId, error)) << error;
    ASSERT_TRUE(eventually([] { return !readFile(marker("user").string()).empty(); }));
    EXPECT_EQ(readFile(marker("user").string()), "user\n") << "no file or URL argument";

    // With both entries gone the application must count as absent again.
    fs::remove(userApps() / kMainApplicationDesktopId);
    fs::remove(systemApps() / kMainApplicationDesktopId);
    EXPECT_TRUE(eventually([] { return !desktop::applicationInstalled(kMainApplicationDesktopId); }));
}

TEST_F(DesktopTest, AnEntryWhoseProgramIsMissingDoesNotCount) {
    // TryExec names a program that does not exist, so this entry must not count as installed.
    installEntry(userApps(), kMainApplicationDesktopId, "ghost", "TryExec=/nonexistent/orbisel\n");
    installEntry(userApps(), "other.desktop", "other");
    // The other entry is written after the ghost, so once it is found the lookup has also seen the
    // ghost before the check below.
    ASSERT_TRUE(eventually([] { return desktop::applicationInstalled("other.desktop"); }));
    EXPECT_FALSE(desktop::applicationInstalled(kMainApplicationDesktopId));
}

TEST_F(DesktopTest, WindowOpensLinksWithTheUsersHandlers) {
    // Handlers for both schemes the window opens.
    installEntry(userApps(), "fake-store.desktop", "store", "MimeType=x-scheme-handler/appstream;\n");
    installEntry(userApps(), "fake-browser.desktop", "browser", "MimeType=x-scheme-handler/https;\n");
    // mimeapps.list in XDG_CONFIG_HOME makes these two entries the defaults for the appstream and
    // https schemes.
    writeFile((scratch / "config" / "mimeapps.list").string(),
              "[Default Applications]\nx-scheme-handler/appstream=fake-store.desktop\n"
              "x-scheme-handler/https=fake-browser.desktop\n");
    // Waits until the desktop lookup sees the new entries before the model opens any link.
    ASSERT_TRUE(eventually([] { return desktop::applicationInstalled("fake-browser.desktop"); }));

    HelperWindowModel model({}, SetupEnvironment::desktop());
    model.openDeviceSupport();
    model.learnMore();
    EXPECT_TRUE(eventually([] { return !readFile(marker("store").string()).empty(); }));
    EXPECT_TRUE(eventually([] { return !readFile(marker("browser").string()).empty(); }));
    // The store handler receives an appstream URL naming the device support component.
    EXPECT_EQ(readFile(marker("store").string()), std::string("store appstream://") + kDeviceSupportComponentId + "\n");
    EXPECT_EQ(readFile(marker("browser").string()), "browser https://orbisel.app/iphone-duo-screen-recording\n");
}

TEST_F(DesktopTest, WindowShowsAndPressesTheOpenButtonOnlyWithTheEntry) {
    HelperWindowModel model(WindowServices{}, SetupEnvironment::desktop());
    // The open button's text is empty while no main application entry exists.
    EXPECT_TRUE(model.content().openOrbisel.isEmpty());
    installEntry(userApps(), kMainApplicationDesktopId, "orbisel");
    // The model notices the new entry and fills in the button text without being rebuilt.
    ASSERT_TRUE(eventually([&] { return !model.content().openOrbisel.isEmpty(); }));
    model.openMainApplication();
    // Launched with no URL, so the marker holds only the name.
    EXPECT_TRUE(eventually([] { return readFile(marker("orbisel").string()) == "orbisel\n"; }));
}

}  // namespace

// Every XDG variable points into the scratch folder before RUN_ALL_TESTS, so the desktop library
// reads only this test's folders from its first use.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char pattern[] = "/tmp/orbisel-desktop-XXXXXX";
    // mkdtemp replaces XXXXXX in place, so the pattern has to be a writable array.
    if (!::mkdtemp(pattern)) return 1;
    scratch = pattern;
    fs::create_directories(scratch / "config");
    fs::create_directories(userApps());
    fs::create_directories(systemApps());
    ::setenv("XDG_DATA_HOME", (scratch / "home").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (scratch / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (scratch / "config-system").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    const int result = RUN_ALL_TESTS();
    // The scratch tree is removed whatever the result, and the test result is still returned.
    fs::remove_all(scratch);
    return result;
}
