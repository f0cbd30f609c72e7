// The names of the files a run leaves beside its base path CFG:TMPFILE.
//
// Texts in, texts out, Windows-1252 like every text of the run; the file
// layer converts them for the file system.
#pragma once

#include <string>
#include <string_view>

namespace voq73 {

// The n-th exported page: CLIP(base) & n in three digits & ".wmf"; from 1000
// on the number takes as many digits as it needs.
std::string numbered_page_name(std::string_view base, long n);

// The page of the voucher of the n-th selected order, mailed to its supplier:
// CLIP(base) & "V" & n in three digits (or more) & ".wmf". The "V" keeps it
// apart from the exported pages.
std::string voucher_page_name(std::string_view base, long n);

}  // namespace voq73
