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

// The payment advice of a voucher, the PDF mailed beside its page: "Comprobante-"
// & the voucher type & "-" & the voucher number & ".pdf" ("Comprobante-CE-64.pdf").
// The type is what the accounting voucher reference (LOC:CBTE_CNT, "CE - 18")
// holds before " - ", "CE" when it holds none. A character that a file name
// should not carry (anything but letters, digits, "-" and "_") becomes "_".
std::string advice_name(std::string_view cbte_cnt, std::string_view number);

}  // namespace voq73
