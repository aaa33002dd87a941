// The analysis program's own text: its help.
#pragma once

#include <string>

// Prints the help text (base name of the program path in the usage line). Returns 0.
int plothelp(const std::string& program);
