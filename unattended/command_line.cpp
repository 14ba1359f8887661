/*
 * Turns the arguments after the program name into a CommandLine. Switches start with a slash or
 * dash and match in any case, /fix takes the next argument as its file, and the first bad argument
 * stops parsing with a message in error. An empty list returns the defaults, and any other list is
 * marked unattended.
 */
#include "unattended/command_line.h"

namespace zorva {

CommandLine ParseCommandLine(const std::vector<wstr>& args) {
  CommandLine c;
  if (args.empty()) return c;
  bool fixSeen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const wstr& arg = args[i];
    const bool isSwitch = !arg.empty() && (arg[0] == u'/' || arg[0] == u'-');
    const wstr name = isSwitch ? Upper(wview(arg).substr(1)) : wstr();
    if (!isSwitch) {
      c.error = u"Unexpected argument: " + arg;
    } else if (name == u"FIX") {
      if (fixSeen)
        c.error = u"/fix is given twice.";
      else if (i + 1 >= args.size() || args[i + 1].empty())
        c.error = u"/fix needs the path of a fix file.";
      else
        c.fixPath = args[++i];
      fixSeen = true;
    } else if (name == u"PREVIEW") {
      c.preview = true;
    } else if (name == u"REBOOT") {
      c.reboot = true;
    } else if (name == u"QUIET") {
      c.quiet = true;
    } else {
      c.error = u"Unknown switch: " + arg;
    }
    if (!c.error.empty()) break;
  }
  // Reached, for example, by "/preview /quiet" alone.
  if (c.error.empty() && !fixSeen) c.error = u"/fix <file> is missing.";
  // Wrong arguments still mean nobody is at the screen: the program answers
  // with an exit code, not a window.
  c.unattended = true;
  return c;
}

}  // namespace zorva
