#include "lib/sys/process.hpp"

namespace sys {

base::Error StatusError(std::string_view program, const ProcessStatus& status) {
  if (status.signal != 0) return base::Errorf("%s: killed by signal %d", std::string(program), status.signal);
  if (status.exit_code != 0) return base::Errorf("%s: exit status %d", std::string(program), status.exit_code);
  return {};
}

namespace {

void AppendQuoted(std::string* out, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    *out += arg;
    return;
  }
  *out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      out->append(backslashes * 2 + 1, '\\');
    } else {
      out->append(backslashes, '\\');
    }
    backslashes = 0;
    *out += c;
  }
  // Backslashes before the closing quote are doubled so that it stays one.
  out->append(backslashes * 2, '\\');
  *out += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      // The program name is read up to the closing quote with no escapes; a
      // path holds no double quotes.
      if (argv[0].empty() || argv[0].find_first_of(" \t") != std::string::npos) {
        out += '"' + argv[0] + '"';
      } else {
        out += argv[0];
      }
      continue;
    }
    out += ' ';
    AppendQuoted(&out, argv[i]);
  }
  return out;
}

}  // namespace sys
