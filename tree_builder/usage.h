// Help for the user on standard error, beside the fixed messages on standard
// output: the usage block after a refused command line, and what to do
// about an alignment header that cannot be read or a run log in the way.
#pragma once

#include <cstdio>

void printUsage(FILE *out);
// After the message about a refused option or a missing argument.
void explainUsage();
// Before the alignment is opened without -s having named it.
void explainMissingAlignment();
void explainAlignmentHeader();
void explainExistingRunLog(const char *logName);
