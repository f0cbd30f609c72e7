#!/bin/bash
# A posting run over every pending order of a demo database, timed, with the
# statements it had prepared; run it with two builds to compare them.
#
#   bench/posting/posting_run.sh VOQ73 FOLDER ORDERS
#
# Leaves in FOLDER the database, the exported pages (salida/), ledger.txt (the
# ledger's tables, times of day masked) and pages.txt (each page file's
# SHA-256): the same ORDERS give the same ledger and pages with any build.
set -euo pipefail
bin=$1 out=$2 orders=$3
rm -rf "$out"
mkdir -p "$out/salida"
"$bin" init-db --db "$out/cxp.db" --demo --orders "$orders" --seed 7 >/dev/null
selection=$(sqlite3 "$out/cxp.db" \
  "SELECT '--select N:' || CNSCIG FROM CIG WHERE ESTADO = 'P' AND (CNSCIGT = '' OR CNSCIGT IS NULL)
     ORDER BY CNSCIG;
   SELECT '--select G:' || CNSCIGT FROM CIGT WHERE ESTADO = 'P' ORDER BY CNSCIGT;" | tr '\n' ' ')
# shellcheck disable=SC2086
status=0
/usr/bin/time -f "wall %e s, peak %M KiB" -o "$out/time.txt" \
  "$bin" run --db "$out/cxp.db" --user cajero --company 01 $selection --post --dest MetaFile \
  --tmpfile "$out/salida/PAGO" --no-print >"$out/run.txt" 2>&1 || status=$?
# 5: orders refused or skipped, their reasons in the error log; the rest of
# the run is whole. Any other failure gives no figure.
if [ "$status" -ne 0 ] && [ "$status" -ne 5 ]; then
  echo "the posting run did not complete (exit $status):" >&2
  tail -20 "$out/run.txt" >&2
  exit 1
fi
for table in CIG CIGT CIGD CIGH FCT MCP MCH SAC MBC MBCD CBTN BCT RRU; do
  echo "== $table"
  sqlite3 "$out/cxp.db" "SELECT * FROM $table ORDER BY rowid"
done | sed -E 's/[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?/HH:MM:SS/g' >"$out/ledger.txt"
(cd "$out/salida" && sha256sum -- *.wmf) >"$out/pages.txt" || {
  echo "the posting run wrote no page files in $out/salida" >&2
  exit 1
}
echo "$orders orders: $(cat "$out/time.txt"), $(grep -c '' "$out/pages.txt") pages"
