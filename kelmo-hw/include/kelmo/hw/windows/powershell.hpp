#pragma once
// Text spliced into the PowerShell scripts the program runs (the Bluetooth port look-up, the output volume,
// the folder picker).

#include <string>
#include <string_view>

namespace kelmo::hw {

// `text` made safe inside a single-quoted PowerShell string: every character PowerShell takes for a single
// quotation mark (U+0027, U+2018, U+2019, U+201A, U+201B) doubled.
std::string powershell_single_quoted(std::string_view text);

}  // namespace kelmo::hw
