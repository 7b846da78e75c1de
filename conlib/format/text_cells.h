// Text cells that more than one of the library's operations hand to the sink.
#pragma once

// Prints a string as it is: a text built at run time is never used as a
// format, so a % sign in it is printed like any other character.
constexpr char string_format[] = "%s";
