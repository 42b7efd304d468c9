/*
 * Turns the command line into settings or an early ending, and builds the CVRISK_PRINTER value
 * from the print command. parse_options finds each name in one of two tables and stores the value
 * through that row's member pointer into the GatewayOptions inside its answer. The first --help,
 * --version or wrong argument ends the parse, and run turns true only after the last argument has
 * passed. Nothing is written out here: the caller gets the text and the exit status in the answer.
 */
#include "gateway_options.h"

#include <charconv>
#include <string_view>

#include "cvrisk_version.h"

namespace cvrisk::web {
namespace {

// The defaults are typed by hand and must follow the initialisers in GatewayOptions. A new option
// needs its field there, a row in one of the tables below and its lines here.
constexpr std::string_view kUsage =
    "Usage: cvrisk-web [OPTION...]\n"
    "\n"
    "Serves the cvrisk questionnaire to web browsers: each browser tab that opens\n"
    "the page runs its own cvrisk on an 80x25 terminal, and once the run has\n"
    "ended the page offers its report to download or to print.\n"
    "\n"
    "Options:\n"
    "  --listen ADDRESS      address to listen on (default 127.0.0.1)\n"
    "  --port N              port to listen on (default 8080; 0: any free port)\n"
    "  --cvrisk PATH         the cvrisk to run (default: the cvrisk beside\n"
    "                        cvrisk-web)\n"
    "  --files DIR           the page's files (default: cvrisk-web-page beside\n"
    "                        cvrisk-web when there, as in a build folder, else\n"
    "                        ../share/cvrisk-web from it)\n"
    "  --max-sessions N      runs at the same time (default 50); past them the\n"
    "                        page says all sessions are in use\n"
    "  --ping-timeout S      end a run whose browser has been silent for S seconds\n"
    "                        (default 30)\n"
    "  --keep-reports S      keep each report S seconds after its run (default 3600)\n"
    "  --print-command CMD   also print each copy with CMD, as CVRISK_PRINTER takes\n"
    "                        it, for example '|lp -d QUEUE'\n"
    "  --user NAME           run as NAME; needed when started as root\n"
    "  -h, --help            show this help and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "It listens for plain HTTP: put a reverse proxy in front for TLS and logins.\n"
    "Once listening it writes 'cvrisk-web: listening on http://ADDRESS:PORT/' on\n"
    "standard error. SIGTERM, SIGINT or SIGHUP end every run and delete the\n"
    "reports.\n"
    "\n"
    "Exit status: 0 after SIGTERM, SIGINT or SIGHUP; 1 when it cannot start (the\n"
    "port in use, no page files, no cvrisk); 2 for a wrong argument, or when\n"
    "started as root without --user.\n"
    "\n"
    "The manual: man cvrisk-web\n";

// The member pointer lets one piece of parsing code fill whichever field the row names. Both
// bounds are inclusive.
struct NumberOption {
  std::string_view name;
  unsigned GatewayOptions::*field;
  unsigned least;
  unsigned most;
};

// listen_on casts the port to 16 bits, so 65535 has to stay its limit: 65536 would wrap to 0 and
// ask for any free port. The longest times come to one day for --ping-timeout and 365 days for
// --keep-reports.
constexpr NumberOption kNumberOptions[] = {
    {"--port", &GatewayOptions::port, 0, 65535},
    {"--max-sessions", &GatewayOptions::max_sessions, 1, 100000},
    {"--ping-timeout", &GatewayOptions::ping_timeout, 1, 86400},
    {"--keep-reports", &GatewayOptions::keep_reports, 0, 31536000},
};

struct TextOption {
  std::string_view name;
  std::string GatewayOptions::*field;
};

constexpr TextOption kTextOptions[] = {
    {"--listen", &GatewayOptions::listen}, {"--cvrisk", &GatewayOptions::cvrisk},
    {"--files", &GatewayOptions::files},   {"--print-command", &GatewayOptions::print_command},
    {"--user", &GatewayOptions::user},
};

// Takes the line without program name or newline. Outside text in it must have gone through shown
// first. run keeps its default of false, which makes main stop with status 2.
OptionsAnswer wrong(const std::string& line) {
  OptionsAnswer answer;
  answer.exit_status = 2;
  answer.err = "cvrisk-web: " + line + "; 'cvrisk-web --help' lists the options\n";
  return answer;
}

// Outside text is shown with its control characters escaped, as it may be printed on a terminal.
std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where plain char is signed, a UTF-8 byte such as 0xc3 would be negative without this cast,
    // count as below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

OptionsAnswer parse_options(std::span<const char* const> arguments) {
  OptionsAnswer answer;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      answer.out = kUsage;
      return answer;
    }
    if (argument == "--version") {
      answer.out = "cvrisk-web " CVRISK_VERSION "\n";
      return answer;
    }
    std::string_view name = argument;
    std::string_view value;
    bool has_value = false;
    // Only the first = splits, so --print-command=|lp -d a=b keeps a=b in its value.
    if (const std::size_t equals = argument.find('=');
        argument.starts_with("--") && equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      has_value = true;
    }
    const NumberOption* number = nullptr;
    for (const NumberOption& option : kNumberOptions) {
      if (option.name == name) number = &option;
    }
    const TextOption* text = nullptr;
    for (const TextOption& option : kTextOptions) {
      if (option.name == name) text = &option;
    }
    if (number == nullptr && text == nullptr) {
      return wrong("unknown argument '" + shown(argument) + "'");
    }
    if (!has_value) {
      if (i + 1 == arguments.size()) return wrong(std::string(name) + " needs a value");
      // The next argument is the value whatever it looks like: --port --help complains about
      // '--help' as a number. Advancing i keeps the value from being read as an option itself.
      value = arguments[++i];
    }
    if (text != nullptr) {
      // An empty print command equals the default, so it is let through to mean no extra copy.
      if (value.empty() && name != "--print-command") {
        return wrong(std::string(name) + " needs a value");
      }
      // An option given twice overwrites the earlier value, so the last one wins.
      answer.options.*text->field = std::string(value);
      continue;
    }
    unsigned parsed = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, parsed);
    // For an unsigned number from_chars takes no sign or leading space, so -1 fails at once. 8o
    // parses as 8 but stops before the end, and a number too big for unsigned sets error instead
    // of wrapping.
    if (value.empty() || error != std::errc{} || stop != end || parsed < number->least ||
        parsed > number->most) {
      return wrong(std::string(name) + " takes a whole number from " +
                   std::to_string(number->least) + " to " + std::to_string(number->most) +
                   ", not '" + shown(value) + "'");
    }
    answer.options.*number->field = parsed;
  }
  answer.run = true;
  return answer;
}

std::string printer_setting(const std::string& print_command) {
  std::string_view command = print_command;
  while (!command.empty() && command.front() == ' ') command.remove_prefix(1);
  // One bar at most is removed, as the result adds its own: "  |lp" becomes "lp" and then "|tee -a
  // report.txt |lp".
  if (command.starts_with('|')) command.remove_prefix(1);
  // Blank after the bar, as in "  |  ", counts as no command; otherwise the pipeline would end in
  // an empty stage.
  if (command.find_first_not_of(' ') == std::string_view::npos) return "report.txt";
  // tee keeps the browser's copy byte for byte; the command gets the same bytes after it.
  return "|tee -a report.txt |" + std::string(command);
}

}  // namespace cvrisk::web
