/* A host program in C: prints the cheques of the orders named on its command
   line through libvoq73, then shows what the run did.

     cc pagar.c $(pkg-config --cflags --libs voq73) -o pagar
     ./pagar sqlite:/srv/cxp/cxp.db /srv/cxp/salida/PAGO ana 01 N:OP0000123 G:OG0000007

   The pages go out as numbered page files with a job list (destination
   "MetaFile") under the base path given; nothing is printed. The exit status
   is 0 after a complete run, 3 after a run that ended early, 1 when the run
   could not be made. */
#include <stdio.h>
#include <string.h>

#include <voq73/voq73.h>

static int fail(voq73_session* s, const char* what) {
  fprintf(stderr, "pagar: %s: %s\n", what, voq73_errmsg(s));
  voq73_close(s);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "uso: pagar BASE_DE_DATOS RUTA_BASE USUARIO COMPANIA [CLASE:CONSECUTIVO...]\n");
    return 2;
  }
  voq73_session* s = NULL;
  if (voq73_open(argv[1], &s) != VOQ73_OK) return s ? fail(s, "no se abrió la sesión") : 1;

  if (voq73_set(s, VOQ73_USER, argv[3]) != VOQ73_OK ||
      voq73_set(s, VOQ73_COMPANY, argv[4]) != VOQ73_OK ||
      voq73_set(s, VOQ73_DESTINATION, "MetaFile") != VOQ73_OK ||
      voq73_set(s, VOQ73_TMPFILE, argv[2]) != VOQ73_OK)
    return fail(s, "valor rechazado");

  for (int i = 5; i < argc; ++i) {
    /* CLASE:CONSECUTIVO; the class may be empty (a global order). */
    char clase[8] = "";
    const char* colon = strchr(argv[i], ':');
    if (!colon || (size_t)(colon - argv[i]) >= sizeof clase) {
      fprintf(stderr, "pagar: se espera CLASE:CONSECUTIVO, no %s\n", argv[i]);
      voq73_close(s);
      return 2;
    }
    memcpy(clase, argv[i], (size_t)(colon - argv[i]));
    clase[colon - argv[i]] = '\0';
    if (voq73_select(s, clase, colon + 1) != VOQ73_OK) return fail(s, "orden rechazada");
  }

  if (voq73_run(s) != VOQ73_OK) return fail(s, "no se pudo correr VOQ73");

  int response = voq73_global_response(s);
  printf("GlobalResponse: %d\n", response);
  int errors = voq73_error_count(s);
  printf("Errores registrados: %d\n", errors);
  for (int i = 0; i < errors; ++i) printf("  %s\n", voq73_error_text(s, i));
  printf("%s", voq73_summary_json(s));

  voq73_close(s);
  return response == 1 ? 0 : 3;
}
