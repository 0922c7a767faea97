/*
 * Checks DeviceBridgeLoader::load and BridgeLoadOnce. load takes a device-support path and an
 * optional plug-in folder, and yields an Outcome holding either a failure text or the plug-in's
 * bridge class. BridgeLoadOnce runs a given load once and keeps that Outcome. PluginFolder builds
 * a temporary folder with a fixture plug-in and a device-support path that exists or not. The
 * tests use loadedFixtureLog's null result as proof that a refused plug-in was never opened.
 * Refusals for missing device support, a missing folder or plug-in, and untrusted permissions all
 * come before dlopen(). Class checks come after it.
 */
#include "DeviceBridgeLoader.h"
#include "PluginFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orbisel;
using namespace orbisel::testing;
namespace fs = std::filesystem;

namespace {

// The texts load gives for each refusal; the tests compare them exactly.
const std::string kNotInstalled = "Xcode device support is not installed.";
const std::string kMissing = "The device bridge is missing from the helper.";
const std::string kIncompatible = "The device bridge is incompatible with this helper.";
const std::string kUntrusted = "The device bridge was not loaded because other users can change it.";
// A marker, not a real message: a case carrying it expects whatever dlopen() itself reports for
// the same file.
const std::string kLoaderError = "<what dlopen says>";

// What dlopen() itself says about `path`.
std::string dlopenError(const std::string& path) {
    // dlerror() describes the most recent dlopen() failure, so the call and the read stay
    // together.
    if (::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) return "(it loads)";
    return ::dlerror();
}

struct LoadCase {
    const char* name;
    const char* fixture;  // a fixture plug-in, "text" for a file that is not a library, "" for none
    std::string expected;  // kLoaderError: the loader's own message, unchanged
};

TEST(DeviceBridgeLoader, OutcomeOfEachKindOfPlugin) {
    // Each case gets a fresh folder holding no plug-in file, a plain text file, or the named
    // fixture.
    const std::vector<LoadCase> cases = {
        {"no plug-in file", "", kMissing},
        {"not a shared library", "text", kLoaderError},
        {"unresolved symbol", "unresolved", kLoaderError},
        {"no entry point", "no-entry-point", kIncompatible},
        {"wrong protocol version", "wrong-version", kIncompatible},
        {"wrong protocol name", "wrong-name", kIncompatible},
        {"create() gives null", "create-null", kIncompatible},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginFolder plugIns;
        if (std::string(c.fixture) == "text") plugIns.putText("not a library\n");
        else if (*c.fixture != '\0') plugIns.put(c.fixture);

        const auto outcome = DeviceBridgeLoader::load(plugIns.deviceSupport(true), plugIns.folder());
        // The expected text is computed from this case's own plug-in path, so load must pass on
        // exactly what dlopen() says about that file.
        const std::string expected = c.expected == kLoaderError ? dlopenError(plugIns.plugin()) : c.expected;
        EXPECT_EQ(outcome.failure, expected);
        EXPECT_EQ(outcome.bridgeType, nullptr);
    }
}

TEST(DeviceBridgeLoader, UnresolvedSymbolIsNamedInTheFailure) {
    PluginFolder plugIns;
    plugIns.put("unresolved");
    const auto outcome = DeviceBridgeLoader::load(plugIns.deviceSupport(true), plugIns.folder());
    ASSERT_TRUE(outcome.failure);
    // The unresolved fixture refers to orbiselFixtureNowhere. Finding that name in the failure
    // shows dlopen's text is passed through rather than replaced.
    EXPECT_NE(outcome.failure->find("orbiselFixtureNowhere"), std::string::npos) << *outcome.failure;
}

TEST(DeviceBridgeLoader, GoodPluginGivesItsClassAndReleasesTheObjectItTried) {
    PluginFolder plugIns;
    plugIns.put("good");
    const auto outcome = DeviceBridgeLoader::load(plugIns.deviceSupport(true), plugIns.folder());
    EXPECT_EQ(outcome.failure, std::nullopt);
    ASSERT_NE(outcome.bridgeType, nullptr);
    EXPECT_STREQ(outcome.bridgeType->name, "OBDeviceSensorBridge");
    const FixtureLog* log = loadedFixtureLog(plugIns.plugin());
    ASSERT_NE(log, nullptr);
    // One create and one destroy: load tries the class once to check it and releases that object.
    // starts == 0 shows it never opens a stream.
    EXPECT_EQ(log->creates, 1);
    EXPECT_EQ(log->destroys, 1);
    EXPECT_EQ(log->starts, 0);
}

TEST(DeviceBridgeLoader, WithoutDeviceSupportThePluginIsNeverOpened) {
    PluginFolder plugIns;
    plugIns.put("good");
    // deviceSupport(false) gives a path with nothing at it, so load reports kNotInstalled and
    // never opens the plug-in.
    const auto outcome = DeviceBridgeLoader::load(plugIns.deviceSupport(false), plugIns.folder());
    EXPECT_EQ(outcome.failure, kNotInstalled);
    EXPECT_EQ(outcome.bridgeType, nullptr);
    EXPECT_EQ(loadedFixtureLog(plugIns.plugin()), nullptr);
}

TEST(DeviceBridgeLoader, NoPluginsFolderMeansTheBridgeIsMissing) {
    PluginFolder plugIns;
    const std::string support = plugIns.deviceSupport(true);
    // Three ways to lack a folder: none given, a path that does not exist, and a path to a regular
    // file.
    EXPECT_EQ(DeviceBridgeLoader::load(support, std::nullopt).failure, kMissing);
    EXPECT_EQ(DeviceBridgeLoader::load(support, plugIns.folder() + "/nowhere").failure, kMissing);
    EXPECT_EQ(DeviceBridgeLoader::load(support, support).failure, kMissing) << "a file is no folder";
}

// Loading a plug-in that someone else can change would run their code in the helper.
TEST(DeviceBridgeLoader, RefusesAPluginOthersCanChange) {
    struct Case {
        const char* name;
        const char* what;  // "plug-in" or "folder"
        // Permission bits added on top of what PluginFolder created.
        fs::perms add;
    };
    const std::vector<Case> cases = {
        {"group-writable plug-in", "plug-in", fs::perms::group_write},
        {"world-writable plug-in", "plug-in", fs::perms::others_write},
        {"group-writable folder", "folder", fs::perms::group_all},
        {"world-writable folder, sticky", "folder", fs::perms::others_all | fs::perms::sticky_bit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginFolder plugIns;
        plugIns.put("good");
        // perm_options::add keeps the existing bits and only turns on c.add.
        fs::permissions(std::string(c.what) == "folder" ? plugIns.folder() : plugIns.plugin(), c.add,
                        fs::perm_options::add);
        const auto outcome = DeviceBridgeLoader::load(plugIns.deviceSupport(true), plugIns.folder());
        EXPECT_EQ(outcome.failure, kUntrusted);
        EXPECT_EQ(outcome.bridgeType, nullptr);
        EXPECT_EQ(loadedFixtureLog(plugIns.plugin()), nullptr) << "refused before it was loaded";
    }
}

TEST(DeviceBridgeLoader, RefusesAPluginLinkedFromAFolderOthersCanChange) {
    PluginFolder elsewhere;
    elsewhere.put("good");
    // The plug-in itself sits in a folder anyone can write (with sticky bit); only a link to it is
    // placed in plugIns. load must judge where the link leads, not just the folder holding the
    // link.
    fs::permissions(elsewhere.folder(), fs::perms::all | fs::perms::sticky_bit);
    PluginFolder plugIns;
    fs::create_symlink(elsewhere.plugin(), plugIns.plugin());
    const auto outcome = DeviceBridgeLoader::load(plugIns.deviceSupport(true), plugIns.folder());
    EXPECT_EQ(outcome.failure, kUntrusted);
    EXPECT_EQ(loadedFixtureLog(elsewhere.plugin()), nullptr);

    // The same link into a folder only its owner can change is fine.
    fs::permissions(elsewhere.folder(), fs::perms::owner_all);
    // Once the target's folder is tightened to owner-only, the same link loads.
    EXPECT_EQ(DeviceBridgeLoader::load(plugIns.deviceSupport(true), plugIns.folder()).failure, std::nullopt);
}

TEST(DeviceBridgeLoader, RefusesAPluginOwnedByAnotherUser) {
    // Giving a file to another user needs chown rights, so the test is skipped without root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    for (const char* what : {"plug-in", "folder"}) {
        SCOPED_TRACE(what);
        PluginFolder plugIns;
        plugIns.put("good");
        const std::string path = std::string(what) == "folder" ? plugIns.folder() : plugIns.plugin();
        // Any owner other than root or this process's user must be refused, whether it owns the
        // plug-in or its folder.
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        const auto outcome = DeviceBridgeLoader::load(plugIns.deviceSupport(true), plugIns.folder());
        EXPECT_EQ(outcome.failure, kUntrusted);
        EXPECT_EQ(loadedFixtureLog(plugIns.plugin()), nullptr);
    }
}

TEST(BridgeLoadOnce, FirstOutcomeStaysAfterDeviceSupportAppears) {
    PluginFolder plugIns;
    plugIns.put("good");
    const std::string support = plugIns.deviceSupport(false);
    // BridgeLoadOnce runs this lambda on the first outcome() call only.
    BridgeLoadOnce once([&] { return DeviceBridgeLoader::load(support, plugIns.folder()); });

    const auto& first = once.outcome();
    EXPECT_EQ(first.failure, kNotInstalled);
    // Device support appears after the first read, but the cached failure must not be redone.
    plugIns.deviceSupport(true);
    ASSERT_TRUE(fs::exists(support));
    const auto& second = once.outcome();
    // The same address shows outcome() returns a reference to the one stored Outcome.
    EXPECT_EQ(&second, &first);
    EXPECT_EQ(second.failure, kNotInstalled);
    EXPECT_EQ(second.bridgeType, nullptr);
    EXPECT_EQ(loadedFixtureLog(plugIns.plugin()), nullptr);
}

TEST(BridgeLoadOnce, ConcurrentFirstReadersShareOneLoad) {
    PluginFolder plugIns;
    plugIns.put("good");
    BridgeLoadOnce once([&] { return DeviceBridgeLoader::load(plugIns.deviceSupport(true), plugIns.folder()); });
    std::vector<const DeviceBridgeLoader::Outcome*> seen(8);
    {
        std::vector<std::jthread> readers;
        // Eight jthreads call outcome() at once. Leaving the block joins them all before the
        // results are read.
        for (auto& s : seen) readers.emplace_back([&] { s = &once.outcome(); });
    }
    for (const auto* s : seen) {
        EXPECT_EQ(s, seen.front());
        ASSERT_NE(s->bridgeType, nullptr);
    }
    // creates == 1 shows load ran once despite the concurrent first callers.
    EXPECT_EQ(loadedFixtureLog(plugIns.plugin())->creates, 1) << "the class was checked once";
}

// This test program has no PlugIns folder beside it, so the process-wide outcome is a
// failure whatever this machine has installed, and it does not change.
TEST(DeviceBridgeLoader, ProcessWideOutcomeIsAFailureReadTwiceTheSame) {
    // failure() and bridgeType() read the process-wide outcome for the plug-ins folder beside this
    // executable.
    const auto& failure = DeviceBridgeLoader::failure();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(*failure == kNotInstalled || *failure == kMissing) << *failure;
    // The same address on a second call shows the process-wide outcome is kept, not recomputed.
    EXPECT_EQ(&DeviceBridgeLoader::failure(), &failure);
    EXPECT_EQ(DeviceBridgeLoader::bridgeType(), nullptr);
    // The built-in folder is "PlugIns" in the running executable's own directory, found through
    // /proc/self/exe.
    EXPECT_EQ(DeviceBridgeLoader::builtInPlugInsFolder(),
              (fs::read_symlink("/proc/self/exe").parent_path() / "PlugIns").string());
}

}  // namespace
