// Internal to the PostScript writer (renderer/ only): the procedure set and PostScript text escaping.
#pragma once

#include <cstdio>
#include <string>

namespace vistrel {

// Header comments, FreeHandDict procedures and the setup section; with_text adds the text procedures.
void write_prolog(std::FILE* fp, bool with_text);

// Text for a PostScript string literal: '(', ')' and '\' get a backslash, other control characters become
// octal escapes, so that any file name or label gives a valid string.
std::string ps_escape(const std::string& text);

}  // namespace vistrel
