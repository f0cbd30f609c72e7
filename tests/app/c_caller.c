/* A host written in C calls the procedure through its exported C name. Without
   a data session on the thread the procedure says so and returns. */
#include <stdio.h>

#include "voq73/run/voq73.h"

int main(void) {
  VOQ73();
  puts("VOQ73 returned");
  return 0;
}
