// What each result line means for someone who reads the run by program: one
// table maps every line the program writes, by its shape (a fixed text, or a
// prefix and suffix around the item, with an optional fixed piece between),
// to its outcome and to the section that writes it.
#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/line_list.h"
#include "base/text.h"

namespace zorva {

enum class Outcome { Done, NotFound, Failed, Scheduled, Refused, Info, Error };

// "done", "not_found", "failed", "scheduled", "refused", "info", "error".
const char* OutcomeName(Outcome outcome);

struct LineShape {
  // A fixed line when `exact`; otherwise prefix + item + suffix, where the
  // item holds `middle` when it is not empty.
  bool exact;
  const char16_t* prefix;
  const char16_t* middle;
  const char16_t* suffix;
  Outcome outcome;
  // The section that writes it: processes, services, reg, files, commands,
  // restore, reboot (the post-reboot report), run (the run's own lines), or
  // any (written by routines several sections share).
  const char* section;
};

// The table, in no particular order: the most specific shape that fits wins.
const std::vector<LineShape>& ResultLineShapes();

struct ClassifiedLine {
  const char* section;  // where the line stands in the log (its banner)
  Outcome outcome;
  const LineShape* shape;  // nothing for captured command output and unknown lines
  bool known;              // a shape fits, or the line is captured command output
};

// Classifies the lines of a log from top to bottom. The banners set the
// section; the lines a command printed (after its "[color=...]< ... >" line,
// up to the next line of a known shape) are its output: info. A line of no
// known shape is info and not known.
std::vector<ClassifiedLine> ClassifyResultLines(const LineList& lines);
// One line on its own, without the log around it.
const LineShape* FindLineShape(wview line);
// The item of a line of an affix shape (the text between prefix and suffix);
// empty for a fixed line.
wstr LineItem(const LineShape& shape, wview line);

}  // namespace zorva
