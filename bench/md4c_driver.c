/* Renders each file named on standard input (one path a line) to HTML with
   md4c, the output discarded: the baseline the run benchmark compares with. */
#include <md4c-html.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void sink(const MD_CHAR* text, MD_SIZE size, void* total) { (void)text; *(size_t*)total += size; }

int main(void) {
  size_t total = 0;
  char path[8192];
  while (fgets(path, sizeof path, stdin)) {
    path[strcspn(path, "\n")] = 0;
    FILE* f = fopen(path, "rb");
    if (!f) continue;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* buf = malloc(n > 0 ? (size_t)n : 1);
    size_t got = fread(buf, 1, (size_t)n, f);
    fclose(f);
    md_html(buf, (MD_SIZE)got, sink, &total, MD_DIALECT_COMMONMARK, 0);
    free(buf);
  }
  printf("%zu\n", total);
  return 0;
}
