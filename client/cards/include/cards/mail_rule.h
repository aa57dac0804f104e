// The rule that decides whether a text is an acceptable list of mail
// addresses. Used before a mail is sent and where the user enters an
// address. Pure: no state, any thread.
#pragma once

#include <string_view>

// True when `text` is a list of addresses separated by "," or ";" where
// every address is complete: an optional run of leading spaces; a name part
// with at most one "@" (never first, never directly before the first ".");
// a first "." that is not the address's first character and is followed by
// an ordinary character; then anything ASCII up to the next separator, the
// end of the text, or trailing spaces. Empty and blank texts are refused,
// and so is any character above 127. A NUL ends the text.
bool CheckEmailValid(std::wstring_view text);
