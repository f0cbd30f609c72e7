#include "voq73/data/working.h"

namespace voq73 {

// Teardown order: the run counters, the preview queue, the mail queue, then the
// queues QFCT, QMCH2, QMCH1, QMCH and QCIG; the members themselves then go in
// reverse declaration order, which is the same order.
WorkingData::~WorkingData() {
  PREVIEW.free();
  QUEEMAIL.free();
  QFCT.free();
  QMCH2.free();
  QMCH1.free();
  QMCH.free();
  QCIG.free();
}

}  // namespace voq73
