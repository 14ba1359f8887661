#include "fixrun/sections.h"

namespace zorva {

std::unique_ptr<SectionHandler> MakeRegSection() { return std::make_unique<ConsumeSection>(); }

}  // namespace zorva
