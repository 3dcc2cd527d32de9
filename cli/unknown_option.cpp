/*
 * Adds "did you mean" lines to CLI11's error when parsing stops at arguments that no command
 * accepted. ExitNamingNearest first finds the command holding the leftovers and collects that
 * command's long and short option names, dashes included. It then matches each dash-led leftover
 * against those names through DidYouMean. When any hint results, it installs a failure message
 * that inserts the hints after CLI11's first line, then lets app.exit print the message and return
 * the code.
 */
#include "cli/unknown_option.h"

#include <vector>

#include "cli/closest_option.h"

namespace {

// The command whose leftovers CLI11 refused: the program's own first, then
// its subcommands', the order in which CLI11 looks.
const CLI::App* Refusing(const CLI::App& app)
{
    // remaining(false) lists only this command's own leftovers, not its subcommands'. Because the
    // search is depth-first, a program's own leftovers win over any subcommand's.
    if (!app.remaining(false).empty()) {
        return &app;
    }
    for (const CLI::App* sub : app.get_subcommands()) {
        if (const CLI::App* found = Refusing(*sub)) {
            return found;
        }
    }
    return nullptr;
}

std::vector<std::string> OptionNames(const CLI::App& app)
{
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        // CLI11 stores names without dashes, so they are added back. This lets ClosestOption
        // compare names as typed, with a dash counting as an edit.
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

// One line per unknown option with a near one; "" when none has.
std::string NearestLines(const CLI::App& app, const std::string& program)
{
    const CLI::App* refusing = Refusing(app);
    if (refusing == nullptr) {
        return "";
    }
    const std::vector<std::string> names = OptionNames(*refusing);
    std::string lines;
    for (const std::string& arg : refusing->remaining(false)) {
        // A lone "-" or a plain word is skipped.
        if (arg.size() < 2 || arg[0] != '-') {
            continue;  // a stray value, not an option
        }
        // Only the part before '=' is compared, so "--layer=3" is matched as "--layer".
        const std::string hint = DidYouMean(arg.substr(0, arg.find('=')), names);
        if (!hint.empty()) {
            lines += program + ": " + hint + "\n";
        }
    }
    return lines;
}

}  // namespace

int ExitNamingNearest(CLI::App& app, const CLI::ParseError& e, const std::string& program)
{
    // Only ExtrasError, meaning arguments left over, gets hints. Any other parse error, or
    // leftovers with no near option, exits with CLI11's message unchanged.
    const std::string lines =
        dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr ? NearestLines(app, program) : "";
    if (!lines.empty()) {
        app.failure_message([lines](const CLI::App* refusing, const CLI::Error& error) {
            std::string text = CLI::FailureMessage::simple(refusing, error);
            const size_t first_end = text.find('\n');
            // Without a newline in CLI11's text, the hints follow on a new line; otherwise they
            // are inserted right after the first line.
            return first_end == std::string::npos ? text + "\n" + lines
                                                  : text.insert(first_end + 1, lines);
        });
    }
    return app.exit(e);
}
