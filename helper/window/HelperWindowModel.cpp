/*
 * Drives the helper window: it runs reading passes through the services, builds every text and
 * check row of the window, and performs the user's actions. Desktop access goes through
 * SetupEnvironment's functions, which desktop() fills with the real ones. The location check
 * compares the running executable's folder with installParent. moveToApplications copies that
 * folder there and, on success, hands over to the copy. From then on pollPass stops polling, and
 * the location row shows any copy error kept in moveError_.
 */
#include "HelperWindowModel.h"

#include "Desktop.h"
#include "DesktopLinks.h"
#include "LiveTexts.h"
#include "TextKeys.h"
#include "orbisel/wire/GuideUrl.h"

#include <QCoreApplication>
#include <QProcess>

#include <system_error>

namespace orbisel {

using OrbiselHelperWire::Stream;

namespace {

// Used as the format when the translated text lacks %1.
constexpr const char* kEnglishCopyFailed = "The helper could not be copied: %1";

std::filesystem::path runningExecutable() {
    std::error_code ignored;  // an empty path fails the location check and the copy
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
}

QString folderOf(const std::filesystem::path& executable) {
    return QString::fromStdString(executable.parent_path().string());
}

}  // namespace

SetupEnvironment SetupEnvironment::desktop() {
    SetupEnvironment environment;
    environment.executable = runningExecutable;
    // The trailing slash makes the prefix check in locationPasses match only folders below the
    // parent, so a sibling such as "/opt/xy" does not pass for "/opt/x".
    environment.installParent = QStringLiteral(ORBISEL_INSTALL_PARENT "/");
    environment.trash = moveToTrash;
    environment.openUrl = [](const QUrl& url) {
        std::string ignored;  // nothing is reported when a link cannot be opened
        desktop::openUri(url.toString(QUrl::FullyEncoded).toStdString(), ignored);
    };
    // This looks the desktop entry up again on every call, so installing the application later is
    // noticed.
    environment.mainApplicationInstalled = [] { return desktop::applicationInstalled(kMainApplicationDesktopId); };
    environment.launchMainApplication = [] {
        std::string ignored;
        desktop::launchApplication(kMainApplicationDesktopId, ignored);
    };
    environment.startDetached = [](const std::filesystem::path& program) {
        return QProcess::startDetached(QString::fromStdString(program.string()), {});
    };
    return environment;
}

HelperWindowModel::HelperWindowModel(WindowServices services, SetupEnvironment environment)
    : services_(std::move(services)), environment_(std::move(environment)) {}

bool HelperWindowModel::pollPass() {
    // Once handing over has begun, no further readings are taken and false is returned.
    if (handingOver_) return false;
    return readings_.pass(services_.poll);
}

bool HelperWindowModel::locationPasses() const {
    // Case-sensitive, trailing slash included: anywhere below the install folder passes.
    return folderOf(environment_.executable()).startsWith(environment_.installParent);
}

// Ready needs both the location check and a live duoHinge reading, the same pair that chooses the
// readiness text in content.
bool HelperWindowModel::ready() const { return locationPasses() && readings_.live(Stream::duoHinge); }

WindowContent HelperWindowModel::content() const {
    WindowContent c;
    c.title = qtTrId(text::title);
    c.subtitle = qtTrId(text::subtitle);
    c.setupTitle = qtTrId(text::sectionSetup);
    c.liveTitle = qtTrId(text::sectionLive);

    const bool located = locationPasses();
    // A failing row shows the last copy error if one was kept, otherwise the fix text, and offers
    // the move action.
    c.location = located ? CheckRow{true, qtTrId(text::checkLocation), qtTrId(text::checkOk), {}}
                         : CheckRow{false, qtTrId(text::checkLocation),
                                    moveError_.value_or(qtTrId(text::checkLocationFix)),
                                    qtTrId(text::checkLocationAction)};
    // Without a deviceSupportFailure function, device support counts as present.
    const bool supported = !services_.deviceSupportFailure || !services_.deviceSupportFailure();
    c.deviceSupport = supported ? CheckRow{true, qtTrId(text::checkXcode), qtTrId(text::checkOk), {}}
                                : CheckRow{false, qtTrId(text::checkXcode), qtTrId(text::checkXcodeFix),
                                           qtTrId(text::checkXcodeAction)};

    for (std::size_t i = 0; i < kLiveRows.size(); ++i) {
        const LiveRow& row = kLiveRows[i];
        // Each live row passes exactly when its stream has a live reading.
        c.live[i] = CheckRow{readings_.live(row.stream) != nullptr, qtTrId(row.title), liveDetail(readings_, row), {}};
    }
    c.readiness = qtTrId(located && readings_.live(Stream::duoHinge) ? text::ready : text::notReady);
    c.learnMore = qtTrId(text::learnMore);
    // openOrbisel stays empty unless the function exists and reports the application installed.
    if (environment_.mainApplicationInstalled && environment_.mainApplicationInstalled())
        c.openOrbisel = qtTrId(text::openOrbisel);
    return c;
}

void HelperWindowModel::moveToApplications() {
    const std::filesystem::path executable = environment_.executable();
    const std::filesystem::path source = executable.parent_path();
    const std::filesystem::path target =
        std::filesystem::path(environment_.installParent.toStdString()) / source.filename();
    // An empty source, from a failed read_symlink, or an executable at the root fails here with
    // the no-such-file reason before anything is trashed or copied.
    if (source.empty() || source.filename().empty()) {
        moveError_ = copyFailedText(QString::fromStdString(
            std::make_error_code(std::errc::no_such_file_or_directory).message()));
        return;
    }
    // A failure keeps its text for the location row, and this instance carries on unchanged.
    if (auto failure = copyApplicationFolder(source, target, environment_.trash)) {
        moveError_ = copyFailedText(QString::fromStdString(*failure));
        return;
    }
    // The copy takes over: this instance stops serving and polling, starts it and ends
    // whether or not it started.
    handingOver_ = true;
    if (services_.stopServer) services_.stopServer();
    // Starts the copied executable: the same file name inside the target folder.
    if (environment_.startDetached) environment_.startDetached(target / executable.filename());
    if (services_.terminate) services_.terminate();
}

void HelperWindowModel::openDeviceSupport() {
    if (environment_.openUrl) environment_.openUrl(xcodeStoreURL());
}

void HelperWindowModel::learnMore() {
    if (!environment_.openUrl) return;
    // The guide link depends on guideLocale and is parsed strictly before being opened.
    const auto url = OrbiselHelperWire::duoGuideURL(environment_.guideLocale.toStdString());
    environment_.openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

void HelperWindowModel::openMainApplication() {
    if (environment_.launchMainApplication) environment_.launchMainApplication();
}

// Fills the translated failure text with the description, falling back to English so the reason is
// never lost.
QString copyFailedText(const QString& description) {
    QString format = qtTrId(text::checkLocationFailed);
    // A translation without the place for the description would drop the reason.
    if (!format.contains(QLatin1String("%1"))) format = QString::fromLatin1(kEnglishCopyFailed);
    return format.arg(description);
}

}  // namespace orbisel
