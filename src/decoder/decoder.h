// The synthesis program's own text: its help.
#pragma once

#include <string>

int plothelp(const std::string& program);  // prints the help text; returns 0
