// The voucher page: the report P1$REPORT, one cheque and its payment voucher
// per detail band, two bands to a page of 8.5 by 14 inches.
//
// Plain data for the report engine. Every field control names the variable it
// shows as the procedure binds it: "VLRNET", "RPT:ANOPAG", "LOC:CUENTA[12]"
// (entry 12 of the array), "LOC:DESCRIPCION2[1]" (line 1); the group breaks on
// "CIG:CORTE". The detail band's controls are in the report's control order
// (numbers 3 to 107), which font replacement counts on.
#pragma once

#include <string>
#include <vector>

#include "report/layout.h"

namespace voq73 {

report::Layout voucher_layout();

// The variables the page shows, each once, the group's break first.
std::vector<std::string> voucher_variables();

}  // namespace voq73
