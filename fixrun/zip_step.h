// Zipping the run folder at the end of a run that asked for it.
#pragma once

namespace zorva {
class FormState;

// Copies the log into the run folder and writes run folder + ".zip" beside it.
void ZipRunFolder(FormState& form);

}  // namespace zorva
