#include "LiveTexts.h"
#include "TextKeys.h"
#include "ValueFormat.h"
#include "WindowTestSupport.h"
#include "orbisel/testing/ChildProcess.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTranslator>
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <locale.h>
#include <map>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace orbisel;
using OrbiselHelperWire::Sample;
using OrbiselHelperWire::Stream;

namespace {

TEST(ValueFormat, OnlyFormatsThatTakeExactlyTheirDoubles) {
    const struct {
        const char* format;
        int doubles;
        bool fits;
    } cases[] = {
        {"%.1f°", 1, true},
        {"%f %e %g", 3, true},
        {"%+08.2f|%-5.0F|%#a", 3, true},
        {"%lf open", 1, true},
        {"100%% at %.0f", 1, true},
        {"no numbers", 0, true},
        {"%2$.1f (%1$.1f)", 2, true},  // a translation may reorder
        {"%1$.1f or %1$.0f", 1, true},
        {"%.1f", 2, false},         // one missing
        {"%.1f %.1f", 1, false},    // one extra
        {"%s", 1, false},
        {"%d", 1, false},
        {"%n", 1, false},
        {"%p", 1, false},
        {"%Lf", 1, false},          // long double
        {"%hf", 1, false},
        {"%*f", 1, false},          // the width would be an argument
        {"%.*f", 1, false},
        {"%123f", 1, false},        // width of three digits
        {"%.100f", 1, false},
        {"%", 0, false},
        {"50%", 0, false},
        {"%1$f %f", 2, false},      // positional and sequential mixed
        {"%2$f", 2, false},         // argument 1 never used
        {"%3$f %1$f %2$f", 2, false},
        {"%0$f", 1, false},
        {"%.1f", 4, false},         // more arguments than any value text takes
    };
    for (const auto& c : cases) EXPECT_EQ(formatTakesDoubles(c.format, c.doubles), c.fits) << c.format;
    EXPECT_FALSE(formatTakesDoubles(std::string_view("%.1f\0%.1f", 9), 2)) << "printf would stop at the NUL";
}

TEST(ValueFormat, FormatsWithAPointWhateverTheLocale) {
    const double args[] = {112.25, -3.5};
    EXPECT_EQ(formatDoubles("%.1f° (%.2f°)", args), "112.2° (-3.50°)");
    EXPECT_EQ(formatDoubles("%2$.1f / %1$.1f", args), "-3.5 / 112.2");
    EXPECT_EQ(formatDoubles("%s", std::span(args, 1)), std::nullopt);

    // With a comma for a decimal point in the thread's locale the text keeps its point.
    // A German locale is made for the test when the system has none.
    locale_t comma = ::newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", locale_t{});
    QTemporaryDir made;
    if (!comma && std::filesystem::exists("/usr/bin/localedef")) {
        orbisel::testing::ChildProcess localedef(
            {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", made.filePath("de_DE.UTF-8").toStdString()});
        localedef.waitForExit(std::chrono::seconds(60));
        qputenv("LOCPATH", made.path().toLocal8Bit());
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();  // glibc keeps a copy of LOCPATH for good
#endif
        comma = ::newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", locale_t{});
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        qunsetenv("LOCPATH");
    }
    if (!comma) GTEST_SKIP() << "no de_DE.UTF-8 locale to switch to, and none could be made";
    const locale_t previous = ::uselocale(comma);
    char check[16];
    std::snprintf(check, sizeof check, "%.1f", 1.5);
    EXPECT_STREQ(check, "1,5") << "the locale is in effect";
    EXPECT_EQ(formatDoubles("%.1f", std::span(args, 1)), "112.2");
    ::uselocale(previous);
    ::freelocale(comma);
}

// A translation given as a map, the way a broken .qm file would answer.
class MapTranslator : public QTranslator {
public:
    explicit MapTranslator(std::map<std::string, QString> texts) : texts_(std::move(texts)) {}
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* id, const char*, int) const override {
        const auto it = texts_.find(id);
        return it == texts_.end() ? QString() : it->second;
    }

private:
    std::map<std::string, QString> texts_;
};

TEST(ValueFormat, ABrokenTranslationFallsBackToEnglish) {
    const Sample duo{.angle = 120.0, .mechanicalAngle = 118.5};
    const Sample attitude{.roll = 1.0, .pitch = 2.0, .yaw = 3.0};
    const Sample lid{.angle = 97.0};
    const std::map<Stream, QString> english{{Stream::duoHinge, "118.5° (sensor 120.0°)"},
                                            {Stream::iPhoneAttitude, "Roll 1.0°  Pitch 2.0°  Yaw 3.0°"},
                                            {Stream::macLidAngle, "97.0° open"}};
    const struct {
        const char* broken;  // given for every value text
        bool fitsLid;        // it happens to fit the lid's one double
    } cases[] = {{"%s°", false}, {"%.1f", true}, {"%.1f %.1f %.1f %.1f", false}, {"%n%.1f", false},
                 {"%d", false},  {"", false},    {"%.1f %s", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.broken);
        MapTranslator broken({{text::liveDuoValue, c.broken},
                              {text::liveAttitudeValue, c.broken},
                              {text::liveLidValue, c.broken}});
        ASSERT_TRUE(QCoreApplication::installTranslator(&broken));
        EXPECT_EQ(valueText(Stream::duoHinge, duo), english.at(Stream::duoHinge));
        EXPECT_EQ(valueText(Stream::iPhoneAttitude, attitude), english.at(Stream::iPhoneAttitude));
        EXPECT_EQ(valueText(Stream::macLidAngle, lid), c.fitsLid ? "97.0" : english.at(Stream::macLidAngle));
        QCoreApplication::removeTranslator(&broken);
    }
    // A translation that fits is used.
    MapTranslator german(std::map<std::string, QString>{{text::liveLidValue, "%.0f° geöffnet"}});
    QCoreApplication::installTranslator(&german);
    EXPECT_EQ(valueText(Stream::macLidAngle, lid), "97° geöffnet");
    QCoreApplication::removeTranslator(&german);
}

}  // namespace
