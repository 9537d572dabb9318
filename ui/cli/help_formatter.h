// vantrel-cli's help for every command at once (--help-all), laid out for help2man: each command
// becomes a subsection of the manual page, its description and options under it.
#pragma once

#include <CLI/CLI.hpp>
#include <sstream>
#include <string>

namespace vantrel {

class ManualHelpFormatter : public CLI::Formatter {
  public:
    /// The commands listed as in --help, then each one's section.
    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override {
        if (mode != CLI::AppFormatMode::All) return CLI::Formatter::make_subcommands(app, mode);
        const auto commands = app->get_subcommands({});
        std::string text = "\nCommands:\n";
        for (const CLI::App* command : commands) text += make_subcommand(command);
        for (const CLI::App* command : commands) text += "\n" + make_expanded(command);
        return text;
    }

    std::string make_expanded(const CLI::App* command) const override {
        const auto positionals = command->get_options(
            [](const CLI::Option* option) { return option->get_positional(); });
        const auto options = command->get_options([command](const CLI::Option* option) {
            return option->nonpositional() && option != command->get_help_ptr() &&
                   option != command->get_help_all_ptr();
        });
        std::ostringstream out;
        // help2man takes an unindented line ending in a colon for a heading.
        out << command->get_parent()->get_name() << ' ' << command->get_name() << " [OPTIONS]";
        for (const CLI::Option* option : positionals) out << ' ' << option->get_name(true, false);
        out << ":\n  " << command->get_description() << "\n\n";
        for (const CLI::Option* option : positionals) out << make_option(option, true);
        for (const CLI::Option* option : options) out << make_option(option, false);
        return out.str();
    }
};

}  // namespace vantrel
