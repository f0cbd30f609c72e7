/* libvoq73: the cheque and payment-voucher procedure VOQ73, and a C API for
   the programs that embed it.

   VOQ73 prints the cheques and payment vouchers of the orders the host put
   into GLO:QGCIG, on the calling thread, and returns when the run is over.
   Everything goes in and comes out through the calling thread's data library
   session (globals GLO and CFG, GlobalRequest, GlobalResponse, the files) and
   its window layer; nothing is thrown to the caller. GlobalResponse is 1 after
   a complete run, 2 after a run that ended early. Called with no data session
   open on the thread, it says so and returns.

   A C program has no way of its own to open that session or to fill the
   globals: the voq73_session API below does it, as the voq73 command does.

     voq73_session* s;
     if (voq73_open("sqlite:/srv/cxp/cxp.db", &s) != VOQ73_OK) {
       fprintf(stderr, "%s\n", voq73_errmsg(s));
       voq73_close(s);
       return 1;
     }
     voq73_set(s, VOQ73_USER, "ana");
     voq73_set(s, VOQ73_COMPANY, "01");
     voq73_set(s, VOQ73_DESTINATION, "MetaFile");
     voq73_set(s, VOQ73_TMPFILE, "/srv/cxp/salida/PAGO");
     voq73_select(s, "N", "OP0000123");
     if (voq73_run(s) == VOQ73_OK && voq73_global_response(s) == 1) ...
     puts(voq73_summary_json(s));
     voq73_close(s);

   Texts go in and come out in UTF-8. A session is used by one thread at a
   time. A run happens on the thread that calls voq73_run: the data library
   session of that thread is opened on the session's database for the run and
   closed after it (a data session the thread had open is closed), and the
   run's window layer is the console form on the error output, which never
   waits for an answer. Sessions on different threads run at the same time and
   share nothing but the database.

   Every string a function returns belongs to the session: it stays valid
   until the next call of voq73_set, voq73_select, voq73_clear_selection or
   voq73_run on that session, or until voq73_close. Nothing returned is freed
   by the caller except the session itself, by voq73_close. No function
   throws or ends the program; a null session is refused with VOQ73_MISUSE
   (or, for the functions that read, an empty answer). */
#ifndef VOQ73_VOQ73_H
#define VOQ73_VOQ73_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The procedure itself: no arguments, no result. */
void VOQ73(void);

/* Result codes. */
/* Done. */
#define VOQ73_OK 0
/* The host side failed: the database could not be opened, a value could not
   be used. voq73_errmsg says why, in Spanish. */
#define VOQ73_ERROR 1
/* A null session or argument, or a value name that does not exist. */
#define VOQ73_MISUSE 2
/* A value refused as it was given; voq73_errmsg says why. */
#define VOQ73_INVALID 3
/* Out of memory. */
#define VOQ73_NOMEM 4

/* The values a host owns, set with voq73_set. All are empty (or as noted) in
   a new session; setting NULL puts a value back to that. */
typedef enum voq73_value {
  VOQ73_USER = 1,    /* CFG:USUARIO, the user the access check asks about */
  VOQ73_APPLICATION, /* CFG:APLICACION; "CXP" in a new session */
  VOQ73_COMPANY,     /* GLO:CIAUSR, the user's company */
  VOQ73_STRING99,    /* GLO:STRING99; a first character "0" makes a posting run */
  VOQ73_DESTINATION, /* proposed to the device dialog (CFG:DESTINO): "Disco",
                        "Archivo", "MetaFile", "Email", or anything else for the printer */
  VOQ73_TMPFILE,     /* CFG:TMPFILE, path and base name of the output files (60 characters) */
  VOQ73_PRINTER,     /* the CUPS queue to print on; empty: CUPS's default destination */
  VOQ73_GENPRINT,    /* CFG:GENPRINT, the device that writes print files ("Disco") */
  VOQ73_COPIES,      /* CFG:NCOPIAS, a whole number from 1 to 32767; "1" in a new session */
  VOQ73_FONT,        /* "FACE,SIZE,COLOR,STYLE": every control of the report in this font */
  VOQ73_LANDSCAPE,   /* "1": landscape orientation; "0" (a new session): the report's own */
  VOQ73_CANCEL,      /* "1": the device dialog is cancelled, so the run ends early */
  VOQ73_PRINT,       /* the previewer's answer: "1" prints, "0" (a new session) does not */
  VOQ73_PREVIEW_PDF, /* when set, the previewed pages are written to this PDF */
  VOQ73_SMTP_URL,    /* mail server of "Email", smtp://host:587 or smtps://host:465 */
  VOQ73_SMTP_USER,   /* its login */
  VOQ73_SMTP_PASSWORD_FILE, /* a file whose first line is the password */
  VOQ73_OUTBOX              /* keep the mails here as .eml files instead of sending them */
} voq73_value;

