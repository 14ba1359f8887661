// The program's name and version, as its window and its logs show them.
#pragma once

namespace zorva {

inline constexpr char16_t kCaption[] = u"Zorva by Tolvane - Version 3.1.21.0";
inline constexpr char16_t kAppTitle[] = u"Zorva";

}  // namespace zorva
