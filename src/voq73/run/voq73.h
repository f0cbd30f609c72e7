// The exported procedure of libvoq73.
//
// VOQ73 prints the cheques and payment vouchers of the orders the host put
// into GLO:QGCIG, on the calling thread, and returns when the run is over.
// Everything goes in and comes out through the calling thread's data library
// session (globals GLO and CFG, GlobalRequest, GlobalResponse, the files) and
// its window layer; nothing is thrown to the caller. GlobalResponse is 1 after
// a complete run, 2 after a run that ended early.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void VOQ73(void);

#ifdef __cplusplus
}
#endif
