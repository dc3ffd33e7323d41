// A program that ends the run through zelm's error report. It must build
// against zelm's passes, which may use the report, and fail to link against
// the sort program's libraries, which may not: zelmsort has its own way out.
#include "report/error_report.h"

int main() { report::ShowErrorAndHalt(1); }