typedef struct voq73_session voq73_session;

/* Opens a session on the database at `location` ("sqlite:PATH" or PATH; the
   database must exist: `voq73 init-db` creates it). *session receives a new
   session even when opening fails, so that voq73_errmsg can say why (it is
   NULL only when there was no memory for it); the caller closes it with
   voq73_close in every case. Returns VOQ73_OK, VOQ73_ERROR (the database
   could not be opened), VOQ73_MISUSE (a null argument) or VOQ73_NOMEM. */
int voq73_open(const char* location, voq73_session** session);

/* Sets one of the host's values for the runs that follow. `value` is UTF-8,
   or NULL for the value's start. Returns VOQ73_OK; VOQ73_INVALID when the
   value is refused (a user, application or company with characters the
   database cannot hold as they are, a number or switch that is not one);
   VOQ73_MISUSE for a null session or a `name` that is not one of
   voq73_value's. A refused value leaves the one set before. `name` is an int
   so that any number a caller passes is a defined value to check. */
int voq73_set(voq73_session* session, int name, const char* value);

/* Adds an order to the selection, after those added before: `clase` "N" for
   an ordinary order (CIG), any other class, also "", for a global order
   (CIGT); `consecutive` is its consecutive. The selection stays for the runs
   that follow until voq73_clear_selection. Returns VOQ73_OK, or VOQ73_MISUSE
   for a null argument. */
int voq73_select(voq73_session* session, const char* clase, const char* consecutive);

/* Empties the selection. */
void voq73_clear_selection(voq73_session* session);

/* Runs VOQ73 once on the calling thread with the values and the selection
   set, and keeps what came of it for the functions below. Returns VOQ73_OK
   when the procedure ran, however the run ended (see voq73_global_response);
   VOQ73_ERROR when the host side could not run it (voq73_errmsg says why),
   and then the outcome of an earlier run is gone. */
int voq73_run(voq73_session* session);

/* GlobalResponse of the last run: 1 after a complete run, 2 after a run that
   ended early (access refused, dialog cancelled, nothing selected); 0 before
   any run. */
int voq73_global_response(const voq73_session* session);

/* What the last run says to a caller, as `voq73 run` exits: 0 when every
   order of the selection gave its voucher and all asked of the run happened;
   3 when it was refused or ended before its loop; 4 when its print, mail,
   output files or error log fell short; 5 when it completed with orders
   refused or skipped (their reasons are the error-log texts below); 130 when
   a stop request ended its loop. -1 before any run. */
int voq73_exit_status(const voq73_session* session);

/* The last run's summary, a JSON object (UTF-8) with the keys GlobalResponse,
   GlobalRequest, GLO:TREG, pages, messages, progress, mail, mail_failed, rru,
   printed and print_failure, as `voq73 run --summary json` prints it. NULL
   before any run. The text is made when first asked and held whole, one
   entry of "mail" per voucher printed: for a large run, voq73_write_summary
   writes the same text without holding it. NULL also when there is no memory
   for it. */
const char* voq73_summary_json(const voq73_session* session);

/* Writes the last run's summary, the same JSON text as voq73_summary_json, to
   `out`, one voucher after the other, and flushes `out`. Returns VOQ73_OK;
   VOQ73_MISUSE for a null argument or before any run; VOQ73_ERROR when `out`
   refused a write (its error indicator and errno tell why) or the run's
   stored entries could not be read back (voq73_errmsg says so). The session
   keeps the outcome: the summary can be written again. */
int voq73_write_summary(voq73_session* session, FILE* out);

/* The number of error-log (RRU) texts the last run added, and the i-th of them
   (0-based, in the order they were written); NULL for an i out of range. */
int voq73_error_count(const voq73_session* session);
const char* voq73_error_text(const voq73_session* session, int i);

/* Why the last call that failed on this session failed, in Spanish; "" when
   none has. */
const char* voq73_errmsg(const voq73_session* session);

/* Frees the session and everything it returned. NULL is allowed. */
void voq73_close(voq73_session* session);

#ifdef __cplusplus
}
#endif

#endif /* VOQ73_VOQ73_H */
