// The command line: four options in the forms "-name", "--name", "-name=value"
// and "-name value", with the messages and usage text of the tool.
#pragma once
#include <string>
#include <string_view>
#include <vector>

/// The settings of one run, used exactly as given.
struct Options {
  std::string input = ".";
  std::string output = ".";
  std::string root = "..";
  bool index = false;
};

/// What the command line asks for.
enum class FlagsAction {
  Run,   ///< run with `options`
  Help,  ///< print the usage text and exit with status 0
  Fail,  ///< print `message`, a line break and the usage text; exit with status 2
};

/// The outcome of reading the command line.
struct ParsedFlags {
  FlagsAction action = FlagsAction::Run;
  Options options;
  std::string message;  ///< the error line (without its line break) for Fail
};

/// Reads the arguments that follow the program name, left to right, up to the
/// first one that is not an option, a "--", or the first error.
ParsedFlags parseFlags(const std::vector<std::string>& args);

/// The same for a main()'s arguments; argv[0], the program name, is skipped.
ParsedFlags parseFlags(int argc, const char* const* argv);

/// The usage text, ending in a line break, for the program called `progName`.
std::string usage(std::string_view progName);

/// `s` in double quotes with the escapes of a Go-style quoted string: \" and
/// \\, \a \b \f \n \r \t \v, other unprintable characters as \xNN, \uNNNN or
/// \UNNNNNNNN, and each byte outside well-formed UTF-8 as \xNN.
std::string quote(std::string_view s);
