/* One run of the procedure for the end-to-end benchmark, through libvoq73's C
   API: every pending order of the database selected (as `voq73 demo` selects
   them), then one of three runs, and the run's JSON summary streamed to stdout.

     bench_run DB pages|pdf|post OUTDIR [SELECTION]

   pages: "MetaFile" to OUTDIR/PAGO001.wmf ... and OUTDIR/PAGO.mjx
   pdf:   "Disco", the print file OUTDIR/cheques.pdf
   post:  a posting run exported as page files to OUTDIR/PAGO...: no printer
          is asked for, so it runs on a machine without one

   DB is a SQLite file or a PostgreSQL location ("postgresql:///..."). The
   pending orders are read from the SQLite file SELECTION (DB when not
   given): a PostgreSQL database made with the same demonstration seed has
   the same orders.

   Exit status: the run's own, as `voq73 run` exits (0 when all asked of it
   happened, 4 when its print or files fell short; see voq73_exit_status), 1
   when it could not run. */
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include "voq73/run/voq73.h"

static int select_pending(voq73_session* s, const char* db, int* selected) {
  sqlite3* c = NULL;
  if (sqlite3_open_v2(db, &c, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) return 1;
  const char* queries[2][2] = {
      {"N", "SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND (CNSCIGT IS NULL OR CNSCIGT = '') "
            "ORDER BY CNSCIG"},
      {"G", "SELECT CNSCIGT FROM CIGT WHERE ESTADO = 'P' ORDER BY CNSCIGT"}};
  int rc = 0;
  for (int q = 0; q < 2 && rc == 0; ++q) {
    sqlite3_stmt* st = NULL;
    if (sqlite3_prepare_v2(c, queries[q][1], -1, &st, NULL) != SQLITE_OK) rc = 1;
    while (rc == 0 && sqlite3_step(st) == SQLITE_ROW) {
      if (voq73_select(s, queries[q][0], (const char*)sqlite3_column_text(st, 0)) != VOQ73_OK)
        rc = 1;
      ++*selected;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return rc;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "uso: bench_run BASE_DE_DATOS pages|pdf|post CARPETA [SELECCION]\n");
    return 2;
  }
  const char* kind = argv[2];
  if (strcmp(kind, "pages") != 0 && strcmp(kind, "pdf") != 0 && strcmp(kind, "post") != 0) {
    fprintf(stderr, "bench_run: clase de corrida desconocida: %s\n", kind);
    return 2;
  }
  char base[512];
  voq73_session* s = NULL;
  if (voq73_open(argv[1], &s) != VOQ73_OK) {
    fprintf(stderr, "bench_run: %s\n", s ? voq73_errmsg(s) : "sin sesión");
    return 1;
  }
  voq73_set(s, VOQ73_USER, "cajero");
  voq73_set(s, VOQ73_COMPANY, "01");
  if (strcmp(kind, "pages") == 0) {
    snprintf(base, sizeof base, "%s/PAGO", argv[3]);
    voq73_set(s, VOQ73_DESTINATION, "MetaFile");
  } else if (strcmp(kind, "pdf") == 0) {
    snprintf(base, sizeof base, "%s/cheques.pdf", argv[3]);
    voq73_set(s, VOQ73_DESTINATION, "Disco");
    voq73_set(s, VOQ73_PRINT, "1");
  } else {
    snprintf(base, sizeof base, "%s/PAGO", argv[3]);
    voq73_set(s, VOQ73_DESTINATION, "MetaFile");
    voq73_set(s, VOQ73_STRING99, "0");
  }
  if (voq73_set(s, VOQ73_TMPFILE, base) != VOQ73_OK) {
    fprintf(stderr, "bench_run: %s\n", voq73_errmsg(s));
    voq73_close(s);
    return 1;
  }
  int selected = 0;
  if (select_pending(s, argc == 5 ? argv[4] : argv[1], &selected) != 0 || voq73_run(s) != VOQ73_OK) {
    fprintf(stderr, "bench_run: %s\n", voq73_errmsg(s));
    voq73_close(s);
    return 1;
  }
  int status = voq73_exit_status(s);
  /* Streamed: the summary of a large run is never held whole. */
  if (voq73_write_summary(s, stdout) != VOQ73_OK) {
    fprintf(stderr, "bench_run: %s\n", voq73_errmsg(s));
    voq73_close(s);
    return 1;
  }
  voq73_close(s);
  return status;
}
