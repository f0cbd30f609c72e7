// The voucher page's variables bound to the run's working data and to the
// data library's record buffers, read when a band is printed.
#pragma once

#include "voq73/data/working.h"
#include "voq73/outside/report.h"

namespace voq73 {

// Every variable the voucher page names, bound by name. The getters keep
// references to `w` and to this thread's session: both must outlive the report.
report::Binding voucher_binding(WorkingData& w);

}  // namespace voq73
