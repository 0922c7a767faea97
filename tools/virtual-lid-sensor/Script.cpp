/*
 * Parses one line of the virtual sensor's script language into Steps. parseLine splits the line
 * into words after cutting off any '#' comment and dispatches on the first word. Each command
 * parser checks its argument count and ranges, then returns either the steps or a ParsedLine
 * holding only an error message. Answer commands expand to one step per future request, as angle
 * with a count or one step per sweep angle. Sleep and the device controls each become a single
 * non-answer step. scriptHelp returns the user-facing description of the same language.
 */
#include "Script.h"

#include <cerrno>
#include <charconv>
#include <optional>

namespace orbisel::virtualsensor {

namespace {

// Errors the kernel turns into EIO for the reader, whatever the number.
constexpr int kAnswerError = EIO;
// The largest value the 16-bit report field can carry.
constexpr std::uint64_t kMaxAngle = 65535;
// One day, 86,400,000 milliseconds.
constexpr std::uint64_t kMaxSleepMilliseconds = 24ULL * 60 * 60 * 1000;

// Splits on spaces, tabs and carriage returns, so CRLF input and runs of blanks give no empty
// words: "angle 90 # x\r" yields {"angle", "90"}.
std::vector<std::string_view> words(std::string_view line) {
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Accepts only plain decimal digits that fill the whole text and do not exceed max: "12a", "-1",
// "+5" and "" give nullopt, as does a value too large for uint64_t, which from_chars reports as
// out of range.
std::optional<std::uint64_t> number(std::string_view text, std::uint64_t max) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

// Only error answers get an errno; the others keep error 0.
Step answerStep(Answer::Kind kind, std::uint16_t angle = 0) {
    Step step;
    step.answer.kind = kind;
    step.answer.angle = angle;
    if (kind == Answer::Kind::error) step.answer.error = kAnswerError;
    return step;
}

ParsedLine failure(std::string why) {
    ParsedLine parsed;
    parsed.error = std::move(why);
    return parsed;
}

ParsedLine single(Step step) {
    ParsedLine parsed;
    parsed.steps.push_back(step);
    return parsed;
}

// "angle 90 3" gives three identical answer steps. COUNT is bounded by kMaxStepsPerLine, so 0 and
// anything above 65536 are refused.
ParsedLine parseAngle(const std::vector<std::string_view>& w) {
    if (w.size() < 2 || w.size() > 3) return failure("usage: angle N [COUNT]");
    const auto angle = number(w[1], kMaxAngle);
    if (!angle) return failure("angle must be a whole number from 0 to 65535");
    const auto count = w.size() == 3 ? number(w[2], kMaxStepsPerLine) : std::optional<std::uint64_t>(1);
    if (!count || *count == 0) return failure("COUNT must be a whole number from 1 to 65536");
    ParsedLine parsed;
    parsed.steps.assign(*count, answerStep(Answer::Kind::angle, static_cast<std::uint16_t>(*angle)));
    return parsed;
}

// Both ends are included when the stride reaches them, and the last step never passes TO: "sweep 0
// 10 4" gives 0, 4, 8 and "sweep 10 0 4" gives 10, 6, 2. With stride 1 over the full range that is
// 65536 steps, matching kMaxStepsPerLine.
ParsedLine parseSweep(const std::vector<std::string_view>& w) {
    if (w.size() < 3 || w.size() > 4) return failure("usage: sweep FROM TO [STEP]");
    const auto from = number(w[1], kMaxAngle);
    const auto to = number(w[2], kMaxAngle);
    if (!from || !to) return failure("FROM and TO must be whole numbers from 0 to 65535");
    const auto stride = w.size() == 4 ? number(w[3], kMaxAngle) : std::optional<std::uint64_t>(1);
    if (!stride || *stride == 0) return failure("STEP must be a whole number from 1 to 65535");
    ParsedLine parsed;
    // Counted in signed steps so that a descending sweep cannot wrap below 0.
    const std::int64_t direction = *to >= *from ? 1 : -1;
    const auto delta = static_cast<std::int64_t>(*stride) * direction;
    for (auto a = static_cast<std::int64_t>(*from); direction > 0 ? a <= static_cast<std::int64_t>(*to)
                                                                  : a >= static_cast<std::int64_t>(*to);
         a += delta) {
        // The cast cannot wrap, because the loop keeps a between FROM and TO, both within 0 to
        // 65535.
        parsed.steps.push_back(answerStep(Answer::Kind::angle, static_cast<std::uint16_t>(a)));
    }
    return parsed;
}

// One step; the wait starts only when the player reaches it.
ParsedLine parseSleep(const std::vector<std::string_view>& w) {
    if (w.size() != 2) return failure("usage: sleep MILLISECONDS");
    const auto ms = number(w[1], kMaxSleepMilliseconds);
    if (!ms) return failure("sleep takes whole milliseconds, at most a day");
    Step step;
    step.kind = Step::Kind::sleep;
    step.duration = std::chrono::milliseconds(*ms);
    return single(step);
}

// For commands that take no argument, any extra word makes the line an error.
ParsedLine bare(const std::vector<std::string_view>& w, Step step) {
    if (w.size() != 1) return failure(std::string(w[0]) + " takes no argument");
    return single(step);
}

Step control(Step::Kind kind) {
    Step step;
    step.kind = kind;
    return step;
}

}  // namespace

// Blank and comment-only lines return an empty ParsedLine with no steps and no error. Command
// words are matched case-sensitively.
ParsedLine parseLine(std::string_view line) {
    const auto w = words(line);
    if (w.empty()) return {};
    const std::string_view command = w[0];
    if (command == "angle") return parseAngle(w);
    if (command == "sweep") return parseSweep(w);
    if (command == "short") return bare(w, answerStep(Answer::Kind::shortReport));
    if (command == "error") return bare(w, answerStep(Answer::Kind::error));
    if (command == "silent") return bare(w, answerStep(Answer::Kind::none));
    if (command == "sleep") return parseSleep(w);
    if (command == "destroy") return bare(w, control(Step::Kind::destroy));
    if (command == "create") return bare(w, control(Step::Kind::create));
    if (command == "quit") return bare(w, control(Step::Kind::quit));
    return failure("unknown command '" + std::string(command) + "'");
}

std::string scriptHelp() {
    return R"(Script (one command a line; '#' starts a comment):
  angle N [COUNT]       answer the next COUNT requests (default 1) with angle N
                        (0-65535; above 360 the helper marks the sample invalid)
  sweep FROM TO [STEP]  answer one request with each angle from FROM to TO
  short                 answer the next request with a two-byte report
  error                 answer the next request with an error (the reader gets EIO)
  silent                leave the next request unanswered (the kernel gives up
                        after its 5 s timeout)
  sleep MS              wait MS milliseconds before going on with the script
  destroy               remove the device
  create                create the device again
  quit                  remove the device and exit

Each request for feature report 1 uses up the next answer step. A request that finds
no answer step ready (the script is sleeping, waiting for input or at its end) gets
the last answer again; before the first answer it gets an error. Other commands run
as soon as the script reaches them. Requests for other reports are refused.
)";
}

}  // namespace orbisel::virtualsensor
